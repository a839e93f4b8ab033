// Closing the studio window takes the station off the air, so the page asks first.
import { api, shell } from '../api.js';
import { t } from '../i18n.js';
import { confirmBox, promptBox } from '../ui.js';

export function watchCloseRequests() {
  let running = false;
  shell.onCloseRequest(async () => {
    if (running) return;
    running = true;
    const pin = await askToClose();
    if (pin !== null && (await api.do('app:closeAllow', { pin }))) shell.send('exitApp');
    running = false;
  });
}

/** Resolves to the PIN to close with (empty when none is needed), or null to stay open. */
async function askToClose() {
  const title = t('Close Kestrava Solvane');
  const check = await api.quiet('app:closeCheck', {}, { solvane: true, needPin: false });
  if (check.needPin) {
    const label = t(
      'The station is ON AIR. Enter the admin PIN to close it — streams, automation and recordings will stop.',
    );
    return (await promptBox(title, label, '', 'password')) || null;
  }
  const text = check.solvane
    ? t(
        'The station is ON AIR. Closing stops every stream, the automation and any recording. Close anyway?',
      )
    : t('Close Kestrava Solvane?');
  return (await confirmBox(title, text, t('Close'))) ? '' : null;
}
