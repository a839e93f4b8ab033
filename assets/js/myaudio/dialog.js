// The header button and the dialog of My audio. Both repaint from `myAudio` after every change.
import { t } from '../i18n.js';
import { CAN_STUDIO_CUE, INSECURE, myAudio } from '../myaudio.js';
import { $, button, choices, classes, field, fill, h, icon, modal, sel, sw, toast } from '../ui.js';

const ERROR_TOAST_MS = 7000;
/** What the studio's sound card and this one add to the buffered delay the player reports. */
const PLAYOUT_MS = 30;
/** About −1 dBFS on the square-root scale of the bar. */
const HOT_PERCENT = 94;

let headerButton = null;

/** The button for the header: it opens the dialog and shows listening, mic and ON AIR. */
export function myAudioButton() {
  if (headerButton) return headerButton;
  const label = h('span', { class: 'lbl' });
  headerButton = h(
    'button',
    {
      type: 'button',
      class: 'myaudio-btn',
      title: t('My audio — headphones, listening and microphone on this computer'),
      'aria-label': t('My audio'),
      onclick: () => openMyAudio(),
    },
    icon('ear'),
    label,
  );
  const paint = () => {
    const { listening, mic } = myAudio;
    const air = Boolean(mic.tally?.solvane);
    headerButton.className = classes(
      'myaudio-btn',
      listening && 'listen',
      mic.on && 'mic',
      air && 'air',
    );
    let text = t('My audio');
    if (air) text = t('MIC ON AIR');
    else if (mic.on && !mic.tally) text = t('Connecting to the studio…');
    else if (mic.on) text = t('Mic ready');
    else if (listening) text = t('Listening');
    label.textContent = text;
  };
  myAudio.on(paint);
  paint();
  return headerButton;
}

/** Runs a switch of the dialog; its failure is shown for longer than a toast usually stays. */
const attempt = (action) => async () => {
  try {
    await action();
  } catch ({ message }) {
    toast(message, 'error', ERROR_TOAST_MS);
  }
};

export function openMyAudio() {
  const body = h('div', { class: 'col myaudio' });
  let devices = null;
  const paint = () => fill(body, content(devices));
  const unsubscribe = myAudio.on(paint);
  let frame = requestAnimationFrame(function follow() {
    showLevels(body);
    frame = requestAnimationFrame(follow);
  });
  modal({
    title: t('My audio'),
    body,
    wide: true,
    onClose: () => {
      unsubscribe();
      cancelAnimationFrame(frame);
    },
  });
  paint();
  myAudio
    .devices()
    .then((listed) => {
      devices = listed;
      if (body.isConnected) paint();
    })
    .catch(() => {});
}

/** The level bar and the delay move every frame without a repaint. */
function showLevels(body) {
  const meter = $('.tb-meter', body);
  const level = Math.min(100, Math.sqrt(myAudio.mic.pk) * 100);
  if (meter) {
    meter.firstChild.style.width = `${level}%`;
    meter.classList.toggle('hot', level > HOT_PERCENT);
  }
  const delay = $('.ma-delay', body);
  if (delay) delay.textContent = t('Delay {n} ms', { n: myAudio.monInfo.ms + PLAYOUT_MS });
}

function content(devices) {
  const secure = myAudio.secure;
  const right = [headphonesSection(devices)];
  if (myAudio.role !== 'dj') right.push(prelistenSection());
  return [
    !secure && h('div', { class: 'banner warn' }, icon('mic'), h('span', null, t(INSECURE))),
    h(
      'div',
      { class: 'ma-grid' },
      h('div', { class: 'col' }, micSection(devices, secure), listenSection(secure)),
      h('div', { class: 'col' }, right),
    ),
  ];
}

function section(iconName, title, extraClass, ...children) {
  return h(
    'section',
    { class: classes('card ma-sec', extraClass) },
    h('h3', null, icon(iconName), title),
    children,
  );
}

const note = (text) => h('p', { class: 'ma-note' }, text);

function slider(label, key) {
  const input = h('input', {
    type: 'range',
    min: 0,
    max: 1,
    step: 0.01,
    value: String(myAudio.c[key]),
    'aria-label': key,
  });
  input.addEventListener('input', () => myAudio.vol(key, input.valueAsNumber));
  return field(label, input);
}

/** A chooser whose devices are still being listed shows the stored choice as loading. */
function deviceField(label, value, listed, onChange, hint) {
  const options = listed ?? [[value, t('Loading…')]];
  return field(label, sel(value, options, onChange, { disabled: !listed }), hint);
}

