// The recorder screen: records the show (the programme and, as tracks of their own, chosen mixer
// channels) with live lanes, pause and markers, and plays, downloads and renames past recordings.
// The audio is captured on the studio computer, so this screen may run on any paired computer.
import { api } from '../api.js';
import { t } from '../i18n.js';
import {
  button,
  classes,
  confirmBox,
  fill,
  h,
  icon,
  note,
  page,
  pageHead,
  promptBox,
  redraw,
  setText,
  toast,
} from '../ui.js';
import { recordingsList } from './recorder/recordings.js';
import { settingsModal } from './recorder/settings.js';
import { clock, infoLine, markerChips, trackLabel } from './recorder/texts.js';
import { Lane, colorOf, overviewValues } from './recorder/waves.js';

const IDLE = { recording: false };
const POLL_EVERY_EVENTS = 20;
/** An overview byte stands for half a second; the lanes take ten values a second. */
const LANE_VALUES_PER_OVERVIEW = 5;

export class RecorderView {
  status = IDLE;
  settings = null;
  sources = null;
  sel = null;
  lanes = [];
  #typed = { name: null, host: null };
  #events = 0;
  #drawQueued = false;
  #observed = false;
  /** The folders of the sessions shown open, which stay open when the list is drawn again. */
  #opened = new Set();

  constructor(app) {
    this.app = app;
  }

