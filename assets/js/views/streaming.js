// The streaming screen: what leaves the studio over the network (streaming and recording
// destinations, the built-in listener server) and what comes in (remote contributor lines).
// The destination and line cards follow the studio's snapshots; the server tab draws only when
// shown or saved, so that its fields are never replaced under the hand.
import { t } from '../i18n.js';
import { choices, fill, h, note, page } from '../ui.js';
import { destinationsTab, updateDestinations } from './streaming/destinations.js';
import { remotesTab, updateRemotes } from './streaming/remotes.js';
import { serverTab } from './streaming/server.js';

const TABS = {
  dest: destinationsTab,
  server: serverTab,
  remote: remotesTab,
};

export class StreamingView {
  tab = 'dest';
  cards = new Map();
  remoteCards = new Map();
  #drawing = 0;

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Streaming'), 'streaming');
    this.tabs = choices(
      this.tab,
      [
        ['dest', t('Destinations')],
        ['server', t('Built-in server')],
        ['remote', t('Remote / OB inputs')],
      ],
      (tab) => {
        this.tab = tab;
        this.draw();
      },
    );
    this.body = h('div', { class: 'col streambody' }, note(t('Loading…')));
    fill(this.root, this.body, this.tabs);
    this.draw();
    this.app.on('studio', () => !this.root.hidden && this.status());
    return this.root;
  }

  enter() {
    this.draw();
  }

  async draw() {
    const drawing = ++this.#drawing;
    const tab = this.tab;
    const body = h('div', { class: 'col streambody' });
    // A failed request leaves the tab as it was.
    if (!(await TABS[tab](this, body)) || drawing !== this.#drawing) return;
    this.tabs.setValue(tab);
    this.body.replaceWith(body);
    this.body = body;
    // The tabs sit under the heading.
    body.firstElementChild?.after(this.tabs);
    this.status();
  }

  status() {
    if (this.tab === 'dest') updateDestinations(this);
    else if (this.tab === 'remote') updateRemotes(this);
  }
}
