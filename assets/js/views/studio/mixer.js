// The mixer row: the player and cart buses, one strip per input, the talk-over tools, and the
// master with its loudness and gain-reduction read-outs. The row is rebuilt only when the set of
// strips changes; snapshots move faders and light buttons, meter frames draw the meters.
import { api, openWindow, shell } from '../../api.js';
import { t } from '../../i18n.js';
import {
  Meter,
  SILENCE_DB,
  button,
  caption,
  choices,
  classes,
  confirmBox,
  cut,
  fader,
  h,
  holdable,
  icon,
  promptBox,
  sel,
  setOn,
  setText,
  setWidth,
  toast,
} from '../../ui.js';
import { offerPresets, presetNames } from '../soundlab/presets.js';

const NAME_LENGTH = 20;
const COMPRESSING_DB = 1.5;
const DIP_SHOWN_DB = -0.5;
const LOUDNESS_FLOOR = -60;
const HOT_LUFS = -12;
const OVER_LUFS = -8;
const AGC_PERCENT_PER_DB = 6;
const LIMITER_PERCENT_PER_DB = 8;

const ROLE_KEYS = { line: 'LINE', remote: 'REMOTE', phone: 'CALLER' };
const BUSES = [
  { name: 'PLAYER', sub: 'Decks A/B', level: 'music', mute: 'musicMute', cell: 'AUTO-DUCK' },
  { name: 'CARTS', sub: 'Jingles', level: 'carts', mute: 'cartsMute', cell: 'CART BUS' },
];

const loudness = (lufs) => (lufs > LOUDNESS_FLOOR ? lufs.toFixed(1) : '—');

async function changeMix(patch) {
  try {
    await api.call('mix:set', patch);
  } catch ({ message }) {
    toast(message, 'error');
  }
}

async function patchStrip(id, patch) {
  try {
    await api.call('strip:set', { id, patch });
  } catch ({ message }) {
    toast(message, 'error');
  }
}

/** The master's caption under its meters, broken only between its parts ("Master", "on air"). */
function masterLabel() {
  const parts = t('Master · on air').split(' · ');
  const shown = parts.map((part, i) => h('span', null, i < parts.length - 1 ? `${part} ·` : part));
  return h('div', { class: 'mlabel' }, ...shown.flatMap((span, i) => (i ? [' ', span] : [span])));
}

function sbtn(kind, text, title, onclick) {
  return h(
    'button',
    { type: 'button', class: `sbtn ${kind}`, title, 'aria-pressed': 'false', onclick },
    text,
  );
}

