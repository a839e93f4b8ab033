// The editor of one scheduled event. It works on a copy; fields it does not show (such as the
// genre) travel back unchanged.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import {
  banner,
  cancelAction,
  colorPick,
  confirmBox,
  field,
  grid2,
  grid3,
  h,
  modal,
  numberInput,
  sel,
  setOn,
  sw,
  textInput,
  toast,
  twoDigits,
  ymd,
} from '../../ui.js';

export const ACTIONS = [
  ['playlist', 'Play a playlist / show'],
  ['track', 'Play a single file'],
  ['category', 'Play random from category'],
  ['autodj', 'Switch to Auto-DJ'],
  ['live_show', 'Live show (stop automation for presenter)'],
  ['stop', 'Stop playback'],
  ['stream_start', 'Start streaming'],
  ['stream_stop', 'Stop streaming'],
  ['record_start', 'Start recording / logger'],
  ['record_stop', 'Stop recording'],
  ['remote_on', 'Open a remote / OB input'],
  ['remote_off', 'Close a remote / OB input'],
  ['mic_preset', 'Apply mic sound preset'],
];

export const REPEATS = [
  ['once', 'Once'],
  ['daily', 'Every day'],
  ['weekdays', 'Mon – Fri'],
  ['weekends', 'Sat & Sun'],
  ['weekly', 'Weekly on…'],
  ['monthly', 'Monthly (same date)'],
];

const MODES = [
  ['soft', 'After the current song'],
  ['hard', 'Exactly on time (fade out current)'],
  ['queue', 'Add to end of rundown'],
];

const COLORS = [
  '#ffb020',
  '#4f8fff',
  '#a184ff',
  '#2fd27a',
  '#ff3d3d',
  '#25c9d9',
  '#ff6fb5',
  '#94a3b8',
];

/** Index 0 is Sunday, as in an event's "days". */
export const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MIC_DEFAULT = 'Heavy Radio Voice';

export const labelOf = (table, value) => t(table.find(([key]) => key === value)?.[1] ?? value);

const withSeconds = (time) => (time?.length === 5 ? `${time}:00` : time);

function blankEvent() {
  const next = new Date(Date.now() + 3_600_000);
  return {
    name: '',
    action: 'playlist',
    target: '',
    startDate: ymd(),
    endDate: '',
    time: `${twoDigits(next.getHours())}:00:00`,
    repeat: 'once',
    days: [],
    mode: 'soft',
    durationMin: 60,
    color: '#ffb020',
    enabled: true,
    resume: true,
    recordShow: false,
    showInGuide: true,
    notes: '',
    host: '',
    description: '',
  };
}

/** The choices of a target field as [value, label], and the default taken when none is set. */
function targetChoices(app, action) {
  const { state } = app;
  if (action === 'playlist') {
    return Object.entries(state.playlists ?? {}).map(([id, list]) => [id, list.name ?? id]);
  }
  if (action === 'track') {
    const tracks = [...(state.library?.tracks ?? [])];
    tracks.sort((a, b) => String(a.code ?? '').localeCompare(String(b.code ?? '')));
    return tracks.map((track) => [
      track.id,
      `${track.code ?? ''} · ${track.artist ? `${track.artist} – ` : ''}${track.title ?? ''}`,
    ]);
  }
  if (action === 'category') return app.categories.map((name) => [name, name]);
  if (action === 'mic_preset') return Object.keys(state.presets?.mic ?? {}).map((n) => [n, n]);
  if (action.startsWith('remote_')) {
    return (Array.isArray(state.remotes) ? state.remotes : []).map((line) => [
      line.id,
      line.name ?? line.id,
    ]);
  }
  return [];
}

/** The "Target" field for the copy's action; it writes the choice into `copy.target`. */
function targetField(app, copy) {
  const { action } = copy;
  if (['autodj', 'live_show', 'stop'].includes(action)) return null;
  if (action.startsWith('stream_') || action.startsWith('record_'))
    return outputSwitches(app, copy);
  const choices = targetChoices(app, action);
  if (!choices.length && action === 'playlist') {
    return field(t('Target'), banner('warn', null, t('Create a playlist first (Playlists).')));
  }
  if (!choices.length && action.startsWith('remote_')) {
    const text = t('Add a remote input first (Streaming › Remote / OB inputs).');
    return field(t('Target'), banner('warn', null, text));
  }
  const known = choices.some(([value]) => value === copy.target);
  if (!known) {
    const preferred = action === 'mic_preset' && choices.find(([name]) => name === MIC_DEFAULT);
    copy.target = (preferred || choices[0])?.[0] ?? copy.target;
  }
  const select = sel(copy.target, choices, (value) => (copy.target = value), {
    'aria-label': t('Target'),
  });
  return field(t('Target'), select);
}

function outputSwitches(app, copy) {
  const recording = copy.action.startsWith('record_');
  const outputs = (app.state.outputs?.items ?? []).filter(
    (output) => (output.type === 'record') === recording,
  );
  const chosen = new Set(copy.target ? copy.target.split(',') : []);
  const toggle = (id) => (on) => {
    if (on) chosen.add(id);
    else chosen.delete(id);
    copy.target = outputs
      .map((output) => output.id)
      .filter((each) => chosen.has(each))
      .join(',');
  };
  const hint = recording
    ? t('None ticked = all recorders')
    : t('None ticked = all enabled destinations');
  return field(
    t('Target'),
    h(
      'div',
      { class: 'row wrap sch-outs' },
      outputs.map((output) => sw(chosen.has(output.id), toggle(output.id), output.name)),
    ),
    hint,
  );
}

