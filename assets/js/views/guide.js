// The programme guide as listeners see it, its print, and the addresses under which the listener
// server publishes it, ready to be copied into a web site or an app.
import { api } from '../api.js';
import { copyWithToast } from '../app/clipboard.js';
import { t } from '../i18n.js';
import { button, card, fill, h, icon, page, pageHead, tag, toast } from '../ui.js';
import { publicBase, publicPort } from './guide/addresses.js';

const LONG_DATE = { day: 'numeric', month: 'long', year: 'numeric' };
const SHORT_DAY = { day: 'numeric', month: 'short' };

const atNoon = (date) => new Date(`${date}T12:00:00`);

export class GuideView {
  #drawing = 0;

  constructor(app) {
    this.app = app;
    this.week = 0;
  }

  mount() {
    this.content = h('div', { class: 'col guide' });
    this.root = page(t('Program guide'));
    // The frame stays put: moving it would load the print page, and its dialogue, again.
    this.frame = h('iframe', { class: 'gprint', title: 'print', tabindex: '-1' });
    this.frame.addEventListener('load', () => this.frame.src && this.frame.contentWindow?.focus());
    this.root.append(this.content, this.frame);
    this.app.on('schedule', () => !this.root.hidden && this.render());
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  #go(week) {
    this.week = week;
    this.render();
  }

  async render() {
    const drawing = ++this.#drawing;
    let guide = null;
    try {
      guide = await api.call('guide:week', { offset: this.week });
    } catch ({ message }) {
      toast(message, 'error');
    }
    if (drawing !== this.#drawing) return;
    const base = publicBase(this.app.state, location);
    fill(
      this.content,
      pageHead(
        t('Program guide'),
        t(
          'Built automatically from your schedule. Print it, put it on your website, or let your mobile app read it.',
        ),
        button(`‹ ${t('Prev')}`, () => this.#go(this.week - 1), { kind: 'ghost' }),
        button(t('This week'), () => this.#go(0)),
        button(`${t('Next')} ›`, () => this.#go(this.week + 1), { kind: 'ghost' }),
        button(t('Print / Save as PDF'), () => this.#print(), { kind: 'primary', icon: 'print' }),
      ),
      guide && this.#weekCard(guide),
      this.#sharing(base),
    );
  }

  #print() {
    this.frame.src = `/api/guide/print?week=${this.week}`;
  }

  #weekCard(guide) {
    const weekOf = atNoon(guide.weekOf).toLocaleDateString(undefined, LONG_DATE);
    const open = () => this.app.go('scheduler');
    const show = (item) =>
      h(
        'button',
        { type: 'button', class: 'gshow', style: { '--c': item.color }, onclick: open },
        h(
          'span',
          { class: 'gtime num' },
          `${item.start} – ${item.end}`,
          item.live && tag('onair', t('LIVE')),
        ),
        h('b', null, item.name),
        item.host && h('span', { class: 'small muted' }, t('with {x}', { x: item.host })),
        item.description && h('span', { class: 'small dim gdesc' }, item.description),
      );
    const day = ({ day: name, date, items = [] }) =>
      h(
        'div',
        { class: 'gday' },
        h(
          'h3',
          null,
          t(name),
          h('span', { class: 'num' }, atNoon(date).toLocaleDateString(undefined, SHORT_DAY)),
        ),
        items.length ? items.map(show) : h('span', { class: 'small dim' }, t('Music & automation')),
      );
    return card(
      null,
      h('b', null, t('Week of {d}', { d: weekOf })),
      h('div', { class: 'gweek' }, (guide.days ?? []).map(day)),
    );
  }

  #sharing(base) {
    const port = publicPort(this.app.state);
    const embed = `<iframe src="${base}/guide?embed=1" style="width:100%;height:900px;border:0" title="${t('Program guide')}"></iframe>`;
    const rows = [
      ['Program guide page', `${base}/guide`],
      ['Embed on your website (paste into WordPress)', embed],
      ['Guide data for apps (JSON)', `${base}/api/public/guide`],
      ['Calendar feed (Google/Outlook)', `${base}/guide.ics`],
      ['Now playing for apps (JSON)', `${base}/api/public/nowplaying`],
      ['Listen page', `${base}/listen`],
    ];
    const urlRow = ([label, text]) =>
      h(
        'div',
        { class: 'urlrow' },
        h('span', { class: 'small dim' }, t(label)),
        h(
          'div',
          { class: 'row' },
          h('code', { class: 'grow ell', title: text }, text),
          button(t('Copy'), () => copyWithToast(text), { kind: 'sm', icon: 'copy' }),
        ),
      );
    return card(
      [icon('globe'), t('Share on your website and app')],
      h(
        'p',
        { class: 'small muted' },
        t(
          'These addresses are served by Solvane’s built-in server. To reach them from the internet, forward port {p} on your router or publish it through your Cloudflare tunnel, then set the public address in Streaming › Built-in server.',
          { p: port },
        ),
      ),
      h('div', { class: 'grid2 urls' }, rows.map(urlRow)),
    );
  }
}