function micSection(devices, secure) {
  const { c, mic } = myAudio;
  const chooseMic = async (id) => {
    myAudio.set({ mic: id });
    try {
      await myAudio.micRestart();
    } catch ({ message }) {
      toast(message, 'error');
    }
  };
  const connect = mic.on
    ? button(t('Disconnect my mic'), () => myAudio.micStop(), { kind: 'on ma-on', icon: 'stop' })
    : button(
        t('Connect my mic to the studio'),
        attempt(() => myAudio.micStart()),
        {
          kind: 'primary',
          icon: 'mic',
          disabled: !secure,
        },
      );
  const echo = (on) => {
    myAudio.set({ ec: on }, true);
    myAudio.micRestart().catch(() => {});
  };
  return section(
    'mic',
    t('My microphone'),
    'mic',
    note(
      t(
        'Your mic becomes its own channel on the studio mixer, with the same voice processing as the studio mics. It starts off air.',
      ),
    ),
    deviceField(t('Microphone'), c.mic, devices?.ins, chooseMic),
    h('div', { class: 'row ma-connect' }, connect, h('div', { class: 'tb-meter grow' }, h('i'))),
    mic.on && tallyState(mic),
    mic.on && mic.selfAir && mic.tally && airButton(mic.tally),
    sw(c.self, (on) => myAudio.vol('self', on), t('Hear myself in the headphones')),
    slider(t('My voice level'), 'selfVol'),
    sw(c.ec, echo, t('Echo cancellation (only if you use speakers)')),
  );
}

function tallyState({ tally, name, selfAir }) {
  if (!tally) return h('div', { class: 'ma-tally wait' }, t('Connecting to the studio…'));
  if (tally.solvane) {
    return h('div', { class: 'ma-tally air' }, icon('live'), h('b', null, t('ON AIR')), name);
  }
  const hint = selfAir
    ? t('{x} on the studio mixer. Press MIC ON AIR when you speak.', { x: name })
    : t('{x} on the studio mixer. The studio opens your channel.', { x: name });
  return h(
    'div',
    { class: 'ma-tally ready' },
    icon('mic'),
    h('b', null, t('Connected — off air')),
    h('span', null, hint),
  );
}

function airButton(tally) {
  const open = Boolean(tally.open);
  return h(
    'button',
    { type: 'button', class: classes('ma-air', open && 'on'), onclick: () => myAudio.air(!open) },
    icon('mic'),
    open ? t('MIC OFF') : t('MIC ON AIR'),
  );
}

function listenSection(secure) {
  const { listening, mic } = myAudio;
  const toggle = listening
    ? button(
        t('Stop listening'),
        attempt(() => myAudio.listen(false)),
        {
          kind: 'on ma-on',
          icon: 'stop',
        },
      )
    : button(
        t('Listen to the studio'),
        attempt(() => myAudio.listen(true)),
        {
          kind: 'primary',
          icon: 'play',
          disabled: !secure,
        },
      );
  return section(
    'live',
    t('Listen to the studio'),
    null,
    note(
      mic.on
        ? t(
            'While your mic is connected you hear the programme without your own voice, and your own voice directly with no delay.',
          )
        : t('The live programme, about a tenth of a second behind the studio.'),
    ),
    h('div', { class: 'row' }, toggle, listening && h('span', { class: 'ma-delay num' })),
    slider(t('Volume'), 'monVol'),
  );
}

function headphonesSection(devices) {
  return section(
    'ear',
    t('Headphones on this computer'),
    null,
    deviceField(
      t('Play my audio on'),
      myAudio.c.out,
      devices?.outs,
      (id) => myAudio.setOut(id),
      t(
        'Use headphones when your mic is connected: speakers would send the studio sound back into your mic.',
      ),
    ),
  );
}

function prelistenSection() {
  // Not a label: a click on its text would press the first choice.
  const where = CAN_STUDIO_CUE.includes(myAudio.role)
    ? h(
        'div',
        { class: 'f' },
        h('span', null, t('Pre-listen plays on')),
        choices(
          myAudio.c.cueWhere,
          [
            ['here', t('This computer')],
            ['studio', t('Studio headphones')],
          ],
          (choice) => {
            myAudio.cueStop();
            myAudio.set({ cueWhere: choice });
          },
          { label: t('Pre-listen plays on') },
        ),
      )
    : note(
        t(
          'The 🎧 buttons play the track here, on this computer. Nothing goes to the studio or on air.',
        ),
      );
  return section('ear', t('Pre-listen'), null, where, slider(t('Pre-listen volume'), 'cueVol'));
}
