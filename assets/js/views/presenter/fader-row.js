// The presenter's fader row: music, jingles and one big column per mixer strip.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { phoneLineIndex } from '../../app/strip-status.js';
import {
  Meter,
  SILENCE_DB,
  classes,
  confirmBox,
  fader,
  h,
  holdable,
  icon,
  setOn,
  setText,
  toast,
} from '../../ui.js';

const stripKey = (strips) =>
  strips.map(({ id, name, role }) => [id, name, role].join('|')).join('|');

function onAirLabel(strip) {
  if (strip.role === 'phone') return strip.live ? t('CALLER ON AIR') : t('TAKE TO AIR');
  if (strip.live) return t('ON AIR');
  return strip.role === 'mic' ? t('MIC OFF') : t('OFF AIR');
}

const stripClasses = (strip) =>
  classes(
    'p-strip',
    strip.live && 'live',
    strip.pfl && 'screening',
    strip.talkback && 'talkback',
    strip.role === 'phone' && 'phone',
    strip.input?.startsWith('dj:') && 'djstrip',
  );

function busColumn(label, value, onChange, hint) {
  const column = h('div', { class: 'p-strip p-bus' }, h('div', { class: 'p-name' }, label));
  const control = fader(value, onChange, label, { big: true });
  const meterBox = h('div', { class: 'p-meter' });
  column.append(
    h('div', { class: 'p-fz' }, control, meterBox),
    hint && h('div', { class: 'p-hint' }, hint),
  );
  return { column, control, meter: new Meter(meterBox) };
}

/**
 * Gives { root, render, frame }: `render` rebuilds the columns when the strips changed and otherwise
 * moves their faders and buttons; `frame` draws the meters.
 */
export function faderRow(app) {
  const root = h('div', { class: 'p-faders', role: 'group', 'aria-label': t('Faders') });
  let key = null;
  let music;
  let jingles;
  let columns = new Map();

  const current = (id) => app.s.strips?.find((strip) => strip.id === id);

  async function toggleAir(id) {
    const strip = current(id);
    if (!strip) return;
    if (strip.role === 'phone' && !strip.live) {
      const ok = await confirmBox(
        t('Caller on air'),
        t('Put the caller on air now?'),
        t('Take to air'),
        'go',
      );
      if (!ok) return;
    }
    api.do('strip:solvane', { id, on: !strip.live });
  }

  async function hangUp(id) {
    const strip = current(id);
    if (!strip) return;
    const line = phoneLineIndex(strip);
    const state = line === null ? null : app.s.phones?.lines?.[line]?.state;
    if (state && state !== 'idle') {
      if ((await api.do('phone:act', { line, act: 'hangup' })) !== undefined)
        toast(t('Call ended'), 'ok');
    } else {
      const patch = { live: false, pfl: false };
      if ((await api.do('strip:set', { id, patch })) !== undefined)
        toast(t('Caller off air'), 'ok');
    }
  }

  function extras(strip, talksToCallers) {
    const { id } = strip;
    if (strip.role === 'phone') {
      const screen = h(
        'button',
        {
          type: 'button',
          class: 'btn p-x',
          onclick: () => api.do('strip:set', { id, patch: { pfl: !current(id)?.pfl } }),
        },
        icon('ear'),
        t('SCREEN'),
      );
      const hang = h(
        'button',
        { type: 'button', class: 'btn danger p-x', onclick: () => hangUp(id) },
        t('HANG UP'),
      );
      return { buttons: [screen, hang], screen };
    }
    if (strip.role === 'mic' && talksToCallers) {
      const talk = h(
        'button',
        { type: 'button', class: 'btn p-x p-talk' },
        icon('phone'),
        t('TALK TO CALLER'),
      );
      holdable(talk, (on) => api.quiet('strip:set', { id, patch: { talkback: on } }));
      return { buttons: [talk] };
    }
    return { buttons: [] };
  }

  function stripColumn(strip, talksToCallers) {
    const { id } = strip;
    const dot = h('i', { class: 'p-voice' });
    const name = h(
      'div',
      { class: 'p-name ell' },
      strip.role === 'phone' && icon('phone'),
      strip.input?.startsWith('dj:') && icon('disc'),
      h('span', null, strip.name),
    );
    const control = fader(
      strip.fader,
      (value) => api.quiet('strip:set', { id, patch: { fader: value } }),
      strip.name,
      {
        big: true,
      },
    );
    const meterBox = h('div', { class: 'p-meter' });
    const air = h('button', { type: 'button', class: 'psolvane', onclick: () => toggleAir(id) });
    const mute = h(
      'button',
      {
        type: 'button',
        class: 'btn p-mute',
        onclick: () => api.do('strip:set', { id, patch: { mute: !current(id)?.mute } }),
      },
      t('MUTE'),
    );
    const extra = extras(strip, talksToCallers);
    const column = h(
      'div',
      { class: stripClasses(strip) },
      h('div', { class: 'p-top' }, dot, name),
      app.djLine(strip),
      app.phoneLine(strip),
      app.micLine(strip),
      h('div', { class: 'p-fz' }, control, meterBox),
      air,
      extra.buttons,
      mute,
    );
    return { column, control, meter: new Meter(meterBox), air, mute, dot, screen: extra.screen };
  }

  function build() {
    const { mix = {}, strips = [] } = app.s;
    music = busColumn(
      t('MUSIC'),
      mix.music,
      (value) => api.quiet('mix:set', { music: value }),
      t('Ride it while you talk'),
    );
    jingles = busColumn(t('JINGLES'), mix.carts, (value) => api.quiet('mix:set', { carts: value }));
    const talksToCallers = strips.some(({ role }) => role === 'phone' || role === 'remote');
    columns = new Map(strips.map((strip) => [strip.id, stripColumn(strip, talksToCallers)]));
    root.replaceChildren(
      music.column,
      jingles.column,
      ...[...columns.values()].map(({ column }) => column),
    );
  }

  function render() {
    const { mix = {}, strips = [] } = app.s;
    const newKey = stripKey(strips);
    if (newKey !== key) {
      key = newKey;
      build();
    } else {
      music.control.setValue(mix.music ?? 0);
      jingles.control.setValue(mix.carts ?? 0);
    }
    for (const strip of strips) {
      const parts = columns.get(strip.id);
      if (!parts) continue;
      parts.control.setValue(strip.fader ?? 0);
      setText(parts.air, onAirLabel(strip));
      setOn(parts.air, strip.live);
      if (parts.screen) setOn(parts.screen, strip.pfl);
      setOn(parts.mute, strip.mute);
      const wanted = stripClasses(strip);
      if (parts.column.className !== wanted) parts.column.className = wanted;
    }
  }

  function frame() {
    const m = app.meters?.m;
    music?.meter.draw(m?.music ?? SILENCE_DB);
    jingles?.meter.draw(m?.carts ?? SILENCE_DB);
    for (const [id, parts] of columns) {
      const level = app.stripMeter(id);
      parts.meter.draw(level?.pk ?? SILENCE_DB);
      parts.dot.classList.toggle('on', Boolean(level?.voice));
    }
  }

  return { root, render, frame };
}