  get #shown() {
    return this.app.current === 'recorder' && !this.root.hidden;
  }

  mount() {
    this.root = page(t('Recorder'), 'recorder');
    this.app.on('rec', (event) => this.onPeaks(event));
    this.app.on('studio', () => this.#shown && this.poll());
    fill(this.root, note(t('Loading…')));
    setTimeout(() => this.enter(), 0);
    return this.root;
  }

  async enter() {
    try {
      [this.settings, this.sources, this.status] = await Promise.all([
        api.call('rec:settings'),
        api.call('rec:sources'),
        api.call('rec:status'),
      ]);
    } catch ({ message }) {
      toast(message, 'error');
      [this.settings, this.sources, this.status] = [{}, [], IDLE];
    }
    this.sources = Array.isArray(this.sources) ? this.sources : [];
    this.sel ??= new Set(
      this.settings?.multitrack ? this.sources.map(({ key }) => key) : ['program'],
    );
    this.render();
    this.loadList();
    if (this.#observed) return;
    this.#observed = true;
    new ResizeObserver(() => this.lanes.forEach((lane) => lane.draw())).observe(this.root);
  }

  async poll() {
    // Snapshots come from the start; the first check is the one `enter` makes.
    if (!this.timer) return;
    const status = await api.quiet('rec:status', undefined, null);
    if (!status) return;
    const changed = Boolean(status.recording) !== Boolean(this.status.recording);
    this.status = status;
    if (changed) {
      this.render();
      this.loadList();
    } else {
      this.updateTop();
    }
  }

  render() {
    const { status } = this;
    const recording = Boolean(status.recording);
    const paused = recording && Boolean(status.paused);
    const name = h('input', {
      type: 'text',
      class: 'rec-name',
      value: recording ? (status.name ?? '') : (this.#typed.name ?? this.app.s?.show ?? ''),
      placeholder: t('Show name (used for the file names)'),
      // A narrow field cuts the hint short.
      title: t('Show name (used for the file names)'),
      'aria-label': t('Show name'),
      disabled: recording,
      oninput: () => (this.#typed.name = name.value),
    });
    const host = h('input', {
      type: 'text',
      class: 'rec-host',
      value: recording ? (status.host ?? '') : (this.#typed.host ?? ''),
      placeholder: t('Host / presenter'),
      'aria-label': t('Host / presenter'),
      disabled: recording,
      oninput: () => (this.#typed.host = host.value),
    });
    this.nameInput = name;
    this.hostInput = host;
    this.timer = h('div', { class: 'rec-time' }, clock(status.elapsed));
    this.info = h('div', { class: 'rec-info small muted ell' });
    this.markerRow = h('div', { class: 'markers' });

    const bigButton = (kind, iconName, label, onclick, disabled, title) =>
      h(
        'button',
        { type: 'button', class: classes('rbtn', kind), onclick, disabled, title },
        icon(iconName),
        h('span', null, label),
      );
    const buttons = h(
      'div',
      { class: 'rec-btns' },
      bigButton(
        classes('rec', recording && 'on'),
        'rec',
        recording ? t('REC') : t('Record'),
        () => !this.status.recording && this.start(),
        false,
        t('Record'),
      ),
      bigButton(
        classes('pause', paused && 'on'),
        paused ? 'play' : 'pause',
        paused ? t('Resume') : t('Pause'),
        () => this.#pause(),
        !recording,
      ),
      bigButton('marker', 'flag', t('Marker'), () => this.#marker(), !recording),
      bigButton('stop', 'stop', t('Stop & save'), () => this.stop(), !recording),
    );

    let state = t('READY');
    if (recording) state = paused ? t('PAUSED') : t('RECORDING');
    const deck = h(
      'div',
      { class: classes('rec-deck', recording && 'live', paused && 'paused') },
      h(
        'div',
        { class: 'rec-top' },
        h('div', { class: 'rec-led' }, h('i'), h('span', null, state)),
        this.timer,
        h('div', { class: 'rec-who' }, h('div', { class: 'row' }, name, host), this.info),
        buttons,
      ),
      recording ? this.#laneBox() : this.#sourcePicker(),
      this.markerRow,
    );

    // Kept across renders: a start or a pause must not empty the list.
    this.list ??= h('div', { class: 'rec-list' }, note(t('Loading…')));
    fill(
      this.root,
      pageHead(
        t('Recorder'),
        t(
          'Record every show — the on-air program and, if you like, each microphone separately — compressed and tagged with the show name.',
        ),
        button(t('Recording settings'), () => this.settingsModal(), { icon: 'sliders' }),
      ),
      deck,
      h(
        'div',
        { class: 'rec-list-h' },
        h('h2', null, t('Recordings')),
        button(t('Refresh'), () => this.loadList(), { kind: 'sm ghost', icon: 'refresh' }),
      ),
      this.list,
    );
    if (recording) {
      this.backfill();
      requestAnimationFrame(() => this.lanes.forEach((lane) => lane.draw()));
    }
    this.updateTop();
    this.drawMarkers();
  }

  #laneBox() {
    this.lanes = (this.status.tracks ?? []).map(
      (track, i) => new Lane(trackLabel(track), colorOf(track.kind), i === 0),
    );
    return h(
      'div',
      { class: 'lanes' },
      this.lanes.map((lane) => lane.element),
    );
  }

  #sourcePicker() {
    this.lanes = [];
    const chip = ({ key, label, kind }) => {
      const element = h(
        'button',
        {
          type: 'button',
          class: classes('chip', this.sel.has(key) && 'on'),
          'aria-pressed': String(this.sel.has(key)),
          onclick: () => {
            if (this.sel.has(key)) this.sel.delete(key);
            else this.sel.add(key);
            element.classList.toggle('on', this.sel.has(key));
            element.setAttribute('aria-pressed', String(this.sel.has(key)));
          },
        },
        h('span', { class: 'swatch', style: { '--c': colorOf(kind) } }),
        t(label ?? key),
      );
      return element;
    };
    return h(
      'div',
      { class: 'srcpick' },
      h('div', { class: 'mlabel' }, t('What to record')),
      h('div', { class: 'chips' }, this.sources.map(chip)),
      note(
        t(
          'Program = exactly what went on air. Each mic, guest, phone or remote can also be saved as its own track for editing later (multitrack).',
        ),
      ),
    );
  }

  updateTop() {
    setText(this.timer, clock(this.status.elapsed));
    setText(this.info, infoLine(this.status, this.settings));
  }

  drawMarkers() {
    fill(this.markerRow, markerChips(this.status.markers));
  }

  async backfill() {
    const overviews = await api.quiet('rec:overview', undefined, null);
    if (!Array.isArray(overviews)) return;
    overviews.forEach((hex, i) => {
      const lane = this.lanes[i];
      if (!lane || typeof hex !== 'string' || hex.length < 2) return;
      lane.clear();
      for (const value of overviewValues(hex)) {
        for (let k = 0; k < LANE_VALUES_PER_OVERVIEW; k++) lane.push(value * value, false);
      }
      lane.draw();
    });
  }

  onPeaks(event) {
    if (!this.status.recording || !this.#shown || !event) return;
    const paused = Boolean(event.paused);
    this.status.elapsed = event.elapsed;
    this.status.paused = paused;
    (event.p ?? []).forEach((level, i) => this.lanes[i]?.push(level, paused));
    if (!this.#drawQueued) {
      this.#drawQueued = true;
      requestAnimationFrame(() => {
        this.#drawQueued = false;
        this.lanes.forEach((lane) => lane.draw());
      });
    }
    setText(this.timer, clock(event.elapsed));
    if (++this.#events % POLL_EVERY_EVENTS === 0) this.poll();
  }

  async start() {
    const name = this.nameInput.value.trim();
    if (!name) {
      this.nameInput.focus();
      toast(t('Give the recording a show name'), 'warn');
      return;
    }
    const status = await api.do('rec:start', {
      name,
      host: this.hostInput.value.trim(),
      tracks: this.sources.map(({ key }) => key).filter((key) => this.sel.has(key)),
    });
    if (!status) return;
    this.status = status;
    this.render();
  }

  async stop() {
    const sure = await confirmBox(
      t('Stop & save'),
      t('Stop recording “{x}” and save the files?', { x: this.status.name ?? '' }),
      t('Stop & save'),
    );
    if (!sure) return;
    const saved = await api.do('rec:stop');
    if (saved === undefined) return;
    if (saved) toast(t('Saved: {x}', { x: saved.folder ?? '' }), 'ok');
    this.status = IDLE;
    this.render();
    this.loadList();
  }

  async #pause() {
    const status = await api.do('rec:pause', { on: !this.status.paused });
    if (!status) return;
    this.status = status;
    this.render();
  }

  async #marker() {
    const label = await promptBox(t('Add marker'), t('Label (e.g. “Interview starts”)'), '');
    if (label === null) return;
    const status = await api.do('rec:marker', { label: label || t('Marker') });
    if (!status) return;
    this.status = status;
    this.drawMarkers();
  }

  async loadList() {
    const listed = await api.quiet('rec:list', undefined, []);
    const sessions = Array.isArray(listed) ? listed : [];
    // An unchanged list stays as it is, with whatever plays in it.
    redraw(this.list, sessions, () =>
      recordingsList(sessions, this.#opened, () => this.loadList()),
    );
  }

  settingsModal() {
    settingsModal(this.app, this.settings ?? {}, (saved) => {
      this.settings = saved;
      this.updateTop();
    });
  }
}
