// The settings cards that keep the studio running and recoverable: 24/7 operation with the dead-air
// detector, configuration profiles, backups, and what the studio runs on.
import { api, shell } from '../../api.js';
import { saveText } from '../../app/export-csv.js';
import { t } from '../../i18n.js';
import {
  button,
  card,
  confirmBox,
  field,
  grid2,
  h,
  icon,
  numberInput,
  promptBox,
  sel,
  sw,
  textInput,
  toast,
  wholeInput,
} from '../../ui.js';

const SILENCE_DEFAULTS = { enabled: true, thresholdDb: -45, seconds: 20, action: 'autodj' };
const BACKUPS_SHOWN = 40;
const KIB = 1024;

const lead = (text) => h('p', { class: 'small muted' }, text);
const when = (time) => (time ? new Date(time).toLocaleString() : '');

export function operationCard({ app }) {
  const work = { ...SILENCE_DEFAULTS, ...app.state.settings.silence };
  const set = (key) => async (value) => {
    work[key] = value;
    const stored = await api.do('settings:safety', { silence: { ...work } }, t('Saved'));
    if (stored?.silence) app.state.settings.silence = stored.silence;
  };
  return card(
    [icon('live'), t('24/7 operation')],
    lead(
      t(
        'Solvane restarts itself within seconds if it ever crashes or is ended by mistake, keeps the computer from sleeping, and asks for the admin PIN before closing while on air.',
      ),
    ),
    shell.answers && autostartSwitch(),
    sw(work.enabled, set('enabled'), t('Dead-air detector')),
    grid2(
      field(
        t('Silence below (dB)'),
        numberInput(work.thresholdDb, set('thresholdDb'), { min: -70, max: -20, step: 1 }),
      ),
      field(
        t('For longer than (s)'),
        wholeInput(work.seconds, set('seconds'), { min: 5, max: 600 }),
      ),
    ),
    field(
      t('Then'),
      sel(
        work.action,
        [
          ['autodj', t('Play the next item / Auto-DJ')],
          ['alarm', t('Only raise the alarm')],
        ],
        set('action'),
      ),
    ),
  );
}

/** The switch shows what the shell last said, and goes back when the shell could not change it. */
function autostartSwitch() {
  const control = sw(
    false,
    async (on) => {
      if ((await shell.call('setAutostart', { on })) !== true) {
        box.checked = !on;
        return;
      }
      toast(on ? t('Solvane will start with Windows') : t('Autostart off'), 'ok');
    },
    t('Start Kestrava Solvane automatically when Windows starts'),
  );
  const box = control.querySelector('input');
  shell.call('getAutostart').then((on) => (box.checked = on === true));
  return control;
}

export function profilesCard({ render }, profiles) {
  const save = async () => {
    const name = await promptBox(t('Save profile'), t('Profile name'), t('Morning show'));
    if (!name?.trim()) return;
    if ((await api.do('profiles:save', { name }, t('Profile saved'))) !== undefined) render();
  };
  const picker = h('input', { type: 'file', accept: '.json,application/json', hidden: true });
  picker.addEventListener('change', async () => {
    const [file] = picker.files;
    picker.value = '';
    if (file && (await importProfile(file))) render();
  });
  const load = async (name) => {
    const sure = await confirmBox(
      t('Load profile'),
      t('Switch the studio to “{x}”? Your current set-up is backed up first.', { x: name }),
      t('Load'),
      'primary',
    );
    // Loading changes the settings that the other cards hold copies of.
    if (sure && (await api.do('profiles:load', { name }, t('Profile loaded')))) render();
  };
  const line = ({ name, saved }) =>
    h(
      'div',
      { class: 'listrow' },
      h(
        'div',
        { class: 'grow col tight' },
        h('b', { class: 'ell' }, String(name ?? '')),
        h('span', { class: 'num tiny dim' }, when(saved)),
      ),
      button(t('Load'), () => load(name), { kind: 'sm' }),
      button(t('Export'), () => exportProfile(String(name ?? '')), { kind: 'ghost sm' }),
    );
  return card(
    t('Configuration profiles'),
    lead(
      t(
        'Save the whole studio set-up — mic channels, sound processing, mixer, outputs, transitions and Auto-DJ — and switch between set-ups (e.g. “Morning show”, “Sunday service”, “Podcast”). A backup is taken before every switch.',
      ),
    ),
    h(
      'div',
      { class: 'row wrap' },
      button(t('Save current set-up'), save, { kind: 'primary sm', icon: 'save' }),
      button(t('Import profile file'), () => picker.click(), { kind: 'sm', icon: 'download' }),
      picker,
    ),
    profiles.length > 0 && h('div', { class: 'listbox' }, profiles.map(line)),
  );
}

