// The admin PIN: asking for it, and the lock button of the top bar.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, fill, icon, promptBox, toast } from '../ui.js';

const NO_PIN = { hasPin: false, admin: true };

const readStatus = () => api.quiet('security:status', {}, NO_PIN);

let asking = null;

/** Resolves to whether this page has admin rights, asking for the PIN if need be. */
export function requireAdmin() {
  // Several refused requests share one prompt.
  asking ??= unlock().finally(() => (asking = null));
  return asking;
}

async function unlock() {
  if ((await readStatus()).admin) return true;
  const label = t('Enter the admin PIN to change protected settings');
  const pin = await promptBox(t('Admin PIN required'), label, '', 'password');
  if (pin === null) return false;
  const reply = await api.do('security:unlock', { pin });
  if (reply && !reply.ok) toast(t('Wrong PIN'), 'error');
  updateLock();
  return Boolean(reply?.ok);
}

export async function toggleLock(app) {
  const { hasPin, admin } = await readStatus();
  if (!hasPin) {
    toast(t('No admin PIN set — set one in Settings › Security'));
    app.go('settings');
  } else if (admin) {
    await api.do('security:lock', {}, t('Admin settings locked'));
  } else {
    await requireAdmin();
  }
  updateLock();
}

export async function updateLock() {
  const { hasPin, admin } = await readStatus();
  const lock = $('#lockBtn');
  fill(lock, icon(hasPin && !admin ? 'lock' : 'unlock'));
  lock.classList.toggle('open', hasPin && admin);
  if (!hasPin) lock.title = t('No admin PIN set');
  else lock.title = admin ? t('Admin unlocked — click to lock') : t('Locked — click to unlock');
  lock.setAttribute('aria-label', lock.title);
}