function dayButtons(copy) {
  return h(
    'div',
    { class: 'daypick', role: 'group', 'aria-label': t('Days') },
    DAY_NAMES.map((name, day) => {
      const button = h('button', { type: 'button', title: t(name) }, [...t(name)].slice(0, 2));
      setOn(button, copy.days.includes(day));
      button.addEventListener('click', () => {
        copy.days = copy.days.includes(day)
          ? copy.days.filter((each) => each !== day)
          : [...copy.days, day];
        setOn(button, copy.days.includes(day));
      });
      return button;
    }),
  );
}

/** Opens the editor; `onDone` runs after a save or a delete. */
export function editEvent(app, event, onDone) {
  const copy = { ...blankEvent(), ...structuredClone(event ?? {}) };
  copy.time = withSeconds(copy.time);
  if (!Array.isArray(copy.days)) copy.days = [];
  const set = (key) => (value) => (copy[key] = value);
  // The studio takes a length that is not a whole number of minutes as no event at all.
  const setLength = (value) => (copy.durationMin = Math.min(1440, Math.max(0, Math.round(value))));

  const target = h('div', { class: 'sch-target' });
  const drawTarget = () => target.replaceChildren(targetField(app, copy) ?? '');
  drawTarget();
  const actions = ACTIONS.map(([value, label]) => [value, t(label)]);
  const action = sel(copy.action, actions, (value) => {
    copy.action = value;
    copy.target = '';
    drawTarget();
  });

  const time = h('input', { type: 'time', step: 1, value: copy.time });
  time.addEventListener('change', () => (copy.time = withSeconds(time.value)));
  const dateInput = (key) => {
    const input = h('input', { type: 'date', value: copy[key] ?? '' });
    input.addEventListener('change', () => (copy[key] = input.value));
    return input;
  };

  const days = field(t('Days'), dayButtons(copy));
  days.hidden = copy.repeat !== 'weekly';
  const repeats = REPEATS.map(([value, label]) => [value, t(label)]);
  const repeat = sel(copy.repeat, repeats, (value) => {
    copy.repeat = value;
    days.hidden = value !== 'weekly';
  });
  const modes = MODES.map(([value, label]) => [value, t(label)]);
  const textArea = (key, placeholder) => {
    const area = h('textarea', { rows: 2, placeholder, value: copy[key] ?? '' });
    area.addEventListener('input', () => (copy[key] = area.value));
    return area;
  };

  const body = h(
    'div',
    { class: 'col sch-editor' },
    grid2(
      field(
        t('Event name'),
        textInput(copy.name, set('name'), { placeholder: t('e.g. Morning Glory Show') }),
      ),
      field(t('Action'), action),
    ),
    target,
    grid3(
      field(t('Start time'), time),
      field(t('Starts on'), dateInput('startDate')),
      field(t('Ends on'), dateInput('endDate'), t('Leave empty to repeat forever')),
    ),
    grid3(
      field(t('Repeat'), repeat),
      field(
        t('Block length (min)'),
        numberInput(copy.durationMin, setLength, { min: 0, max: 1440, step: 1 }),
        t('Used for the calendar, guide and recovery'),
      ),
      field(t('How it starts'), sel(copy.mode, modes, set('mode'))),
    ),
    days,
    h(
      'div',
      { class: 'grid2 sch-flags' },
      sw(copy.enabled, set('enabled'), t('Enabled')),
      sw(copy.resume, set('resume'), t('Resume by the clock after a power cut')),
      sw(copy.recordShow, set('recordShow'), t('Record this show (Recorder)')),
      sw(copy.showInGuide, set('showInGuide'), t('Show in the program guide')),
    ),
    grid2(
      field(
        t('Presenter / host'),
        textInput(copy.host, set('host'), { placeholder: t('e.g. Alex & Sam') }),
      ),
      field(t('Colour'), colorPick(copy.color, COLORS, set('color'))),
    ),
    field(
      t('Program guide description'),
      textArea('description', t('What listeners can expect — shown on the guide and your website')),
    ),
    field(t('Notes for presenter'), textArea('notes')),
  );

  async function save() {
    if (!copy.name.trim()) {
      toast(t('Give the event a name'), 'warn');
      return false;
    }
    if (copy.repeat === 'weekly' && !copy.days.length) {
      toast(t('Pick at least one day'), 'warn');
      return false;
    }
    const stored = await api.do('schedule:upsert', copy, t('Schedule saved'));
    if (stored === undefined) return false;
    onDone();
    return true;
  }

  async function remove() {
    const text = t('Delete "{x}"? A backup of your schedule is kept automatically each day.', {
      x: copy.name,
    });
    if (!(await confirmBox(t('Delete event'), text, t('Delete')))) return false;
    await api.do('schedule:remove', { id: copy.id });
    onDone();
    return true;
  }

  const existing = Boolean(event?.id);
  modal({
    title: existing ? t('Edit event') : t('New scheduled event'),
    wide: true,
    body,
    actions: [
      existing && { label: t('Delete'), kind: 'danger', onClick: remove },
      cancelAction(),
      { label: existing ? t('Save') : t('Create event'), kind: 'primary', onClick: save },
    ].filter(Boolean),
  });
}
