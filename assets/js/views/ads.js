// The commercials screen: today's break log with manual firing, the campaigns, the clients, the
// hourly break clock and the client reports. Edits live in copies until they are saved; every
// change the studio announces ("ads") reloads the data.
import { api } from '../api.js';
import { cueButton } from '../app/prelisten.js';
import { plural, t } from '../i18n.js';
import {
  $$,
  button,
  classes,
  confirmBox,
  empty,
  fill,
  fmt,
  h,
  iconButton,
  page,
  pageHead,
  spacer,
  tag,
  toast,
} from '../ui.js';
import { renderCampaigns, editCampaign } from './ads/campaigns.js';
import { renderClients } from './ads/clients.js';
import { renderClock } from './ads/clock.js';
import { renderReports } from './ads/reports.js';
import { plusDays, today } from './ads/shared.js';

const TABS = [
  ['today', 'Today’s breaks'],
  ['campaigns', 'Campaigns'],
  ['clients', 'Clients'],
  ['clock', 'Break clock'],
  ['reports', 'Client reports'],
];

/** Tabs whose fields hold work not yet sent: a change made elsewhere does not redraw them. */
const EDITING_TABS = new Set(['clock', 'reports']);
const SPOT_KINDS = ['advert', 'jingle', 'sweeper', 'id'];
const SPOT_CATEGORY = /advert|commercial|spot|promo|ads?\b/i;

export class AdsView {
  #loading = 0;
  #redraw = false;

  constructor(app) {
    this.app = app;
    this.tab = 'today';
    this.data = { clients: [], campaigns: [], breaks: [] };
    this.day = today();
  }

  mount() {
    const { app } = this;
    this.root = page(t('Commercials'));
    this.body = h('div', { class: 'ads' });
    // Another computer's change reloads the data, but keeps a break clock or a report being worked
    // on: they draw from the new data once shown again.
    app.on('ads', () => app.current === 'ads' && this.load(EDITING_TABS.has(this.tab)));
    app.on('studio', () => app.current === 'ads' && this.tab === 'today' && this.markPlaying());
    this.render();
    this.load();
    return this.root;
  }

  enter() {
    this.load();
  }

