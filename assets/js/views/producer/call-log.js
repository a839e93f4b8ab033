// The call log: the finished calls, newest first, with a button to call back.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { fmt, h, iconButton, table } from '../../ui.js';

function result({ status, notes }) {
  if (status === 'done') return t('Finished');
  if (status === 'dropped') return h('span', { class: 'warning' }, notes || t('Not connected'));
  return t(status ?? '');
}

function direction(dir) {
  if (dir === 'out') return h('span', { title: t('Outgoing') }, '↗');
  if (dir === 'in') return h('span', { title: t('Incoming') }, '↙');
  return '';
}

/** Fills `element` with the log as the studio has it now. */
export async function drawLog(view, element) {
  const entries = await api.quiet('callers:log', undefined, []);
  const rows = (Array.isArray(entries) ? entries : []).map((entry) => {
    const when = new Date(entry.at);
    const canCall = entry.phone && view.app.s.phones?.enabled;
    return [
      h(
        'span',
        { class: 'num' },
        `${when.toLocaleDateString(undefined, { dateStyle: 'short' })} ${when.toLocaleTimeString(undefined, { timeStyle: 'short' })}`,
      ),
      direction(entry.direction),
      h('b', null, entry.name || t('Unknown caller')),
      h('span', { class: 'num' }, entry.phone ?? ''),
      entry.line ?? '',
      h('span', { class: 'num' }, entry.durationSec ? fmt(entry.durationSec) : ''),
      entry.topic ?? '',
      result(entry),
      canCall ? iconButton('phone', t('Call back'), () => view.phd.callNumber(entry.phone)) : '',
    ];
  });
  element.replaceChildren(
    h(
      'div',
      { class: 'pr-log' },
      table(
        [t('Time'), '', t('Name'), t('Phone'), t('Line'), t('Length'), t('Topic'), t('Result'), ''],
        rows,
      ),
    ),
  );
}
