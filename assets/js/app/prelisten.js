// Pre-listening: in the studio's headphones, or on this computer through My audio.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, $$, fmt, iconButton, toast } from '../ui.js';

const LOCAL_POSITION_REFRESH_MS = 500;

/** The button that toggles pre-listening of `track` and lights up while it plays. */
export function cueButton(app, track, title = t('Pre-listen')) {
  return iconButton('ear', t('Pre-listen'), () => app.prelisten(track), {
    kind: 'sm ghost cuebtn',
    title,
    'data-cue': track.id,
  });
}

/** Puts My audio's button into the top bar and routes pre-listening through it. */
export function attachMyAudio(app, myAudio, myAudioButton) {
  app.myAudio = myAudio;
  $('.popout').before(myAudioButton);
  myAudio.on(() => app.syncCue());
  myAudio.restore(app.role);
  setInterval(() => myAudio.cueId && app.syncCue(), LOCAL_POSITION_REFRESH_MS);
}

/** Starts `track` at `at` seconds; stops it instead when it is playing already, unless forced. */
export async function prelisten(app, track, at = track.cueIn ?? 0, force = false) {
  const playing = app.cueLocal ? app.myAudio.cueId : app.s.cue;
  try {
    if (playing === track.id && !force) {
      await cueStop(app);
      toast(t('Pre-listen stopped'));
    } else if (app.cueLocal) {
      await app.myAudio.cuePlay(track, at);
      toast(t('Pre-listening "{x}" on this computer — click again to stop', { x: track.title }));
    } else {
      await playInStudio(app, track, at);
    }
  } catch (error) {
    toast(error.message, 'error');
  }
  app.syncCue();
}

async function playInStudio(app, track, at) {
  const { heard } = await api.call('cue:play', { trackId: track.id, at });
  app.s.cue = track.id;
  if (heard) {
    toast(t('Pre-listening "{x}" in the headphones — click again to stop', { x: track.title }));
    return;
  }
  toast(
    t(
      'Pre-listen has no output: choose a headphones / pre-listen output in Devices. It never goes to the transmitter output.',
    ),
    'warn',
  );
}

export async function cueStop(app) {
  if (app.cueLocal) {
    app.myAudio.cueStop();
    return;
  }
  await api.quiet('cue:stop');
  app.s.cue = null;
}

/** Marks the pre-listen buttons. `live` is a meter frame's `cue`; without it the snapshot tells. */
export function syncCue(app, live) {
  let cue = live;
  if (app.cueLocal) cue = { trackId: app.myAudio.cueId, pos: app.myAudio.cuePos };
  else if (live === undefined) {
    const metered = app.meters?.cue;
    cue = metered?.trackId === app.s.cue ? metered : { trackId: app.s.cue };
  }
  for (const button of $$('[data-cue]')) {
    const cueing = button.dataset.cue === cue?.trackId;
    if (!cueing && button.ariaPressed === 'false') continue;
    button.ariaPressed = String(cueing);
    button.classList.toggle('cueing', cueing);
    button.closest('.trow, .rrow')?.classList.toggle('cued', cueing);
    if (cueing && cue.pos != null) button.dataset.pos = fmt(cue.pos);
    else delete button.dataset.pos;
  }
}
