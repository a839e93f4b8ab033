// The logs screen: one day of the as-run log (proof of play) or of the system event log, and the
// as-run day as a CSV file. It draws only when shown or asked to, never on events.
import { api } from '../api.js';
import { exportCsv } from '../app/export-csv.js';
import { plural, t } from '../i18n.js';
import {
  button,
  choices,
  codeTag,
  empty,
  field,
  fill,
  fmt,
  h,
  hhmm,
  iconButton,
  page,
  pageHead,
  pill,
  sel,
  table,
  tag,
  ymd,
} from '../ui.js';

const STATUS_STYLE = { aired: 'live', error: 'error' };
const LEVEL_STYLE = { error: 'error', warn: 'connecting' };

const count = (rows, status) => rows.filter((row) => row.status === status).length;

export class LogsView {
  kind = 'asrun';
  date = ymd();
  #drawing = 0;

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Logs'), 'logs');
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  async render() {
    const drawing = ++this.#drawing;
    const { kind, date } = this;
    const [days, rows] = await Promise.all([
      api.call('log:days', { kind }).catch(() => []),
      api.call('log:read', { kind, date }).catch(() => []),
    ]);
    if (drawing !== this.#drawing) return;
    const listed = Array.isArray(days) ? [...days] : [];
    if (!listed.includes(date)) listed.unshift(date);
    const records = Array.isArray(rows) ? rows : [];
    const asRun = kind === 'asrun';
    fill(
      this.root,
      pageHead(
        t('Logs'),
        t(
          'The as-run log records what actually went to air — with each file’s ID — as proof of play for advertisers and royalty reporting. Items passed over during a power cut are not logged as errors.',
        ),
        choices(
          kind,
          [
            ['asrun', t('As-run')],
            ['system', t('System')],
          ],
          (chosen) => this.#show({ kind: chosen }),
        ),
        field(
          t('Day'),
          sel(date, listed, (chosen) => this.#show({ date: chosen }), { class: 'logday' }),
        ),
        asRun && button(t('Export CSV (Excel)'), () => this.exportCsv(), { icon: 'download' }),
        iconButton('refresh', t('Refresh'), () => this.render(), { kind: 'ghost' }),
      ),
      asRun && summary(records),
      h(
        'div',
        { class: 'card logcard' },
        records.length === 0
          ? empty(t('Nothing logged for this day.'))
          : (asRun ? asRunTable : systemTable)([...records].reverse()),
      ),
    );
  }

  #show(change) {
    Object.assign(this, change);
    this.render();
  }

  exportCsv() {
    const day = this.date;
    return exportCsv(`/api/asrun.csv?date=${encodeURIComponent(day)}`, `AsRun_${day}.csv`);
  }
}

function summary(records) {
  const aired = records.filter((row) => row.status === 'aired');
  const seconds = aired.reduce((sum, row) => sum + (Number(row.playedSec) || 0), 0);
  const errors = count(records, 'error');
  const chip = (text) => h('span', { class: 'chip' }, text);
  return h(
    'div',
    { class: 'chips logchips' },
    chip(plural(aired.length, '{n} item aired', '{n} items aired')),
    chip(t('{x} on air', { x: fmt(seconds) })),
    chip(t('{n} skipped', { n: count(records, 'skipped') })),
    chip(plural(errors, '{n} error', '{n} errors')),
  );
}

const cell = (className, ...content) => h('td', { class: className }, content);

function asRunTable(records) {
  const headings = ['Time', 'ID', 'Artist', 'Title', 'Type', 'Category', 'Played', 'Source'];
  return table(
    [...headings.map((text) => (text === 'ID' ? text : t(text))), t('Status')],
    records.map((row) => [
      cell('n', hhmm(row.t, true)),
      cell('fit', codeTag(row.code)),
      cell('ell', row.artist ?? ''),
      cell('ell strong', row.title ?? ''),
      cell('fit', row.kind ? tag(row.kind, row.kind) : ''),
      cell('muted', row.category ?? ''),
      cell('n', fmt(row.playedSec)),
      cell('muted', row.source ?? ''),
      cell('fit', pill(STATUS_STYLE[row.status] ?? 'connecting', t(row.status ?? ''))),
    ]),
  );
}

function systemTable(records) {
  return table(
    [t('Time'), t('Area'), t('Level'), t('Message')],
    records.map((row) => [
      cell('n', hhmm(row.t, true)),
      cell('muted fit', row.area ?? ''),
      cell('fit', pill(LEVEL_STYLE[row.level] ?? null, row.level ?? '')),
      cell('logmsg', row.msg ?? ''),
    ]),
  );
}
