// The settings screen: the station-wide settings in cards. The studio computer sees them all; any
// other computer sees its language and its own connection. Each drawing reads the settings from
// the studio afresh, so a card never saves a copy older than what another screen changed meanwhile.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { fill, h, page, pageHead, toast } from '../ui.js';
import {
  computersCard,
  permissionsCard,
  securityCard,
  thisComputerCard,
} from './settings/access.js';
import {
  autoDjCard,
  languageCard,
  levelCard,
  stationCard,
  transitionsCard,
} from './settings/station.js';
import { backupsCard, operationCard, profilesCard, systemCard } from './settings/upkeep.js';

/** What "app:boot" tells that the cards show; the library and the rest stay as the shell has them. */
const BOOT_KEYS = [
  'settings',
  'version',
  'ffmpeg',
  'ffmpegVersion',
  'dataDir',
  'addresses',
  'ports',
];

export class SettingsView {
  #drawing = 0;
  #autoDj = null;

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Settings'));
    // Auto-DJ is also switched from the studio screen and by the schedule: its card follows.
    this.app.on('studio', (snapshot) => this.#autoDj?.follow(snapshot?.autoDj));
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  /**
   * Draws the cards, from settings first taken from the studio ("app:boot" is the only answer
   * that holds them). A card saves a whole object, such as "autoDj", so a copy kept from an
   * earlier drawing could undo what another screen or a profile changed since.
   */
  async render() {
    const drawing = ++this.#drawing;
    const { app } = this;
    const studio = app.role === 'studio';
    let answers;
    try {
      answers = await Promise.all([
        api.call('app:boot'),
        api.call('security:status'),
        studio ? api.call('backup:list') : [],
        studio ? api.call('security:devices').catch(() => []) : [],
        studio ? api.call('profiles:list') : [],
      ]);
    } catch ({ message }) {
      toast(message, 'error');
      return;
    }
    // A later drawing started while this one waited: it wins.
    if (drawing !== this.#drawing) return;
    const [boot, security, backups, devices, profiles] = answers;
    for (const key of BOOT_KEYS) if (key in boot) app.state[key] = boot[key];
    app.state.settings ??= {};

    const view = { app, render: () => this.render() };
    this.#autoDj = null;
    let cards;
    if (studio) {
      const autoDj = autoDjCard(view);
      this.#autoDj = autoDj;
      cards = [
        languageCard(view),
        stationCard(view),
        transitionsCard(view),
        levelCard(view),
        autoDj.element,
        securityCard(view, security),
        computersCard(view, devices),
        permissionsCard(view),
        operationCard(view),
        profilesCard(view, profiles),
        backupsCard(view, backups),
        systemCard(view),
      ];
    } else {
      cards = [languageCard(view), thisComputerCard(view)];
    }
    fill(
      this.root,
      pageHead(
        t('Settings'),
        t(
          'Station identity, language, automation behaviour, security, connected computers and backups.',
        ),
      ),
      h('div', { class: 'cards settings' }, cards),
    );
  }
}
