// The track editor of the library screen: tags, cue points and trim, with pre-listening.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import {
  button,
  cancelAction,
  field,
  fmt,
  grid2,
  grid3,
  grid4,
  h,
  modal,
  row,
  sel,
  shownNumber,
  spacer,
  toast,
} from '../../ui.js';
import { KIND_LABEL } from './rows.js';

const SILENT_LUFS = -90;
const TAIL_S = 10;

const text = (value) =>
  h('input', { type: 'text', value: String(value ?? ''), autocomplete: 'off' });
/** A cue point or trim, shown to its step; left as it was, it keeps the exact value it had. */
function number(value, step) {
  const held = Number.isFinite(value) ? value : 0;
  const input = h('input', { type: 'number', step, value: shownNumber(held, step) });
  input.held = held;
  return input;
}
const valueOf = (input) => {
  if (input.value === input.defaultValue) return input.held;
  return Number.isFinite(input.valueAsNumber) ? input.valueAsNumber : 0;
};

/** `onSaved` runs after the studio took the edit, with the track's record already updated. */
export function editTrack(app, track, onSaved) {
  const title = text(track.title);
  const artist = text(track.artist);
  const album = text(track.album);
  const category = text(track.category);
  const kind = sel(track.kind, KIND_LABEL());
  const cueIn = number(track.cueIn, 0.1);
  const intro = number(track.intro, 0.1);
  const cueOut = number(track.cueOut, 0.1);
  const gain = number(track.gainDb, 0.5);
  const loudness =
    track.lufs != null && track.lufs > SILENT_LUFS
      ? `${track.lufs.toFixed(1)} LUFS`
      : t('loudness pending');
  const tailFrom = () => {
    const end = valueOf(cueOut) || (track.duration ?? 0);
    return Math.max(0, end - TAIL_S);
  };
  modal({
    title: `${t('Edit track')} · ${track.code ?? ''}`,
    wide: true,
    onClose: () => app.cueStop(),
    body: [
      grid2(field(t('Title'), title), field(t('Artist'), artist)),
      grid3(field(t('Album'), album), field(t('Category'), category), field(t('Type'), kind)),
      row(
        button(t('Pre-listen from cue-in'), () => app.prelisten(track, valueOf(cueIn), true), {
          kind: 'sm',
          icon: 'ear',
        }),
        button(t('Pre-listen last 10 s'), () => app.prelisten(track, tailFrom(), true), {
          kind: 'sm',
        }),
        button(t('Stop'), () => app.cueStop(), { kind: 'sm ghost', icon: 'stop' }),
        spacer(),
        h(
          'span',
          { class: 'small muted ell' },
          `${track.file ?? ''} · ${fmt(track.duration)} · ${loudness}`,
        ),
      ),
      grid4(
        field(t('Cue in (s)'), cueIn),
        field(t('Intro ends (s)'), intro, t('Talk-over countdown')),
        field(t('Cue out (s)'), cueOut, t('0 = end of file')),
        field(t('Trim (dB)'), gain, t('Added to auto-levelling')),
      ),
    ],
    actions: [
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: async () => {
          const patch = {
            title: title.value,
            artist: artist.value,
            album: album.value,
            category: category.value,
            kind: kind.value,
            cueIn: valueOf(cueIn),
            cueOut: valueOf(cueOut),
            intro: valueOf(intro),
            gainDb: valueOf(gain),
          };
          const saved = await api.do('library:updateTrack', { id: track.id, patch });
          if (!saved) return false;
          app.updateTrack(saved);
          onSaved();
          toast(t('Saved'), 'ok');
          return true;
        },
      },
    ],
  });
}
