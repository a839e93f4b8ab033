// Play next, pause, stop, Auto-DJ and the automation mode.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { choices, h, icon, redraw, spacer, sw, toast } from '../../ui.js';

/** The pause button of both on-air screens; `render` follows the snapshot's `paused`. */
export function pauseButton(app) {
  const root = h('button', {
    type: 'button',
    class: 'bigbtn',
    onclick: () => api.do('deck:pause', { paused: !app.s.paused }),
  });
  const render = () => {
    const { paused } = app.s;
    redraw(root, paused, () =>
      paused ? [icon('play'), t('Resume')] : [icon('pause'), t('Pause')],
    );
  };
  return { root, render };
}

export function transport(app) {
  const pause = pauseButton(app);
  const autoDj = h('div', { class: 'autodj' });
  const mode = choices(
    app.s.mode,
    [
      ['auto', t('AUTO')],
      ['assist', t('LIVE ASSIST')],
    ],
    (chosen) => api.do('mode:set', { mode: chosen }),
    { label: t('Automation mode') },
  );
  const root = h(
    'div',
    { class: 'transport' },
    h(
      'button',
      {
        type: 'button',
        class: 'bigbtn next',
        title: t('Start next item (Space)'),
        onclick: () => api.do('deck:next'),
      },
      icon('next'),
      t('Play next'),
      h('span', { class: 'kbd' }, t('SPACE')),
    ),
    pause.root,
    h(
      'button',
      {
        type: 'button',
        class: 'bigbtn stop',
        title: t('Fade out and stop (Esc Esc)'),
        onclick: () => api.do('deck:stop'),
      },
      icon('stop'),
      t('Stop'),
    ),
    spacer(),
    autoDj,
    mode,
  );

  function render() {
    pause.render();
    redraw(autoDj, Boolean(app.s.autoDj), () => {
      const toggle = sw(
        app.s.autoDj,
        async (enabled) => {
          // Said only once the studio agreed; a refusal puts the switch back.
          if (await api.do('autodj:set', { enabled })) {
            toast(
              enabled
                ? t('Auto-DJ on: the rundown refills itself from your rotation')
                : t('Auto-DJ off'),
            );
          } else {
            toggle.querySelector('input').checked = !enabled;
          }
        },
        t('Auto-DJ'),
      );
      return toggle;
    });
    mode.setValue(app.s.mode);
  }

  render();
  return { root, render };
}
