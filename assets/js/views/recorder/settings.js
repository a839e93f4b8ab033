// The recording settings dialog: format, quality, multitrack, scheduled shows and, on the studio
// computer only, the folder the files go to.
import { api, shell } from '../../api.js';
import { t } from '../../i18n.js';
import { button, cancelAction, field, h, modal, sel, sw, toast } from '../../ui.js';

const FORMATS = [
  ['mp3', 'MP3 — plays everywhere (recommended)'],
  ['aac', 'AAC (.m4a) — smaller at the same quality'],
  ['opus', 'Opus (.ogg) — smallest files'],
  ['flac', 'FLAC — lossless, for archiving and editing'],
];

export function settingsModal(app, settings, onSaved) {
  const copy = structuredClone(settings);
  const bitrates = [
    [64, '64 — speech'],
    [96, '96'],
    [128, `128 — ${t('recommended')}`],
    [192, '192'],
    [256, '256'],
    [320, '320'],
  ];
  const folder = h('input', {
    type: 'text',
    value: copy.folder ?? '',
    oninput: () => (copy.folder = folder.value),
  });
  const browse = async () => {
    const chosen = await shell.call('pickFolder', { title: t('Recordings folder') });
    if (typeof chosen !== 'string' || !chosen) return;
    copy.folder = chosen;
    folder.value = chosen;
  };
  const body = h(
    'div',
    { class: 'col' },
    field(
      t('Format'),
      sel(
        copy.format ?? 'mp3',
        FORMATS.map(([value, label]) => [value, t(label)]),
        (value) => (copy.format = value),
      ),
    ),
    field(
      t('Quality (kbps)'),
      sel(copy.bitrate ?? 128, bitrates, (value) => (copy.bitrate = Number(value))),
      t('Mic tracks use half of this (they are mono). About 1 MB per minute at 128 kbps.'),
    ),
    sw(
      copy.multitrack,
      (on) => (copy.multitrack = on),
      t('Multitrack by default (each channel as its own file)'),
    ),
    sw(
      copy.autoScheduled,
      (on) => (copy.autoScheduled = on),
      t('Record shows that are ticked “Record this show” in the Scheduler'),
    ),
    app.role === 'studio' &&
      field(
        t('Recordings folder (on the studio computer)'),
        h(
          'div',
          { class: 'row' },
          folder,
          shell.answers && button(t('Browse…'), browse, { icon: 'folder' }),
        ),
      ),
  );
  modal({
    title: t('Recording settings'),
    body,
    actions: [
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: async () => {
          const saved = await api.do('rec:saveSettings', copy);
          if (!saved) return false;
          toast(t('Saved'), 'ok');
          onSaved(saved);
          return true;
        },
      },
    ],
  });
}
