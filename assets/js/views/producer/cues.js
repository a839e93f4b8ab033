// Cue messages to the host: quick cues, a typed message, urgent ones, and whether the host saw them.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { button, classes, h, hhmm, toast } from '../../ui.js';

const QUICK_CUES = [
  'Wrap up',
  '1 minute left',
  '30 seconds',
  'Go to the break',
  'Caller ready on the line',
  'Stretch — fill for 2 minutes',
  'Speak up / closer to the mic',
  'Next song is ready',
  'Read the promo',
  'Back to the studio guest',
];
const SHOWN_CUES = 12;
const MAX_CUE = 240;
const SENT_TOAST_MS = 1500;

/** The cue card; `view` holds `msgs` and draws the list into `msgList`. */
export function cueCard(view) {
  const { app } = view;
  const input = h('input', {
    type: 'text',
    maxlength: MAX_CUE,
    placeholder: t('Message for the host…'),
    'aria-label': t('Message for the host…'),
    class: 'grow',
  });
  const send = async (text, urgent = false) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    // This window must not raise the host's banner for its own cue.
    app.cueSentAt = Date.now();
    const message = await api.do('producer:message', { text: trimmed, urgent });
    if (message === undefined) return;
    if (!view.msgs.some(({ id }) => id === message.id)) view.msgs.push(message);
    input.value = '';
    view.drawMsgs();
    toast(t('Sent to the host'), 'info', SENT_TOAST_MS);
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) send(input.value);
  });
  view.msgList = h('div', { class: 'pr-msgs' });
  return h(
    'div',
    { class: 'card pr-cue' },
    h('div', { class: 'mlabel' }, t('Cue the host')),
    h(
      'div',
      { class: 'chips' },
      QUICK_CUES.map((text) =>
        h('button', { type: 'button', class: 'chip', onclick: () => send(t(text)) }, t(text)),
      ),
    ),
    h(
      'div',
      { class: 'row' },
      input,
      button(t('Send'), () => send(input.value), { kind: 'primary' }),
      button('!', () => send(input.value, true), {
        kind: 'urgent',
        title: t('Urgent: flashes red on the host screen'),
        'aria-label': t('Urgent: flashes red on the host screen'),
      }),
    ),
    view.msgList,
  );
}

export function drawMsgs(view) {
  if (!view.msgList) return;
  const newest = view.msgs.slice(-SHOWN_CUES).reverse();
  view.msgList.replaceChildren(
    ...newest.map(({ t: sentAt, text, urgent, ack }) =>
      h(
        'div',
        { class: classes('pr-msg', urgent && 'urgent', ack && 'ack') },
        h('span', { class: 'num dim' }, hhmm(sentAt)),
        h('span', { class: 'grow' }, text),
        ack
          ? h('span', { class: 'ok small' }, `✓ ${t('seen')}`)
          : h('span', { class: 'dim small' }, t('sent')),
      ),
    ),
  );
}
