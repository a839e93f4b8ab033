// The banner that shows a producer's cue to the people on air until one of them acknowledges it.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, $$, button, classes, dotted, h, icon } from '../ui.js';

const MODES_WITH_CUES = ['presenter', 'studio', 'rundown'];
const OWN_CUE_WINDOW_MS = 4000;

export function showProducerCue(app, { id, text, from, urgent }) {
  if (!MODES_WITH_CUES.includes(app.mode) || app.solo || app.current === 'producer') return;
  if (Date.now() - app.cueSentAt < OWN_CUE_WINDOW_MS) return;
  const acknowledge = () => {
    api.quiet('producer:ack', { id });
    removeProducerCue(id);
  };
  $('.pcue')?.remove();
  document.body.append(
    h(
      'div',
      { class: classes('pcue', urgent && 'urgent'), role: 'alert', 'data-id': id },
      h('div', { class: 'pcue-from' }, icon('mic'), dotted(t('PRODUCER'), from)),
      h('div', { class: 'pcue-text' }, text),
      button(t('OK'), acknowledge, { kind: 'primary big' }),
    ),
  );
}

export function removeProducerCue(id) {
  for (const banner of $$('.pcue')) if (banner.dataset.id === id) banner.remove();
}
