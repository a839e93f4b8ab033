// Turns the studio's push events into changes of the App's state and into App events.
import { api } from '../api.js';
import { markRinging } from '../phones/ringing.js';
import { toast } from '../ui.js';
import { normaliseCarts } from './cart-banks.js';
import { removeProducerCue, showProducerCue } from './producer-cue.js';

export function followPushEvents(app) {
  /** `keep` stores the payload, and may return another one to pass on. */
  const relay = (name, keep) =>
    api.on(name, (payload) => app.fire(name, keep?.(payload) ?? payload));

  relay('studio', (snapshot) => (app.s = snapshot));
  relay('meters', (frame) => {
    // The studio leaves the decks out of a frame rather than wait for a busy automation.
    if (!frame.decks?.length && app.currentDeck()) frame.decks = app.meters?.decks;
    app.meters = frame;
  });
  relay('np', (nowPlaying) => (app.s.np = nowPlaying));
  relay('library:progress', (progress) => (app.scanProgress = progress));
  relay('playlists', (playlists) => (app.state.playlists = playlists));
  relay('carts', (carts) => (app.state.carts = normaliseCarts(carts)));
  relay('schedule', (schedule) => (app.state.schedule = schedule));
  relay('producerAck', ({ id }) => removeProducerCue(id));
  for (const name of ['rec', 'callers', 'contacts', 'phoneRing']) relay(name);

  api.on('ads', () => app.fire('ads'));
  api.on('toast', ({ msg, kind }) => toast(msg, kind));
  api.on('library:changed', () => app.reloadLibrary());
  api.on('library:track', (track) => app.updateTrack(track));
  api.on('schedule', () => app.refreshUpcoming());
  api.on('producerMsg', (cue) => showProducerCue(app, cue));
  api.on('silence', ({ on }) => document.body.classList.toggle('deadair', Boolean(on)));
  api.on('studio', (snapshot) => {
    app.syncCue();
    markRinging(snapshot.phones);
  });
  api.on('meters', ({ cue }) => app.syncCue(cue ?? null));
}
