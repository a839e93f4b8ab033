// The outputs card of the devices screen: which card and pair carry the air, the headphones, the
// studio speakers and the phone mix-minus, and how monitoring behaves.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import {
  banner,
  boundedInput,
  card,
  choices,
  classes,
  field,
  grid3,
  h,
  note,
  sel,
  sw,
  tag,
  toast,
} from '../../ui.js';

const REDRAW_AFTER_OUTPUT_MS = 250;
const ERROR_PREFIX = 'ERROR';

/** The pair choices a device offers: none for a stereo device or one not listed. */
function pairOptions(outputs, name) {
  const device = outputs.find((each) => (name ? each.name === name : each.default));
  const channels = device?.channels ?? 2;
  if (channels <= 2) return [];
  const count = Math.max(1, Math.floor(channels / 2));
  return Array.from({ length: count }, (_, i) => [
    i,
    t('Outputs {a}-{b}', { a: 2 * i + 1, b: 2 * i + 2 }),
  ]);
}

/**
 * The text to toast for the answer of "devices:setOutputs": the first of the main, speakers, cue
 * and mix-minus outputs that failed, without its prefix, or null when all are well.
 */
function outputError(answer) {
  for (const key of ['main', 'speakers', 'cue', 'mixMinus']) {
    const text = String(answer?.[key] ?? '');
    if (text.startsWith(ERROR_PREFIX)) return text.replace(/^ERROR:\s*/, '');
  }
  return null;
}

const statusLine = (text) =>
  text
    ? h(
        'div',
        { class: classes('small', String(text).startsWith(ERROR_PREFIX) ? 'fault' : 'dim') },
        // The studio reports an unused output as "off"; device names pass through unchanged.
        t(String(text)),
      )
    : null;

export function outputsCard(app, lists, redraw) {
  const { s } = app;
  const stored = s.devices ?? {};
  const audio = s.audio ?? {};
  const monitor = s.mix?.monitor ?? {};
  const { outputs } = lists;
  const program = monitor.mainRole === 'program';

  const setOutput = async (key, value) => {
    const answer = await api.do('devices:setOutputs', { [key]: value });
    if (!answer) return;
    const error = outputError(answer);
    if (error) toast(error, 'error');
    else toast(t('Outputs updated'), 'ok');
    redraw(REDRAW_AFTER_OUTPUT_MS);
  };
  const setMonitor = (key, value) => api.do('mix:set', { monitor: { [key]: value } });
  const monitorSwitch = (key, label) => sw(monitor[key], (v) => setMonitor(key, v), label);
  const monitorDb = (key, fallback, min, max) =>
    boundedInput(monitor[key] ?? fallback, (v) => setMonitor(key, v), { step: 1, min, max });

  const picker = (key, firstLabel) => {
    const names = [['', firstLabel], ...outputs.map(({ name }) => [name, name])];
    const value = stored[key] ?? '';
    const pairs = pairOptions(outputs, value);
    return h(
      'div',
      { class: 'row wrap' },
      sel(value, names, (name) => setOutput(key, name), { 'aria-label': firstLabel }),
      pairs.length > 0 &&
        sel(stored[`${key}Pair`] ?? 0, pairs, (pair) => setOutput(`${key}Pair`, Number(pair)), {
          'aria-label': t('Output pair'),
        }),
    );
  };
  const outRow = (kind, tagText, title, ...rest) =>
    h(
      'div',
      { class: classes('outrow', kind) },
      h(
        'div',
        { class: 'row' },
        tag(kind === 'air' ? 'onair' : kind, tagText),
        h('b', null, title),
      ),
      rest,
    );

  const clock = h(
    'div',
    { class: 'small' },
    `${t('Engine clock')}: `,
    audio.main || '—',
    audio.main_ok === false &&
      h('span', { class: 'warning' }, ` · ${t('streams keep running on the internal clock')}`),
  );
  const role = (mainRole) => async () => {
    await api.do('mix:set', { monitor: { mainRole } });
    redraw();
  };
  const carries = choices(
    program ? 'program' : 'monitor',
    [
      ['monitor', t('Studio monitor')],
      ['program', t('Transmitter / console feed')],
    ],
    (mainRole) => role(mainRole)(),
    { label: t('This output carries') },
  );
  const main = outRow(
    program ? 'air' : 'mon',
    program ? t('ON AIR') : t('MONITOR'),
    t('Main output'),
    picker('main', t('System default')),
    field(t('This output carries'), carries),
    note(
      program
        ? t(
            'Clean on-air program for an FM transmitter, audio processor, STL or mixing console. Pre-listen, PFL and monitor dimming never reach this output.',
          )
        : t(
            'For studio speakers or headphones. Pre-listen plays here only if no headphones output is chosen below.',
          ),
    ),
  );
  const cue = outRow(
    'cue',
    t('HEADPHONES'),
    t('Headphones / pre-listen output'),
    picker('cue', t('Not used')),
    statusLine(audio.cue),
    audio.cue_ok === false &&
      program &&
      banner(
        'warn',
        'ear',
        t(
          'Choose a headphones output, otherwise pre-listen is silent. It is never sent to the transmitter.',
        ),
      ),
    note(
      t(
        'Tip: on a 4-output card (e.g. UMC404HD) pick the same card with outputs 3-4 for headphones and 1-2 for the transmitter.',
      ),
    ),
    grid3(
      field(t('Pre-listen level (dB)'), monitorDb('cueLevel', 0, -30, 12)),
      field(t('Program under pre-listen (dB)'), monitorDb('cueProgramDb', -12, -90, 0)),
      field(t('Split'), monitorSwitch('cueSplit', t('Left ear pre-listen, right ear program'))),
    ),
  );
  const speakers = outRow(
    'spk',
    t('SPEAKERS'),
    t('Studio speakers (muted while mics are on air)'),
    picker('speakers', t('Not used')),
    statusLine(audio.speakers),
    monitorSwitch(
      'dimSpeakersOnMic',
      t('Mute studio speakers when a mic is on air (stops feedback)'),
    ),
    !program && monitorSwitch('dimMainOnMic', t('Also mute the main monitor when a mic is on air')),
  );
  const phone = outRow(
    'ph',
    t('PHONE'),
    t('Mix-minus to phone / hybrid'),
    picker('mixMinus', t('Not used')),
    statusLine(audio.mm),
    note(
      t(
        'What the caller hears: the host, guests and music — never their own voice. Connect this output to the phone (Bluetooth headset output, phone interface or telephone hybrid). The caller’s voice comes in on a mixer channel set to “Phone (caller)”.',
      ),
    ),
  );
  return card(null, clock, main, cue, speakers, phone);
}
