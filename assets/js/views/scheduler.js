// The week planner: the calendar of one week with its blocks, the list of every event, and the
// editor. It draws afresh on each visit, after its own changes and whenever the schedule changes.
import { api } from '../api.js';
import { t } from '../i18n.js';
import {
  button,
  classes,
  empty,
  fill,
  h,
  hhmm,
  icon,
  page,
  pageHead,
  panel,
  panelHead,
  spacer,
  tag,
  toast,
  ymd,
} from '../ui.js';
import { ACTIONS, DAY_NAMES, REPEATS, editEvent, labelOf } from './scheduler/editor.js';
import { HOUR_PX, addDays, blockBox, columnOf, mondayOf, weekSpan } from './scheduler/week.js';

const NOW_LINE_MS = 30_000;
/** Below this a block has room for one line only. */
const SHORT_BLOCK_PX = 34;
const LONG_DATE = { day: 'numeric', month: 'long', year: 'numeric' };
const SHORT_DAY = { day: 'numeric', month: 'short' };

const sameDay = (a, b) => a.toDateString() === b.toDateString();

export class SchedulerView {
  #drawing = 0;
  #nowTimer = null;

  constructor(app) {
    this.app = app;
    this.weekStart = mondayOf(Date.now());
    this.events = [];
  }

  mount() {
    this.root = page(t('Scheduler'));
    this.app.on('schedule', () => !this.root.hidden && this.render());
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  leave() {
    clearInterval(this.#nowTimer);
  }

  async render() {
    const drawing = ++this.#drawing;
    const { from, to } = weekSpan(this.weekStart);
    let events = [];
    let coverage = {};
    let rows = [];
    try {
      [events, coverage] = await Promise.all([
        api.call('schedule:list'),
        api.call('schedule:coverage'),
      ]);
      rows = await api.call('schedule:range', { from, to });
    } catch ({ message }) {
      toast(message, 'error');
    }
    // A drawing started while this one waited has newer answers.
    if (drawing !== this.#drawing) return;
    this.events = Array.isArray(events) ? events : [];
    const edit = (event) => editEvent(this.app, event, () => this.render());
    fill(
      this.root,
      pageHead(
        t('Scheduler'),
        t(
          'Plan shows, playlists, jingles, live segments, streaming and recording. Repeating events can run unattended for months; after a power cut Solvane resumes whatever should be on air by the clock.',
        ),
        h('span', { class: 'chip sch-cover' }, icon('cal'), this.#coverageText(coverage)),
        button(t('New event'), () => edit(null), { kind: 'primary', icon: 'plus' }),
      ),
      h(
        'div',
        { class: 'sched' },
        this.#week(Array.isArray(rows) ? rows : [], edit),
        this.#list(edit),
      ),
    );
    this.#scrollToNow();
  }

  #coverageText({ until, open }) {
    if (!this.events.length) return t('No events yet');
    if (open) return t('Repeating events run indefinitely');
    if (until) {
      const d = new Date(`${until}T12:00:00`).toLocaleDateString(undefined, LONG_DATE);
      return t('Schedule filled until {d}', { d });
    }
    return '';
  }

  #go(monday) {
    this.weekStart = monday;
    this.render();
  }

  #week(rows, edit) {
    const monday = this.weekStart;
    const days = Array.from({ length: 7 }, (_, i) => addDays(monday, i));
    const today = new Date();
    const short = (day) => day.toLocaleDateString(undefined, SHORT_DAY);
    const span = `${short(days[0])} – ${short(days[6])} ${days[6].getFullYear()}`;
    const byId = new Map(this.events.map((event) => [event.id, event]));

    const head = h(
      'div',
      { class: 'week-h' },
      h('span'),
      days.map((day) =>
        h(
          'div',
          { class: classes(sameDay(day, today) && 'today') },
          h('span', null, t(DAY_NAMES[day.getDay()])),
          h('b', { class: 'num' }, String(day.getDate())),
        ),
      ),
    );
    const grid = h('div', { class: 'week-grid', style: { height: `${24 * HOUR_PX}px` } });
    for (let hour = 0; hour < 24; hour++) {
      grid.append(h('div', { class: 'hlab num' }, `${String(hour).padStart(2, '0')}:00`));
      days.forEach((day) => {
        const cell = h('div', { class: 'hcell', title: t('Double-click to add an event') });
        cell.addEventListener('dblclick', () => {
          const time = `${String(hour).padStart(2, '0')}:00:00`;
          edit({ startDate: ymd(day), time });
        });
        grid.append(cell);
      });
    }
    for (const row of rows) {
      const column = columnOf(row.at, monday);
      if (column < 0 || column > 6) continue;
      grid.append(this.#block(row, column, () => edit(byId.get(row.id))));
    }
    this.nowLine = h('div', { class: 'nowline' });
    grid.append(this.nowLine);
    this.#placeNowLine(days);
    clearInterval(this.#nowTimer);
    this.#nowTimer = setInterval(() => this.#placeNowLine(days), NOW_LINE_MS);

    this.body = h('div', { class: 'week-b' }, head, grid);
    return panel(
      'week',
      h(
        'div',
        { class: 'panel-h week-tools' },
        button(`‹ ${t('Prev')}`, () => this.#go(mondayOf(addDays(monday, -7))), {
          kind: 'sm ghost',
        }),
        button(t('This week'), () => this.#go(mondayOf(Date.now())), { kind: 'sm' }),
        button(`${t('Next')} ›`, () => this.#go(mondayOf(addDays(monday, 7))), {
          kind: 'sm ghost',
        }),
        h('b', { class: 'week-span' }, span),
        spacer(),
        h('span', { class: 'small dim' }, t('Double-click a slot to add · click a block to edit')),
      ),
      this.body,
    );
  }

  #block(row, column, onclick) {
    const { top, height } = blockBox(row.at, row.durationMin);
    const color = row.color || '#ffb020';
    const start = hhmm(row.at);
    const details = [
      start,
      row.durationMin ? `${row.durationMin} min` : null,
      row.host || null,
      labelOf(ACTIONS, row.action),
    ].filter(Boolean);
    return h(
      'button',
      {
        type: 'button',
        class: classes('evblk', height < SHORT_BLOCK_PX && 'short'),
        title: `${row.name} — ${start}`,
        onclick,
        style: {
          top: `${top}px`,
          height: `${height}px`,
          left: `calc(54px + (100% - 54px) * ${column} / 7 + 2px)`,
          width: 'calc((100% - 54px) / 7 - 4px)',
          background: `linear-gradient(${color}d0, ${color}90)`,
        },
      },
      h('b', { class: 'ell' }, row.name),
      h('span', { class: 'ell' }, details.join(' · ')),
    );
  }

  #placeNowLine(days) {
    const now = new Date();
    const shown = days.some((day) => sameDay(day, now));
    this.nowLine.hidden = !shown;
    this.nowLine.style.top = `${(now.getHours() + now.getMinutes() / 60) * HOUR_PX}px`;
  }