/** A profile file is the stored profile as JSON; it keeps its own name unless it has none. */
async function importProfile(file) {
  let profile;
  try {
    profile = JSON.parse(await file.text());
  } catch {
    toast(t('Not a Solvane profile file'), 'error');
    return false;
  }
  const own = typeof profile?.name === 'string' && profile.name.trim() ? profile.name : '';
  const name = own || file.name.replace(/\.json$/i, '');
  return (await api.do('profiles:import', { profile, name }, t('Profile imported'))) !== undefined;
}

async function exportProfile(name) {
  const profile = await api.call('profiles:export', { name }).catch(() => null);
  if (!profile) {
    toast(t('Export failed'), 'error');
    return;
  }
  await saveText(`${name}.json`, JSON.stringify(profile, null, 2), 'application/json');
}

/** "2024-06-01T10-30-00_manual" reads "2024-06-01 10:30 · manual". */
function backupName(id) {
  const readable = String(id).replace('_', ' · ');
  return readable.replace(/T(\d\d)-(\d\d)-\d\d(?= · |$)/, ' $1:$2');
}

export function backupsCard({ app, render }, backups) {
  const create = async () => {
    if ((await api.do('backup:create', {}, t('Backup created'))) !== undefined) render();
  };
  const restore = async (id) => {
    if (!(await app.requireAdmin())) return;
    const sure = await confirmBox(
      t('Restore backup'),
      t('Restore {x}? Your current data is backed up first.', { x: id }),
      t('Restore'),
      'primary',
    );
    if (sure) await api.do('backup:restore', { id });
  };
  const line = ({ id, size }) =>
    h(
      'div',
      { class: 'listrow' },
      h('span', { class: 'grow ell num' }, backupName(id)),
      h('span', { class: 'num small dim' }, `${Math.round((Number(size) || 0) / KIB)} KB`),
      button(t('Restore'), () => restore(id), { kind: 'ghost sm' }),
    );
  return card(
    t('Backups'),
    lead(
      t(
        'A full snapshot of your library, IDs, playlists, schedule, carts, settings and encrypted keys is taken every day automatically. Restoring first saves your current state, so nothing is ever lost.',
      ),
    ),
    h(
      'div',
      { class: 'row wrap' },
      button(t('Back up now'), create, { kind: 'primary sm', icon: 'save' }),
      shell.answers &&
        button(t('Open backup folder'), () => shell.call('openBackupFolder'), {
          kind: 'sm',
          icon: 'folder',
        }),
    ),
    backups.length > 0 &&
      h('div', { class: 'listbox backups' }, backups.slice(0, BACKUPS_SHOWN).map(line)),
  );
}

export function systemCard({ app, render }) {
  const { state } = app;
  const ffmpeg = state.ffmpegVersion || state.ffmpeg;
  const location = textInput(state.settings.ffmpegPath ?? '', null, {
    placeholder: state.ffmpeg ?? '',
    'aria-label': t('FFmpeg location (optional)'),
  });
  const browse = async () => {
    const path = await shell.call('pickFfmpeg');
    if (path) location.value = path;
  };
  // The studio takes up the program found there: the card shows its version once read again.
  const save = async () => {
    const ffmpegPath = location.value;
    if ((await api.do('settings:save', { ffmpegPath }, t('Saved'))) === undefined) return;
    state.settings.ffmpegPath = ffmpegPath;
    render();
  };
  const port = state.ports?.control;
  const addresses = (state.addresses ?? []).map((address) => `${address}:${port}`).join(', ');
  return card(
    t('System'),
    h('p', null, 'Kestrava Solvane ', h('b', null, String(state.version ?? ''))),
    h(
      'p',
      { class: 'small' },
      'FFmpeg: ',
      ffmpeg
        ? h('span', { class: 'muted selectable' }, String(ffmpeg))
        : h('b', { class: 'fault' }, t('not found — streaming unavailable')),
    ),
    field(
      t('FFmpeg location (optional)'),
      h(
        'div',
        { class: 'row' },
        location,
        shell.answers && button(t('Browse…'), browse, { kind: 'sm' }),
        button(t('Save'), save, { kind: 'sm' }),
      ),
    ),
    h(
      'p',
      { class: 'small' },
      `${t('Data folder')}: `,
      h('span', { class: 'mono selectable' }, String(state.dataDir ?? '')),
    ),
    h(
      'p',
      { class: 'small' },
      `${t('Studio address for other computers')}: `,
      h('b', { class: 'selectable' }, addresses),
    ),
    h(
      'p',
      { class: 'small muted' },
      t('Keyboard: Space = play next · Esc Esc = stop · F1–F12 = carts · Ctrl+1…9 = mic on/off'),
    ),
  );
}