export function mixerRow(app, root) {
  const draws = [];
  let layoutKey = null;
  let parts = null;

  const stripOf = (id) => app.s.strips?.find((strip) => strip.id === id);

  function layoutOf() {
    const strips = app.s.strips ?? [];
    return JSON.stringify([
      strips.map(({ id, name, role, preset, input }) => [id, name, role, preset, input]),
      app.s.masterPreset,
    ]);
  }

  function busStrip(bus) {
    const meterBox = h('div', { class: 'meter' });
    const meter = new Meter(meterBox);
    const level = fader(
      app.s.mix?.[bus.level],
      (db) => changeMix({ [bus.level]: db }),
      t(bus.name),
    );
    const mute = sbtn('mute', t('MUTE'), t('MUTE'), () =>
      changeMix({ [bus.mute]: !app.s.mix?.[bus.mute] }),
    );
    draws.push(() => meter.draw(app.meters?.m?.[bus.level]));
    const element = h(
      'div',
      { class: 'strip bus' },
      h('div', { class: 'sdots' }),
      h('div', { class: 'sname' }, t(bus.name)),
      h('div', { class: 'ssub dim' }, t(bus.sub)),
      h('div', { class: 'sbody' }, meterBox, level),
      h('div', { class: 'scell' }, t(bus.cell)),
      mute,
    );
    return {
      element,
      paint: (mix) => (level.setValue(mix[bus.level]), setOn(mute, mix[bus.mute])),
    };
  }

  function statusLine(strip) {
    return app.phoneLine(strip) ?? app.micLine(strip) ?? app.djLine(strip);
  }

  function inputStrip({ id, name, role, preset, input }) {
    const phone = role === 'phone';
    const meterBox = h('div', { class: 'meter' });
    const meter = new Meter(meterBox);
    const compressing = h('span', { class: 'sdot gr', title: t('Compressor working') });
    const voice = h('span', { class: 'sdot vox', title: t('Voice detected') });
    const level = fader(stripOf(id)?.fader, (db) => patchStrip(id, { fader: db }), name);
    const onAir = sbtn(
      'wide solvane',
      '',
      phone ? t('Put the caller on air / take them off') : t('Open/close this microphone on air'),
      async () => {
        const live = Boolean(stripOf(id)?.live);
        if (phone && !live) {
          const sure = await confirmBox(
            t('Caller on air'),
            t('Put the caller on air now?'),
            t('Take to air'),
            'go',
          );
          if (!sure) return;
        }
        await api.do('strip:solvane', { id, on: !live });
      },
    );
    const pfl = phone
      ? sbtn('pfl', icon('ear'), t('Screen the caller privately in the headphones'), null)
      : sbtn('pfl', t('PFL'), t('Pre-fade listen (cue)'), null);
    pfl.setAttribute('aria-label', phone ? t('Screen the caller') : t('PFL'));
    pfl.addEventListener('click', () => patchStrip(id, { pfl: !stripOf(id)?.pfl }));
    const mute = sbtn('mute', t('MUTE'), t('MUTE'), () =>
      patchStrip(id, { mute: !stripOf(id)?.mute }),
    );
    const rename = async () => {
      const typed = await promptBox(t('Rename input'), t('Name'), stripOf(id)?.name ?? name);
      if (typed?.trim()) await patchStrip(id, { name: cut(typed.trim(), NAME_LENGTH) });
    };
    const element = h(
      'div',
      {
        class: classes(
          'strip',
          role === 'remote' && 'remote',
          input.startsWith('dj:') && 'djstrip',
        ),
        'data-strip': id,
      },
      h('div', { class: 'sdots' }, compressing, voice),
      h(
        'div',
        { class: 'sname ell', title: t('Double-click to rename'), ondblclick: rename },
        name,
      ),
      h(
        'button',
        {
          type: 'button',
          class: 'spreset ell',
          // The whole name too, for a preset whose name the strip cuts short.
          title: `${preset || '—'} — ${t('Processing & routing')}`,
          onclick: () => {
            app.go('soundlab');
            app.views.soundlab?.select(id);
          },
        },
        preset || '—',
      ),
      statusLine({ id, name, role, preset, input }),
      h('div', { class: 'sbody' }, meterBox, level),
      onAir,
      h('div', { class: 'sbtns' }, pfl, mute),
    );
    draws.push(() => {
      const reading = app.stripMeter(id);
      meter.draw(reading?.pk ?? SILENCE_DB);
      compressing.classList.toggle('on', (reading?.gr ?? 0) > COMPRESSING_DB);
      voice.classList.toggle('on', Boolean(reading?.voice));
    });
    const paint = (strip) => {
      level.setValue(strip.fader);
      element.classList.toggle('live', Boolean(strip.live));
      element.classList.toggle('screening', phone && Boolean(strip.pfl));
      element.classList.toggle('talkback', Boolean(strip.talkback));
      setOn(onAir, strip.live);
      setText(onAir, strip.live ? t('ON AIR') : t(ROLE_KEYS[role] ?? 'MIC'));
      setOn(pfl, strip.pfl);
      setOn(mute, strip.mute);
    };
    return { element, paint, id };
  }

  function tools(strips) {
    const mode = choices(
      app.s.mix?.duck?.mode,
      [
        ['voice', t('Voice auto'), t('Music dips automatically while you speak')],
        ['mic', t('Mic open'), t('Music dips whenever a mic is ON AIR')],
        ['manual', t('Manual'), t('No automatic dip — ride the PLAYER fader yourself')],
      ],
      (chosen) => changeMix({ duck: { mode: chosen } }),
      { kind: 'seg vseg', label: t('Talk-over mode') },
    );
    const talk = holdable(
      h(
        'button',
        { type: 'button', class: 'talkbtn', title: t('Hold to dip the music') },
        t('HOLD TO TALK'),
      ),
      (on) => api.quiet('talkover:set', { on }),
    );
    const hasCallers = strips.some(({ role }) => role === 'phone' || role === 'remote');
    const talkBack =
      hasCallers &&
      holdable(
        h(
          'button',
          {
            type: 'button',
            class: 'talkbtn tb',
            title: t('Hold to talk to callers and remote reporters off air'),
          },
          t('TALK TO CALLER'),
        ),
        (on) => {
          for (const { id, role } of app.s.strips ?? []) {
            if (role === 'mic') api.quiet('strip:set', { id, patch: { talkback: on } });
          }
        },
      );
    const dip = h('div', { class: 'dip' });
    draws.push(() => {
      const duck = app.meters?.m?.duck ?? 0;
      setText(dip, duck < DIP_SHOWN_DB ? `${t('Music')} ${Math.round(duck)} dB` : '');
    });
    const presenter = shell.available
      ? button(t('Presenter screen'), () => shell.send('openPresenter'), {
          kind: 'sm ghost',
          icon: 'touch',
        })
      : h(
          'a',
          { class: 'btn sm ghost', href: '/presenter', target: '_blank', rel: 'noopener' },
          icon('touch'),
          t('Presenter screen'),
        );
    const element = h(
      'div',
      { class: 'tools' },
      caption(t('Talk-over')),
      mode,
      talk,
      talkBack,
      dip,
      h('span', { class: 'grow' }),
      button(t('Rundown'), () => openWindow('/rundown'), {
        kind: 'sm ghost',
        icon: 'external',
        title: t('Open the rundown on another screen'),
      }),
      presenter,
    );
    const paint = () => {
      mode.setValue(app.s.mix?.duck?.mode);
      setOn(talk, app.s.talkover);
    };
    return { element, paint };
  }

  function master() {
    const left = h('div', { class: 'meter' });
    const right = h('div', { class: 'meter' });
    const meters = [new Meter(left), new Meter(right)];
    const momentary = h('b', null, '—');
    const box = h('div', { class: 'lufs' }, momentary, h('span', null, t('LUFS momentary')));
    const shortTerm = h('b', null, '—');
    const agc = h('i');
    const limiter = h('i');
    const grBar = (label, bar) =>
      h('div', { class: 'grrow' }, h('span', null, label), h('span', { class: 'grbar' }, bar));
    const names = presetNames(app.state.presets, 'master');
    const presetSelect = sel(
      app.s.masterPreset,
      names,
      (preset) => api.do('master:set', { preset }, `${t('Sound')}: ${preset}`),
      { 'aria-label': t('Processing preset') },
    );
    const level = fader(
      app.s.mix?.master,
      (db) => api.quiet('mix:set', { master: db }),
      t('Master fader'),
    );
    draws.push(() => {
      const frame = app.meters?.m;
      meters.forEach((meter, i) => meter.draw(frame?.pk?.[i]));
      const m = frame?.m ?? LOUDNESS_FLOOR;
      setText(momentary, loudness(m));
      box.classList.toggle('hot', m > HOT_LUFS);
      box.classList.toggle('over', m > OVER_LUFS);
      setText(shortTerm, loudness(frame?.s ?? LOUDNESS_FLOOR));
      setWidth(agc, ((frame?.agc ?? 0) * AGC_PERCENT_PER_DB) / 100);
      setWidth(limiter, ((frame?.lim ?? 0) * LIMITER_PERCENT_PER_DB) / 100);
    });
    const element = h(
      'section',
      { class: 'master', 'aria-label': t('Master') },
      h(
        'div',
        { class: 'mmeters' },
        h('div', { class: 'pair' }, left, right),
        masterLabel(),
        h('div', { class: 'mlr dim' }, 'L R'),
      ),
      h(
        'div',
        { class: 'mread' },
        box,
        h('div', { class: 'short' }, t('Short-term'), ' ', shortTerm, ' LUFS'),
        grBar('AGC', agc),
        grBar(t('Limiter'), limiter),
        presetSelect,
      ),
      level,
    );
    const paint = () => {
      level.setValue(app.s.mix?.master);
      // Sound Lab may have saved an own preset since.
      offerPresets(presetSelect, app.state.presets, 'master');
      if (presetSelect.value !== app.s.masterPreset) presetSelect.value = app.s.masterPreset;
    };
    return { element, paint };
  }

  function build() {
    draws.length = 0;
    const strips = app.s.strips ?? [];
    const buses = BUSES.map(busStrip);
    const inputs = strips.map(inputStrip);
    const toolColumn = tools(strips);
    const masterSection = master();
    const addInput = h(
      'button',
      { type: 'button', class: 'strip addstrip', onclick: () => app.go('devices') },
      icon('plus'),
      t('Add input'),
    );
    root.replaceChildren(
      h(
        'div',
        { class: 'strips', role: 'group', 'aria-label': t('Mixer') },
        buses.map(({ element }) => element),
        inputs.map(({ element }) => element),
        addInput,
      ),
      toolColumn.element,
      masterSection.element,
    );
    parts = { buses, inputs, toolColumn, masterSection };
  }

  function render() {
    const key = layoutOf();
    if (key !== layoutKey) {
      layoutKey = key;
      build();
    }
    const mix = app.s.mix ?? {};
    for (const bus of parts.buses) bus.paint(mix);
    for (const input of parts.inputs) {
      const strip = stripOf(input.id);
      if (strip) input.paint(strip);
    }
    parts.toolColumn.paint();
    parts.masterSection.paint();
  }

  return { render, frame: () => draws.forEach((draw) => draw()) };
}
