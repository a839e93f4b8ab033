// The line on a mixer strip that tells what is at the other end of a phone, microphone or DJ link.
// Each function gives null for a strip of another kind.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { classes, dotted, h, iconButton, redraw } from '../ui.js';

const PHONE_MODES = { talk: 'Screening', hold: 'On hold', ready: 'Ready', air: 'ON AIR' };

/** The index in the snapshot's phone lines of a strip's input "line:<n>", or null. */
export function phoneLineIndex(strip) {
  const match = /^line:(\d+)$/.exec(strip.input);
  return match && Number(match[1]) - 1;
}

/**
 * An element that shows what `describe` makes of each snapshot ({kind, text, title, actions}),
 * until it leaves the page.
 */
export function statusLine(app, describe) {
  const element = h('div');
  const paint = () => {
    const status = describe(app.s);
    redraw(element, status, () => {
      element.className = status.kind;
      element.title = status.title ?? status.text;
      element.setAttribute('aria-label', element.title);
      return [h('span', { class: 'ell' }, status.text), status.actions?.map(phoneButton)];
    });
  };
  let wasShown = false;
  const unsubscribe = app.on('studio', () => {
    if (wasShown && !element.isConnected) unsubscribe();
    wasShown ||= element.isConnected;
    paint();
  });
  paint();
  return element;
}

function phoneButton({ line, act }) {
  const send = () => api.do('phone:act', { line, act });
  return act === 'answer'
    ? iconButton('phone', t('Answer'), send, { class: 'mini ok' })
    : iconButton('hangup', t('Hang up'), send, { class: 'mini danger' });
}

export function phoneText({ state, mode, connected, callerName, number }) {
  const caller = callerName || number || t('Hidden number');
  if (state === 'idle') return connected ? `● ${t('Free')}` : `○ ${t('Gateway not connected')}`;
  if (state === 'ringing') return `☎ ${caller}`;
  if (state === 'up') return dotted(caller, t(PHONE_MODES[mode] ?? ''));
  return t('Calling {x}…', { x: caller });
}

export function phoneLine(app, strip) {
  const line = phoneLineIndex(strip);
  if (line === null) return null;
  return statusLine(app, ({ phones }) => {
    const status = phones?.enabled && phones.lines?.[line];
    if (!status) return { kind: 'phnp', text: t('Phone lines off') };
    const { state, mode } = status;
    const acts = [state === 'ringing' && 'answer', state !== 'idle' && 'hangup'].filter(Boolean);
    return {
      kind: classes('phnp', `st-${state}`, state === 'up' && `m-${mode}`),
      text: phoneText(status),
      actions: acts.map((act) => ({ line, act })),
    };
  });
}

export function micLine(app, strip) {
  if (!strip.input.startsWith('mic:')) return null;
  return statusLine(app, ({ mics }) => {
    const mic = mics?.find(({ input }) => input === strip.input);
    if (!mic?.connected) {
      const text = `○ ${t('Not connected')}`;
      return { kind: 'djnp micnp off', text, title: t('Computer not connected') };
    }
    const title = t('Remote · {x}', { x: mic.who });
    return { kind: 'djnp micnp', text: `● ${t('Connected')}`, title };
  });
}

export function djLine(app, strip) {
  if (!strip.input.startsWith('dj:')) return null;
  return statusLine(app, ({ djs }) => {
    const { connected, np } = djs?.find(({ input }) => input === strip.input) ?? {};
    const title = t('DJ Station');
    if (!connected) return { kind: 'djnp off', text: `○ ${t('DJ not connected')}`, title };
    if (!np?.title) return { kind: 'djnp', text: `● ${t('DJ linked · no song yet')}`, title };
    return {
      kind: 'djnp np',
      text: `♪ ${[np.title, np.artist].filter(Boolean).join(' — ')}`,
      title: t('Deck {x} · {n} BPM', { x: np.deck, n: Number(np.bpm ?? 0).toFixed(1) }),
    };
  });
}
