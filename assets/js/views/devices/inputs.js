// The input side of the devices screen: the sound cards with "Add all channels", and the table of
// mixer strips with their names, cards, channels and types.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  card,
  cut,
  h,
  icon,
  iconButton,
  note,
  sel,
  table,
  textInput,
  toast,
} from '../../ui.js';

const REDRAW_AFTER_ADD_MS = 300;
const MAX_CHANNELS = 8;
const NAME_LIMIT = 20;

const chip = (text, iconName) => h('span', { class: 'chip' }, iconName && icon(iconName), text);

/** The strips to add for every free channel of `device`, given the strips there are. */
function channelsToAdd(device, strips) {
  const channels = [];
  for (let c = 0; c < Math.min(MAX_CHANNELS, device.channels); c++) {
    if (!strips.some((strip) => strip.input === device.name && strip.channel === c))
      channels.push(c);
  }
  return channels;
}

async function addAllChannels(app, device, strips, redraw) {
  let added = 0;
  // Counted once: a snapshot that arrives during the run already holds the strips added so far.
  const existing = app.s.strips?.length ?? 0;
  for (const channel of channelsToAdd(device, strips)) {
    const n = existing + added;
    const strip = await api.do('strip:add', {
      name: n === 0 ? 'Host' : `Guest ${n}`,
      input: device.name,
      channel,
      role: 'mic',
      preset: n === 0 ? 'Heavy Radio Voice' : 'Guest (untrained)',
    });
    if (strip) added++;
  }
  toast(plural(added, '{n} input added to the mixer', '{n} inputs added to the mixer'), 'ok');
  redraw(REDRAW_AFTER_ADD_MS);
}

export function soundCards(app, lists, redraw) {
  const strips = app.s.strips ?? [];
  const cards = lists.inputs.map((device) =>
    h(
      'div',
      { class: 'card devcard' },
      h('b', null, device.name),
      h(
        'div',
        { class: 'small dim' },
        plural(device.channels, '{n} channel · {r} Hz', '{n} channels · {r} Hz', {
          r: device.rate,
        }),
        device.default && ` · ${t('default')}`,
      ),
      button(t('Add all channels'), () => addAllChannels(app, device, strips, redraw), {
        kind: 'primary sm',
        icon: 'plus',
      }),
    ),
  );
  return [
    h('div', { class: 'mlabel' }, t('Sound cards (inputs)'), lists.host && ` · ${lists.host}`),
    cards.length
      ? cards
      : card(null, note(t('No input devices found. Connect your sound card and press Refresh.'))),
    button(t('Refresh'), () => redraw(), { icon: 'refresh', kind: 'ghost' }),
  ];
}

function inputCell(strip, inputs) {
  const input = String(strip.input ?? '');
  if (strip.role === 'remote') return chip(t('Remote / OB'));
  if (input.startsWith('line:')) return chip(t('Phone line {n}', { n: input.slice(5) }), 'phone');
  if (input.startsWith('dj:')) return chip(t('DJ Station link'));
  if (input.startsWith('mic:')) return chip(t('Mic on another computer'), 'mic');
  if (input.startsWith('talk:')) return chip(t('Producer talkback'));
  const names = inputs.map(({ name, channels }) => [name, `${name} (${channels} ch)`]);
  // A card that is unplugged now is still the strip's input, and must not read as another card.
  if (!inputs.some(({ name }) => name === input)) names.unshift([input, input]);
  return sel(
    input,
    names,
    (name) => api.do('strip:assign', { id: strip.id, patch: { input: name } }),
    {
      'aria-label': t('Sound card'),
    },
  );
}

function channelCell(strip) {
  const input = String(strip.input ?? '');
  if (strip.role === 'remote' || /^(line|dj|talk):/.test(input)) return '';
  const options = Array.from({ length: MAX_CHANNELS }, (_, c) => [c, String(c + 1)]);
  return sel(
    strip.channel ?? 0,
    options,
    (c) => api.do('strip:assign', { id: strip.id, patch: { channel: Number(c) } }),
    {
      'aria-label': t('Ch'),
    },
  );
}

const TYPES = () => [
  ['mic', t('Mic')],
  ['line', t('Line')],
  ['phone', t('Phone (caller)')],
  ['producer', t('Producer talkback (host headphones only)')],
  ['remote', t('Remote')],
];

export function stripTable(app, lists, redraw) {
  const strips = app.s.strips ?? [];
  const rows = strips.map((strip) => [
    textInput(
      strip.name,
      (name) => api.do('strip:set', { id: strip.id, patch: { name: cut(name, NAME_LIMIT) } }),
      {
        'aria-label': t('Name'),
        class: 'name',
      },
    ),
    inputCell(strip, lists.inputs),
    channelCell(strip),
    sel(strip.role, TYPES(), (role) => api.do('strip:set', { id: strip.id, patch: { role } }), {
      'aria-label': t('Type'),
    }),
    iconButton('trash', t('Remove input'), async () => {
      await api.do('strip:remove', { id: strip.id });
      redraw();
    }),
  ]);
  const none = h(
    'td',
    { colspan: 5, class: 'dim' },
    t('No inputs yet — use “Add all channels” on a sound card.'),
  );
  return card(
    null,
    table([t('Name'), t('Sound card'), t('Ch'), t('Type'), ''], rows.length ? rows : [[none]]),
  );
}
