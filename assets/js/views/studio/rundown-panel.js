// The rundown of the studio screen: what played, what plays, and what will, with drag and drop.
import { api } from '../../api.js';
import { cueButton } from '../../app/prelisten.js';
import { insertIntoRundown } from '../../app/rundown-insert.js';
import { t } from '../../i18n.js';
import { noteText, stopText } from '../../app/item-text.js';
import {
  $,
  $$,
  DND,
  button,
  cancelAction,
  classes,
  codeTag,
  confirmBox,
  empty,
  field,
  fill,
  fmt,
  followRow,
  h,
  hhmm,
  icon,
  iconButton,
  iconsWhenCrowded,
  modal,
  panel,
  panelHead,
  promptBox,
  redrawList,
  sel,
  setText,
  spacer,
  toast,
} from '../../ui.js';
import { playsNextText } from './library-panel.js';

/** Played items kept in view above the one on air. */
const PLAYED_SHOWN = 25;

export function rundownPanel(app) {
  const summary = h('span', { class: 'small dim num' });
  const list = h('div', { class: 'rundown', role: 'list', 'aria-label': t('Rundown') });
  let dropIndex = null;

  const head = panelHead(
    t('Rundown'),
    summary,
    spacer(),
    tool('stop', t('Insert STOP'), () =>
      insertIntoRundown({
        items: [{ type: 'stop', text: t('Live segment') }],
        next: true,
      }),
    ),
    tool('shuffle', t('Random from category'), () => randomFromCategory(app)),
    tool('hash', t('Add by ID'), () => addById(app)),
    tool('edit', t('Note'), async () => {
      const text = await promptBox(t('Add note'), t('Note for the presenter'));
      if (text) insertIntoRundown({ items: [{ type: 'note', text }], next: true });
    }),
    tool('trash', t('Clear played'), () => api.do('rundown:clearPlayed')),
    tool('x', t('Clear upcoming'), async () => {
      const sure = await confirmBox(
        t('Clear upcoming'),
        t('Remove every queued item from the rundown?'),
        t('Clear'),
      );
      if (sure) api.do('rundown:clearUpcoming');
    }),
  );
  // The tools keep to the title's line, so that the rows below keep the room.
  const refit = iconsWhenCrowded(head);
  const root = panel(
    'rundown-panel',
    head,
    h(
      'div',
      { class: 'rhead', 'aria-hidden': 'true' },
      h('span'),
      h('span', null, t('Time')),
      h('span', null, 'ID'),
      h('span', null, t('Title')),
      h('span', null, t('Category')),
      h('span', { class: 'du' }, t('Len')),
      h('span'),
    ),
    list,
  );
  // The row on air, or else the next to play, stays in view with those after it.
  const follow = followRow(list, () => $('.rrow.playing', list) ?? $('.rrow.queued', list), {
    busy: () => Boolean(DND.payload),
  });

  function clearMarks() {
    list.classList.remove('dropend');
    for (const row of $$('.dropbefore', list)) row.classList.remove('dropbefore');
  }

  list.addEventListener('dragover', (event) => {
    if (!DND.payload) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = DND.payload.kind === 'rundown' ? 'move' : 'copy';
    clearMarks();
    const over = event.target.closest?.('.rrow');
    let target = over;
    if (over) {
      const { top, height } = over.getBoundingClientRect();
      if (event.clientY > top + height / 2) target = over.nextElementSibling;
    }
    if (target?.classList.contains('rrow')) {
      target.classList.add('dropbefore');
      dropIndex = Number(target.dataset.idx);
    } else {
      list.classList.add('dropend');
      dropIndex = app.s.rundown.length;
    }
  });
  list.addEventListener('dragleave', (event) => {
    if (!list.contains(event.relatedTarget)) clearMarks();
  });
  list.addEventListener('drop', (event) => {
    const { payload } = DND;
    if (!payload) return;
    event.preventDefault();
    clearMarks();
    // Nothing lands before or on the item on air.
    const index = Math.max(dropIndex ?? app.s.rundown.length, app.currentIndex() + 1);
    if (payload.kind === 'rundown') api.do('rundown:move', { uid: payload.uid, to: index });
    else insertIntoRundown({ items: payload.ids, at: index });
    DND.payload = null;
    dropIndex = null;
  });

  function render() {
    const { rundown } = app.s;
    const current = app.currentIndex();
    const etas = app.etas();
    const from = Math.max(0, current - PLAYED_SHOWN);
    const shown = rundown
      .map((item, index) => ({ item, index }))
      .filter(({ item, index }) => index >= from || item.state === 'queued');
    const queued = rundown.filter(({ state }) => state === 'queued');
    const seconds = queued.reduce(
      (sum, item) => sum + (item.type === 'track' ? (app.track(item.trackId)?.duration ?? 0) : 0),
      0,
    );
    const said = queued.length ? `${t('{n} queued', { n: queued.length })} · ${fmt(seconds)}` : '';
    if (summary.textContent !== said) {
      summary.textContent = said;
      refit();
    }
    if (!shown.length) {
      const hint = emptyHint(app.state.library?.tracks?.length > 0, app.s.autoDj, app.s.mode);
      fill(list, empty(t('Your rundown is empty'), hint));
      return;
    }
    // A row that did not change is kept, and with it a hover, a press or a drag that is under way.
    const keyOf = ({ item, index }) => {
      const track = item.type === 'track' ? app.track(item.trackId) : null;
      const trackShown = track && [track.code, track.title, track.artist, track.duration];
      return [index, item, trackShown, track?.category];
    };
    redrawList(list, shown, keyOf, ({ item, index }) => rundownRow(app, item, index, etas));
    app.syncCue();
    follow();
  }

  /** Writes the estimated times in place, without rebuilding the rows. */
  function refreshTimes() {
    const etas = app.etas();
    for (const row of $$('.rrow', list)) {
      if (row.classList.contains('playing')) continue;
      const at = etas.get(row.dataset.uid);
      setText($('.eta', row), at ? hhmm(at, true) : '');
    }
    follow();
  }

  return { root, render, refreshTimes };
}

