// The dial pad of a full desk: the line to dial on, the number, contact suggestions and "Call".
import { t } from '../i18n.js';
import { button, h, icon, sel } from '../ui.js';
import { MIN_DIGITS, dialable, digitsOf, suggestions } from './numbers.js';

const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'];

/**
 * Builds the pad into `desk.dialEl`. The desk holds the state that outlives a rebuild: `number`,
 * `dialLine`, and `contacts()` (a promise of the contact list, loaded once).
 */
export function buildDialPad(desk, lines) {
  const free = lines.filter(({ state }) => state === 'idle');
  if (!free.some(({ line }) => line === desk.dialLine)) desk.dialLine = free[0]?.line ?? null;
  const chosen = () => free.find(({ line }) => line === desk.dialLine);

  const input = h('input', {
    type: 'tel',
    inputmode: 'tel',
    class: 'phd-num num',
    placeholder: t('Number'),
    'aria-label': t('Number to dial'),
    autocomplete: 'off',
    value: desk.number,
  });
  const suggested = h('div', { class: 'phd-sug' });
  const setNumber = (text) => {
    desk.number = dialable(text);
    if (input.value !== desk.number) input.value = desk.number;
    showSuggestions();
  };
  async function showSuggestions() {
    const typed = desk.number;
    const found = digitsOf(typed).length >= MIN_DIGITS ? await desk.contacts() : [];
    if (typed !== desk.number) return;
    suggested.replaceChildren(
      ...suggestions(found, typed).map(({ contact, number }) =>
        h(
          'button',
          {
            type: 'button',
            class: 'ell',
            onclick: () => setNumber(number.replace(/[^0-9+]/g, '')),
          },
          h('b', null, contact.name),
          ` · ${number}`,
        ),
      ),
    );
  }
  const dial = async () => {
    const target = chosen();
    if (target === undefined) return desk.warn(t('All lines are busy'));
    if (digitsOf(desk.number).length < MIN_DIGITS) return desk.warn(t('Type a phone number'));
    const number = desk.number;
    if ((await desk.act(target.line, 'dial', { number })) === undefined) return;
    desk.info(t('Calling {x}…', { x: number }));
    setNumber('');
  };
  input.addEventListener('input', () => setNumber(input.value));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) dial();
  });

  let where;
  if (free.length > 1) {
    const options = free.map(({ line, name }) => [line, name]);
    where = sel(desk.dialLine, options, (value) => (desk.dialLine = Number(value)), {
      'aria-label': t('Dial on this line'),
    });
  } else {
    where = h('span', { class: 'dim ell' }, free[0]?.name ?? t('All lines are busy'));
  }
  const keys = KEYS.map((key) =>
    h('button', { type: 'button', class: 'phk', onclick: () => setNumber(desk.number + key) }, key),
  );
  desk.dialEl.replaceChildren(
    h(
      'div',
      { class: 'phd-dial' },
      h('div', { class: 'row' }, h('b', { class: 'grow' }, icon('phone'), t('Dial out')), where),
      h(
        'div',
        { class: 'row' },
        input,
        h(
          'button',
          {
            type: 'button',
            class: 'btn icon ghost',
            'aria-label': t('Delete'),
            title: t('Delete'),
            onclick: () => setNumber(desk.number.slice(0, -1)),
          },
          '⌫',
        ),
      ),
      suggested,
      h('div', { class: 'phd-keys' }, keys),
      button(t('Call'), dial, {
        kind: 'primary wide',
        icon: 'phone',
        disabled: free.length === 0,
      }),
    ),
  );
  showSuggestions();
}
