// The pairing page: trades the six-digit code shown in the studio for a session.
import { LANGS, lang, loadLang, rememberLanguage, rememberedLanguage, t } from './js/i18n.js';
import { $, $$, h } from './js/ui/dom.js';

const CODE_DIGITS = 6;
const TABLET = /Mobi|Tablet|iPad|Android/.test(navigator.userAgent);
const HINT =
  'On the studio computer open Settings › Connected computers and press the button for this computer’s role, such as “{x}”. Type the 6-digit code shown there.';
/**
 * Inside the station program, its role: what it calls itself, as its window title does, and the
 * studio's pairing button that makes a code for that role.
 */
const STATIONS = {
  scheduler: { name: 'Scheduler', button: 'Add a scheduler computer' },
  presenter: { name: 'Presenter', button: 'Add a presenter touchscreen' },
  producer: { name: 'Producer', button: 'Add a producer computer' },
  dj: { name: 'DJ Station', button: 'Add a DJ station' },
  recorder: { name: 'Recorder', button: 'Add a recorder' },
  traffic: { name: 'Commercials', button: 'Add a commercials (sales) computer' },
  rundown: { name: 'Rundown', button: 'Add a scheduler computer' },
};
const STATION = !window.__remoteApp
  ? null
  : Object.hasOwn(STATIONS, window.__stationMode)
    ? STATIONS[window.__stationMode]
    : STATIONS.scheduler;
/** The studio's pairing button most likely meant for this device. */
const BUTTON =
  STATION?.button ?? (TABLET ? 'Add a presenter touchscreen' : 'Add a scheduler computer');

async function useLanguage(code) {
  await loadLang(code);
  $('#lang').value = lang;
  for (const element of $$('[data-t]')) element.textContent = t(element.dataset.t);
  $('#hint').textContent = t(HINT, { x: t(BUTTON) });
  $('#lang').setAttribute('aria-label', t('Language'));
  rememberLanguage(lang);
}

function proposedName() {
  const name = STATION?.name ?? (TABLET ? 'Tablet' : 'Computer');
  return `${name} ${10 + Math.floor(Math.random() * 90)}`;
}

/** Resolves to the text of what went wrong, or to nothing on the way to the role's screen. */
async function pair(code, name) {
  if (code.length !== CODE_DIGITS) return t('Enter the 6-digit code');
  try {
    const response = await fetch('/auth/pair', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, name }),
    });
    const { ok, redirect, error } = await response.json();
    if (!ok) return t(error || 'Pairing failed');
    location.assign(redirect);
    return '';
  } catch {
    return t('Cannot reach the studio computer');
  }
}

async function connect() {
  $('#err').textContent = '';
  // Filled in without an input event (a password manager), the field may still hold blanks.
  const code = $('#code').value.replace(/\D/g, '');
  $('#err').textContent = await pair(code, $('#name').value);
}

$('#lang').append(...LANGS.map(([value, label]) => h('option', { value }, label)));
$('#lang').addEventListener('change', ({ target }) => useLanguage(target.value));
// A length limit on the field would cut a pasted "123 456" before its last digit.
$('#code').addEventListener('input', ({ target }) => {
  target.value = target.value.replace(/\D/g, '').slice(0, CODE_DIGITS);
});
$('#code').addEventListener('keydown', ({ key }) => key === 'Enter' && connect());
$('#go').addEventListener('click', connect);
$('#name').value = proposedName();
$('#back').hidden = !window.__remoteApp;
$('#back').addEventListener('click', () => {
  window.ipc.postMessage(JSON.stringify({ cmd: 'disconnect' }));
});
useLanguage(rememberedLanguage());
