// The presenter's list of what comes after the item on air.
import { shell } from '../../api.js';
import { t } from '../../i18n.js';
import { noteText } from '../../app/item-text.js';
import { button, fmt, h, hhmm, panel, panelHead, spacer } from '../../ui.js';

const SHOWN = 5;

function itemTitle(app, item) {
  if (item.type === 'stop') return `■ ${t('STOP')}`;
  if (item.type === 'note') return noteText(item);
  if (item.type !== 'track') return item.category || item.text || '';
  const track = app.track(item.trackId);
  if (!track) return t('(missing file)');
  return track.artist ? `${track.title} — ${track.artist}` : track.title;
}

function toggleFullScreen() {
  if (shell.available) shell.send('fullscreen');
  else if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen();
}

export function upNextPanel(app) {
  const list = h('div', { class: 'p-upnext' });
  const full =
    (shell.available || document.fullscreenEnabled) &&
    button(t('Full screen'), toggleFullScreen, { kind: 'sm ghost', icon: 'expand' });
  const root = panel('p-nextpanel', panelHead(t('Up next'), spacer(), full), list);

  function render() {
    const rundown = app.s.rundown ?? [];
    const items = rundown
      .slice(app.currentIndex() + 1)
      .filter(({ state }) => state === 'queued')
      .slice(0, SHOWN);
    const etas = app.etas();
    list.replaceChildren(
      ...items.map((item) => {
        const eta = etas.get(item.uid);
        const track = item.type === 'track' ? app.track(item.trackId) : null;
        return h(
          'div',
          { class: `p-nrow ${item.type}` },
          h('span', { class: 'num dim' }, eta ? hhmm(eta, true) : ''),
          h('span', { class: 'ell' }, itemTitle(app, item)),
          h('span', { class: 'num dim' }, track ? fmt(track.duration) : ''),
        );
      }),
    );
  }

  return { root, render };
}