  /** Reads the data; draws the open tab unless every load since the last drawing was quiet. */
  async load(quietly = false) {
    const loading = ++this.#loading;
    if (!quietly) this.#redraw = true;
    try {
      const data = await api.call('ads:get');
      if (loading !== this.#loading) return;
      this.data = {
        ...data,
        clients: data.clients ?? [],
        campaigns: data.campaigns ?? [],
        breaks: data.breaks ?? [],
      };
    } catch ({ message }) {
      toast(message, 'error');
    }
    if (!this.#redraw) return;
    this.#redraw = false;
    this.render();
  }

  show(tab) {
    this.tab = tab;
    this.render();
  }

  render() {
    const tabs = h(
      'div',
      { class: 'tabs ads-tabs', role: 'tablist' },
      TABS.map(([id, label]) =>
        h(
          'button',
          {
            type: 'button',
            role: 'tab',
            class: classes(id === this.tab && 'on'),
            'aria-selected': String(id === this.tab),
            onclick: () => this.show(id),
          },
          t(label),
        ),
      ),
    );
    fill(
      this.root,
      pageHead(
        t('Commercials'),
        t(
          'Book advertisers into breaks, see exactly when every spot plays, and send clients their schedule and proof of broadcast.',
        ),
        button(t('New campaign'), () => this.editCampaign(null), { kind: 'primary', icon: 'plus' }),
      ),
      tabs,
      this.body,
    );
    const draw = {
      today: () => this.renderToday(),
      campaigns: () => fill(this.body, renderCampaigns(this)),
      clients: () => fill(this.body, renderClients(this)),
      clock: () => fill(this.body, renderClock(this)),
      reports: () => fill(this.body, renderReports(this)),
    };
    draw[this.tab]();
  }

  editCampaign(campaign) {
    editCampaign(this, campaign);
  }

  clientName(id) {
    return this.data.clients.find((client) => client.id === id)?.name ?? '—';
  }

  /** The tracks offered as spots: adverts and the like, or every track when there are none. */
  spotsLib() {
    const tracks = this.app.state.library?.tracks ?? [];
    const spots = tracks.filter(
      (track) => SPOT_KINDS.includes(track.kind) || SPOT_CATEGORY.test(track.category ?? ''),
    );
    return spots.length ? spots : tracks;
  }

  // Today's breaks

  async renderToday() {
    const dateInput = h('input', { type: 'date', value: this.day, 'aria-label': t('Date') });
    dateInput.addEventListener('change', () => {
      if (!dateInput.value) return;
      this.day = dateInput.value;
      this.renderToday();
    });
    const setDay = (day) => {
      this.day = day;
      this.renderToday();
    };
    const list = h('div', { class: 'brk-list' }, h('p', { class: 'small dim' }, t('Loading…')));
    fill(
      this.body,
      h(
        'div',
        { class: 'row wrap ads-daybar' },
        h('div', { class: 'ads-date' }, dateInput),
        button(t('Today'), () => setDay(today()), { kind: 'sm' }),
        button(t('Next day'), () => setDay(plusDays(this.day, 1)), { kind: 'sm ghost' }),
        spacer(),
        h(
          'span',
          { class: 'small dim' },
          t(
            'Breaks play automatically at their time. Presenters can also fire them from the presenter screen.',
          ),
        ),
      ),
      list,
    );
    const day = this.day;
    let breaks = [];
    try {
      breaks = await api.call('ads:day', { date: day });
    } catch ({ message }) {
      toast(message, 'error');
    }
    if (day !== this.day || !list.isConnected) return;
    fill(
      list,
      Array.isArray(breaks) && breaks.length
        ? breaks.map((item) => this.#breakBlock(item, day === today()))
        : empty(t('No spots booked for this day'), t('Create a campaign to fill the breaks.')),
    );
    this.app.syncCue();
    this.markPlaying();
  }

  #breakBlock(item, isToday) {
    const { app } = this;
    let state = 'due';
    if (item.fired) state = 'done';
    else if (isToday && item.at < Date.now()) state = 'late';
    const count = item.spots?.length ?? 0;
    let summary = `${plural(count, '{n} spot', '{n} spots')} · ${fmt(item.totalSec)}`;
    if (item.over) summary += ` · ${t('over {n}s', { n: item.maxSec })}`;
    const head = h(
      'div',
      { class: 'brk-h' },
      h('b', { class: 'num brk-time' }, item.time),
      h('span', { class: 'ell' }, item.name || t('Commercial break')),
      tag(
        item.timing === 'hard' ? 'warn' : null,
        item.timing === 'hard' ? t('Exact time') : t('After current song'),
      ),
      spacer(),
      h('span', { class: classes('small', item.over ? 'err' : 'muted') }, summary),
      isToday &&
        button(item.fired ? t('Play again') : t('Play now'), () => this.fire(item, false), {
          kind: 'sm',
          icon: 'play',
          title: t('Play this break now (after the current item)'),
        }),
      isToday &&
        iconButton('shuffle', t('Shuffle'), () => this.fire(item, true), {
          title: t('Play this break now in random order'),
        }),
    );
    const spotRow = (spot, i) => {
      const track = app.track(spot.trackId);
      return h(
        'div',
        { class: 'brk-row' },
        h('span', { class: 'num dim brk-pos' }, String(i + 1)),
        h('span', { class: 'grow ell' }, h('b', null, spot.client ?? '—'), ' · ', spot.title ?? ''),
        h('span', { class: 'muted ell brk-camp' }, spot.campaign ?? ''),
        h('span', { class: 'num brk-dur' }, fmt(spot.dur)),
        track
          ? cueButton(app, track)
          : iconButton('ear', t('Pre-listen'), () => {}, {
              kind: 'sm ghost cuebtn',
              'data-cue': spot.trackId,
              disabled: true,
            }),
      );
    };
    return h(
      'div',
      { class: classes('brk', state, item.over && 'over'), 'data-brk': item.id },
      head,
      h('div', { class: 'brk-s' }, (item.spots ?? []).map(spotRow)),
    );
  }

  markPlaying() {
    const playing = (this.app.s?.rundown ?? []).find(
      (item) => item.state === 'playing' && item.ad?.breakId,
    );
    for (const block of $$('.brk', this.body)) {
      block.classList.toggle(
        'playing',
        Boolean(playing) && block.dataset.brk === playing.ad.breakId,
      );
    }
  }

  async fire(item, shuffle) {
    if (item.fired) {
      const again = await confirmBox(
        t('Play again'),
        t('This break has already played. Play it again?'),
        t('Play again'),
        'primary',
      );
      if (!again) return;
    }
    await api.do(
      'ads:fireBreak',
      { breakId: item.id, shuffle, again: Boolean(item.fired) },
      t('Break {x} queued', { x: item.time }),
    );
    this.renderToday();
  }
}