/** A tool of the header: its words, or only its icon when the header is crowded. */
const tool = (iconName, label, onclick) =>
  button(h('span', null, label), onclick, {
    kind: 'ghost sm',
    icon: iconName,
    'aria-label': label,
  });

/** What to do about an empty rundown, from where the station stands: Auto-DJ fills it only in auto. */
function emptyHint(hasTracks, autoDj, mode) {
  const filling = autoDj && mode === 'auto';
  if (!hasTracks) {
    if (filling)
      return t('Add your media folders in Library: Auto-DJ then fills the rundown from them.');
    return autoDj
      ? t('Add your media folders in Library, then drag tracks here or load a playlist.')
      : t('Add your media folders in Library, then drag tracks here or switch on Auto-DJ.');
  }
  if (filling) {
    return t(
      'Auto-DJ fills the rundown from your rotation — or drag tracks from the library, or load a playlist.',
    );
  }
  return autoDj
    ? t('Drag tracks from the library or load a playlist.')
    : t('Drag tracks from the library, load a playlist, or switch on Auto-DJ.');
}

function titleOf(app, item, track) {
  if (item.type === 'stop') return stopText(item);
  if (item.type === 'note') return noteText(item);
  if (item.type === 'category') return `${t('Random from')} ${item.category ?? ''}`;
  return track?.title || (track ? track.file : t('(missing file)'));
}

function rundownRow(app, item, index, etas) {
  const track = item.type === 'track' ? app.track(item.trackId) : null;
  const playing = item.state === 'playing';
  const queued = item.state === 'queued';
  let time = '';
  if (playing) time = hhmm(item.startedAt || Date.now(), true);
  else if (etas.has(item.uid)) time = hhmm(etas.get(item.uid), true);
  const actions = [
    !queued &&
      !playing &&
      iconButton('refresh', t('Queue again'), () => api.do('rundown:requeue', { uid: item.uid })),
    queued && track && cueButton(app, track),
    !playing &&
      iconButton('x', t('Remove from rundown'), () => api.do('rundown:remove', { uid: item.uid })),
  ];
  const row = h(
    'div',
    {
      class: classes(
        'rrow',
        item.state,
        item.type === 'stop' && 'stopmark',
        item.type === 'note' && 'note',
        item.auto && 'auto',
      ),
      role: 'listitem',
      'data-uid': item.uid,
      'data-idx': index,
      ondblclick: async () => {
        if (playing) return;
        if (!queued && !(await api.do('rundown:requeue', { uid: item.uid }))) return;
        api.do('rundown:move', { uid: item.uid, to: app.currentIndex() + 1 });
      },
    },
    h('span', { class: 'grip' }, !playing && icon('grip')),
    h('span', { class: 'eta num' }, time),
    h('span', null, track && codeTag(track.code)),
    h(
      'span',
      { class: 'ti' },
      h('span', { class: 'ell' }, titleOf(app, item, track)),
      track?.artist && h('span', { class: 'ar ell' }, track.artist),
    ),
    h('span', { class: 'cat ell' }, track?.category || item.category || ''),
    h('span', { class: 'du num' }, track ? fmt(track.duration) : ''),
    h('span', { class: 'ra' }, actions),
  );
  if (!playing) {
    row.draggable = true;
    row.addEventListener('dragstart', ({ dataTransfer }) => {
      DND.payload = { kind: 'rundown', uid: item.uid };
      dataTransfer.setData('text/plain', titleOf(app, item, track));
      dataTransfer.effectAllowed = 'move';
    });
    row.addEventListener('dragend', () => {
      DND.payload = null;
      row.parentElement?.classList.remove('dropend');
      for (const marked of $$('.dropbefore')) marked.classList.remove('dropbefore');
    });
  }
  return row;
}

function randomFromCategory(app) {
  if (!app.categories.length) {
    toast(t('Add media folders first'), 'warn');
    return;
  }
  let category = app.categories[0];
  const choice = sel(category, app.categories, (value) => (category = value));
  modal({
    title: t('Random from category'),
    body: field(
      t('Category'),
      choice,
      t('A fresh track is chosen at play time using the rotation rules'),
    ),
    actions: [
      cancelAction(),
      {
        label: t('Add next'),
        kind: 'primary',
        onClick: () => insertIntoRundown({ items: [{ type: 'category', category }], next: true }),
      },
    ],
  });
}

async function addById(app) {
  const code = await promptBox(t('Add by ID'), t('Type the ID code (e.g. HL-0012)'));
  if (!code) return;
  const found = await api.do('library:findCode', { code });
  if (found === undefined) return;
  const id = typeof found === 'string' ? found : found?.id;
  if (!id) {
    toast(t('No file with ID {x}', { x: code.toUpperCase() }), 'warn');
    return;
  }
  const track = app.track(id);
  insertIntoRundown({ items: [id], next: true }, playsNextText(track?.title || code));
}
