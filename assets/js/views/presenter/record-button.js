// The presenter's record button. The recorder may be stopped from another screen, which sends no
// word of it: while the button shows a recording and no "rec" event came for a while, it asks.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { confirmBox, fmt, h, icon, setText } from '../../ui.js';

const SILENT_AFTER_MS = 2000;

export function recordButton(app, allowed) {
  const label = h('span', null, t('Record'));
  const root = h(
    'button',
    { type: 'button', class: 'btn sm p-rec', onclick: () => tap() },
    icon('rec'),
    label,
  );
  let status = null;
  let lastEventAt = 0;
  let asking = false;

  function show(recording, elapsed) {
    root.hidden = !allowed();
    root.classList.toggle('recording', recording);
    setText(label, recording ? `${t('REC')} ${fmt(elapsed)}` : t('Record'));
  }

  async function readStatus() {
    asking = true;
    status = await api.quiet('rec:status', undefined, null);
    asking = false;
    lastEventAt = performance.now();
    show(Boolean(status?.recording), status?.elapsed);
    return status;
  }

  async function tap() {
    const now = await readStatus();
    if (now?.recording) {
      const ok = await confirmBox(
        t('Stop & save'),
        t('Stop recording “{x}” and save the files?', { x: now.name ?? '' }),
        t('Stop & save'),
      );
      if (ok) await api.do('rec:stop');
    } else {
      const host = app.s.strips?.find(({ role }) => role === 'mic')?.name ?? '';
      await api.do('rec:start', { name: app.s.show || t('Live show'), host });
    }
    readStatus();
  }

  app.on('rec', (event) => {
    lastEventAt = performance.now();
    // Kept with the flag, or the next snapshot's redraw would show the time of the last read.
    status = { ...status, recording: true, elapsed: event?.elapsed };
    show(true, event?.elapsed);
  });

  /** Runs with the frame loop. */
  function frame(now) {
    if (status?.recording && !asking && now - lastEventAt > SILENT_AFTER_MS) readStatus();
  }

  readStatus();
  return { root, frame, refresh: () => show(Boolean(status?.recording), status?.elapsed) };
}