  #scrollToNow() {
    const hour = Math.max(0, new Date().getHours() - 2);
    this.body.scrollTop = hour * HOUR_PX;
  }

  #list(edit) {
    const events = [...this.events].sort((a, b) => String(a.time).localeCompare(String(b.time)));
    const item = (event) => {
      let repeat = labelOf(REPEATS, event.repeat);
      if (event.repeat === 'weekly') {
        repeat += ` ${(event.days ?? []).map((day) => t(DAY_NAMES[day] ?? '')).join(' ')}`;
      }
      const dates = event.endDate ? `${event.startDate} → ${event.endDate}` : event.startDate;
      return h(
        'button',
        {
          type: 'button',
          class: 'sch-ev',
          style: { '--c': event.color, opacity: event.enabled ? 1 : 0.45 },
          onclick: () => edit(event),
        },
        h('span', { class: 'num sch-time' }, String(event.time ?? '').slice(0, 5)),
        h(
          'span',
          { class: 'grow' },
          h('b', { class: 'ell' }, event.name),
          h('span', { class: 'small dim ell' }, `${repeat} · ${dates}`),
        ),
        tag(null, t(event.mode)),
      );
    };
    return panel(
      'sch-list',
      panelHead(t('All events'), spacer(), h('span', { class: 'chip num' }, events.length)),
      h(
        'div',
        { class: 'panel-b' },
        events.length
          ? events.map(item)
          : empty(
              t('Nothing scheduled'),
              t('Create your first show, e.g. "Morning Glory" weekdays 06:00 for 180 minutes.'),
            ),
      ),
    );
  }
}
