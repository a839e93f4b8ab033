// The streaming outputs with "Go live" and "End", and the scheduled events coming up.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  classes,
  confirmBox,
  empty,
  fmt,
  h,
  hhmm,
  panel,
  panelHead,
  redrawList,
  setText,
  spacer,
  toast,
} from '../../ui.js';

const SHOWN_EVENTS = 6;
const HOUR_S = 3600;

const configured = (app) => app.state.outputs?.items ?? [];

/** Starts every enabled stream. Uses only the App, so the streaming screen can run it too. */
export async function goLive(app) {
  const streams = configured(app).filter(({ enabled, type }) => enabled && type !== 'record');
  if (streams.length === 0) {
    toast(t('Add a streaming destination first'), 'warn');
    app.go('streaming');
    return;
  }
  const replies = await api.do('outputs:startAll');
  if (!replies) return;
  const failed = replies.filter((reply) => reply?.error);
  for (const { error } of failed) toast(error, 'error');
  const started = replies.length - failed.length;
  if (started > 0)
    toast(plural(started, 'Going live on {n} destination', 'Going live on {n} destinations'), 'ok');
}

export async function stopLive() {
  const sure = await confirmBox(
    t('End broadcast'),
    t('Stop every live stream? (Recordings keep running.)'),
    t('End broadcast'),
  );
  if (sure) await api.do('outputs:stopAll');
}

function outputState(status) {
  if (!status?.want) return 'off';
  return status.state || 'off';
}

function stateText(status) {
  const state = outputState(status);
  if (state !== 'live') return t(state);
  return status.kbps ? `${t('LIVE')} ${Math.round(status.kbps)}k` : t('LIVE');
}

export function outputsPanel(app) {
  const body = h('div', { class: 'outputs' });
  const root = panel(
    'outs',
    panelHead(
      t('Outputs'),
      spacer(),
      button(t('Go live'), () => goLive(app), { kind: 'sm go', icon: 'live' }),
      button(t('End'), () => stopLive(), { kind: 'sm danger' }),
    ),
    body,
  );

  function outputLine(output) {
    const dot = h('span');
    const state = h('span');
    const action = h('span', { class: 'oact' });
    const line = h(
      'div',
      { class: 'outline' },
      dot,
      h('span', { class: 'oname ell', title: output.name }, output.name),
      state,
      action,
    );
    line.paint = (status) => {
      const current = outputState(status);
      dot.className = classes('sdot', status?.want && current);
      state.className = classes('st', current);
      setText(state, stateText(status));
      const wanted = Boolean(status?.want);
      if (action.wanted === wanted) return;
      action.wanted = wanted;
      action.replaceChildren(
        wanted
          ? button(t('Stop'), () => api.do('outputs:stop', { id: output.id }), {
              kind: 'sm danger',
            })
          : button(t('Start'), () => api.do('outputs:start', { id: output.id }), { kind: 'sm' }),
      );
    };
    return line;
  }

  function render() {
    const items = configured(app);
    if (items.length === 0) {
      if (!body.querySelector('.empty')) {
        body.replaceChildren(
          empty(
            t('No destinations yet'),
            button(t('Add YouTube, Facebook, Icecast…'), () => app.go('streaming'), {
              kind: 'sm primary',
            }),
          ),
        );
      }
      return;
    }
    body.querySelector('.empty')?.remove();
    redrawList(body, items, ({ id, name }) => [id, name], outputLine);
    for (const [i, line] of [...body.children].entries()) line.paint(app.s.outputs?.[items[i].id]);
  }

  return { root, render };
}

function countdown(at, now) {
  const left = (at - now) / 1000;
  if (left <= 0) return t('now');
  if (left < HOUR_S) return `${t('in')} ${fmt(left)}`;
  return `${t('in')} ${Math.floor(left / HOUR_S)}${t('h')}`;
}

export function comingUpPanel(app) {
  const body = h('div', { class: 'evlist' });
  const root = panel(
    'upcoming',
    panelHead(
      t('Coming up'),
      spacer(),
      button(t('Scheduler'), () => app.go('scheduler'), { kind: 'sm ghost' }),
    ),
    body,
  );

  function render() {
    const shown = app.upcoming.slice(0, SHOWN_EVENTS);
    if (shown.length === 0) {
      body.replaceChildren(empty(null, t('No scheduled events in the next 48 hours.')));
      return;
    }
    body.querySelector('.empty')?.remove();
    redrawList(
      body,
      shown,
      ({ at, name, color }) => [at, name, color],
      ({ at, name, color }) => {
        const left = h('span', { class: 'evleft' });
        left.at = new Date(at).getTime();
        return h(
          'div',
          { class: 'evline', style: color ? { '--c': color } : null },
          h('span', { class: 'evat' }, hhmm(new Date(at))),
          h('span', { class: 'evname ell', title: name }, name),
          left,
        );
      },
    );
  }

  function tick() {
    const now = Date.now();
    for (const left of body.querySelectorAll('.evleft')) setText(left, countdown(left.at, now));
  }

  return { root, render, tick };
}
