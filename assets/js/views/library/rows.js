// The kinds of media with their labels, and a row of the library screen's track list.
import { cueButton } from '../../app/prelisten.js';
import { t } from '../../i18n.js';
import { classes, codeTag, dragSource, fmt, h, iconButton, tag } from '../../ui.js';

/** Loudness below this is silence, or a file that could not be measured. */
const SILENT_LUFS = -90;

/** The kinds in the order the selectors show them, each [kind, label]. */
export const KIND_LABEL = () => [
  ['music', t('Music')],
  ['jingle', t('Jingles')],
  ['sweeper', t('Sweepers')],
  ['id', t('Station IDs')],
  ['advert', t('Adverts')],
  ['podcast', t('Podcasts / Shows')],
  ['bed', t('Beds')],
  ['voice', t('Voice tracks')],
  ['news', t('News')],
  ['other', t('Other')],
];

export const kindLabel = (kind) => KIND_LABEL().find(([each]) => each === kind)?.[1] ?? kind;

/** "…" while not yet measured, "—" for silence, else one decimal. */
function lufsText(lufs) {
  if (lufs == null) return '…';
  return lufs < SILENT_LUFS ? '—' : lufs.toFixed(1);
}

export function trackRow(app, track, onEdit) {
  const row = h(
    'div',
    {
      class: classes('trow lib-grid', track.missing && 'missing'),
      role: 'listitem',
      title: track.file,
      ondblclick: onEdit,
    },
    h('span', null, codeTag(track.code)),
    h('span', { class: 't1 ell' }, track.title),
    h('span', { class: 'ell' }, track.artist),
    h('span', { class: 'ell dim' }, track.category),
    h('span', null, tag(track.kind, kindLabel(track.kind))),
    h('span', { class: 'num' }, fmt(track.duration)),
    h('span', { class: 'num dim' }, lufsText(track.lufs)),
    h('span', { class: 'num dim' }, String(track.plays ?? 0)),
    h(
      'span',
      { class: 'lib-acts' },
      !track.missing && cueButton(app, track),
      !track.missing && iconButton('edit', t('Edit'), onEdit),
    ),
  );
  return dragSource(row, { kind: 'tracks', ids: [track.id] }, track.title || track.file, 'copy');
}
