// The producer's screen behind the glass: the show at a glance with its rundown, the phone lines,
// the caller board, contacts and call log, cue messages to the host and talkback.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { PhoneDesk } from '../phones.js';
import { button, choices, classes, h, icon, redraw, spacer, toast } from '../ui.js';
import { drawBoard, setStatus } from './producer/board.js';
import { drawLog } from './producer/call-log.js';
import { editCaller } from './producer/caller-dialog.js';
import { drawContacts, editContact } from './producer/contacts.js';
import { cueCard, drawMsgs } from './producer/cues.js';
import { Talkback, talkbackCard } from './producer/talkback.js';
import { RundownView } from './rundown.js';

const POLL_MS = 4000;
const ACK_TOAST_MS = 2500;
const TABS = [
  ['board', 'Caller board'],
  ['contacts', 'Contacts'],
  ['log', 'Call log'],
];

const listOr = (value) => (Array.isArray(value) ? value : []);

export class ProducerView {
  callers = [];
  contacts = [];
  msgs = [];
  tab = 'board';
  cq = '';
  tb = new Talkback();
  #rendered = false;

  constructor(app) {
    this.app = app;
  }

  mount() {
    const { app } = this;
    this.root = h('section', { class: 'page producer', 'aria-label': t('Producer') });
    this.rd = new RundownView(app, { embedded: true });
    this.rdRoot = this.rd.mount();
    this.phd = new PhoneDesk(app, { ring: app.role === 'producer', pickup: true });

    app.on('callers', (list) => {
      this.callers = listOr(list);
      drawBoard(this);
    });
    app.on('contacts', () => this.loadContacts());
    app.on('producerAck', ({ id }) => {
      const message = this.msgs.find((each) => each.id === id);
      if (!message || message.ack) return;
      message.ack = true;
      this.drawMsgs();
      toast(t('Host saw: {x}', { x: message.text }), 'ok', ACK_TOAST_MS);
    });
    app.on('studio', () => this.drawStatus());
    setInterval(() => this.#poll(), POLL_MS);
    setTimeout(() => this.enter());
    return this.root;
  }

  async enter() {
    try {
      const [callers, contacts, msgs] = await Promise.all(
        ['callers:list', 'contacts:list', 'producer:messages'].map((method) => api.call(method)),
      );
      Object.assign(this, { callers: listOr(callers), contacts: listOr(contacts) });
      this.msgs = listOr(msgs);
    } catch {
      Object.assign(this, { callers: [], contacts: [], msgs: [] });
    }
    this.render();
    this.rd.enter();
  }

  async #poll() {
    if (this.app.current !== 'producer' || !this.#rendered) return;
    const answer = await api.quiet('producer:messages');
    if (!Array.isArray(answer)) return;
    const flags = (list) => JSON.stringify(list.map(({ ack }) => Boolean(ack)));
    if (flags(answer) === flags(this.msgs)) return;
    this.msgs = answer;
    this.drawMsgs();
  }

  async loadContacts() {
    const list = await api.quiet('contacts:list');
    if (Array.isArray(list)) this.contacts = list;
    if (this.tab === 'contacts' && this.tabEl) drawContacts(this, this.tabEl);
  }

  render() {
    this.statusEl = h('div', { class: 'pr-status chips' });
    this.tabEl = h('div', { class: 'pr-tab' });
    this.boardEl = null;
    const tabs = choices(
      this.tab,
      TABS.map(([key, label]) => [key, t(label)]),
      (tab) => {
        this.tab = tab;
        this.render();
      },
      { kind: 'tabs', label: t('Producer') },
    );
    this.root.replaceChildren(
      h(
        'div',
        { class: 'pr-grid' },
        h('div', { class: 'pr-left' }, this.statusEl, this.rdRoot),
        h(
          'div',
          { class: 'pr-mid' },
          this.phd.el,
          h(
            'div',
            { class: 'row pr-tabs' },
            tabs,
            spacer(),
            button(t('New caller'), () => this.editCaller(null), {
              kind: 'primary sm',
              icon: 'phone',
            }),
            button(t('New contact'), () => this.editContact(null), { kind: 'sm', icon: 'plus' }),
          ),
          this.tabEl,
        ),
        h('div', { class: 'pr-right' }, this.phd.dialEl, talkbackCard(this.tb), cueCard(this)),
      ),
    );
    this.#drawTab();
    this.drawStatus();
    this.drawMsgs();
    this.phd.paint(true);
    this.#rendered = true;
  }

  #drawTab() {
    if (this.tab === 'board') {
      this.boardEl = h('div', { class: 'cb' });
      this.tabEl.replaceChildren(this.boardEl);
      this.drawBoard();
    } else if (this.tab === 'contacts') this.drawContacts();
    else this.drawLog(this.tabEl);
  }

  /** Rebuilt only when a strip, the mode or the show changes, not on every snapshot. */
  drawStatus() {
    const { s } = this.app;
    if (!this.statusEl || !s) return;
    const strips = (s.strips ?? []).map(({ role, name, live }) => [role, name, Boolean(live)]);
    redraw(this.statusEl, [strips, s.mode, s.show], () => [
      h('span', { class: 'mlabel' }, t('Studio')),
      strips.map(([role, name, live]) =>
        h(
          'span',
          { class: classes('chip', live && 'live') },
          icon(role === 'phone' ? 'phone' : 'mic'),
          name,
          live && ` · ${t('ON AIR')}`,
        ),
      ),
      h(
        'span',
        { class: 'chip' },
        `${t('Mode')}: ${s.mode === 'assist' ? t('LIVE ASSIST') : t('AUTO')}`,
      ),
      s.show && h('span', { class: 'chip on' }, s.show),
    ]);
  }

  drawMsgs() {
    drawMsgs(this);
  }

  drawBoard() {
    drawBoard(this);
  }

  setStatus(card, status) {
    return setStatus(this, card, status);
  }

  editCaller(card) {
    editCaller(this, card);
  }

  drawLog(element) {
    return drawLog(this, element);
  }

  drawContacts() {
    drawContacts(this, this.tabEl);
  }

  editContact(contact) {
    editContact(this, contact);
  }
}
