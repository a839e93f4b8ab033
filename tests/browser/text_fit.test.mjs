// Every screen and role page, in every language offered, at the narrowest width the studio is made
// for and at a wide one: no visible text is cut, spills out of its box or runs into another text.
// A text shortened on purpose (an ellipsis) must carry its whole text as a tooltip.
// With SOLVANE_SHOTS set to a folder, the test also leaves pictures of some screens there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { LANGS } from '../../assets/js/i18n.js';
import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { prepareStudio, tempFolder, until } from '../support/studio.mjs';

const WIDTHS = [1366, 1600];
const HEIGHT = 960;
const SHOTS = process.env.SOLVANE_SHOTS;

/** Runs in the page: every fault of the visible texts under `scope`, as lines of words. */
function textFaults(scopeSelector) {
  const SLACK = 1;
  const faults = new Set();
  const scope = document.querySelector(scopeSelector) ?? document.body;
  const styles = new Map();
  const styleOf = (element) => {
    if (!styles.has(element)) styles.set(element, getComputedStyle(element));
    return styles.get(element);
  };
  const scrolls = (style) => /auto|scroll/.test(style.overflowX + style.overflowY);
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
  const name = (element) => {
    const classes = [...element.classList].slice(0, 2).map((each) => `.${each}`);
    return element.id ? `#${element.id}` : element.localName + classes.join('');
  };
  const where = (element) => {
    const parts = [];
    for (let at = element; at && at !== document.body && parts.length < 3; at = at.parentElement) {
      parts.unshift(name(at));
    }
    return parts.join(' > ');
  };
  const words = (text) => JSON.stringify(text.replace(/\s+/g, ' ').trim().slice(0, 48));
  // The box that lays out a text: its nearest element that is not a piece of a line.
  const boxOf = (element) => {
    let box = element;
    while (styleOf(box).display === 'inline' && box.parentElement) box = box.parentElement;
    return box;
  };
  const inner = (element) => {
    const outer = element.getBoundingClientRect();
    const left = outer.left + element.clientLeft;
    const top = outer.top + element.clientTop;
    return { left, top, right: left + element.clientWidth, bottom: top + element.clientHeight };
  };
  const titled = (element, text) => {
    for (let at = element; at; at = at.parentElement) {
      if (at.title && at.title.replace(/\s+/g, ' ').includes(text)) return true;
    }
    return false;
  };
  const pieces = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.replace(/\s+/g, ' ').trim();
    const element = node.parentElement;
    if (!text || !element || ['SCRIPT', 'STYLE', 'OPTION', 'TITLE'].includes(element.tagName)) {
      continue;
    }
    const visible = element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
    if (!visible) continue;
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((rect) => rect.width > 0.5);
    if (!rects.length) continue;
    const extent = {
      left: Math.min(...rects.map((rect) => rect.left)),
      right: Math.max(...rects.map((rect) => rect.right)),
      top: Math.min(...rects.map((rect) => rect.top)),
      bottom: Math.max(...rects.map((rect) => rect.bottom)),
    };
    const box = boxOf(element);
    if (box.clientWidth <= 1 || box.clientHeight <= 1) continue; // hidden for screen readers
    // Cut by the nearest box that clips, up to the first that scrolls (what it hides is a
    // scroll away); the text's own box counts even when it lets the text spill over.
    let hidden = false;
    for (let at = box; at && at !== document.documentElement; at = at.parentElement) {
      const style = styleOf(at);
      if (at !== box && !clips(style)) continue;
      const room = inner(at);
      if (scrolls(style) && at !== box) {
        // A list scrolls to its other rows; a box that scrolls to show the one text it holds,
        // or never shows it whole, is too small for it.
        const tall = extent.bottom - extent.top - (room.bottom - room.top);
        const alone = at.children.length === 1 && at.firstElementChild === box;
        const out = Math.max(extent.bottom - room.bottom, room.top - extent.top);
        // A row that scrolls sideways, as a strip of buttons with no scroll bar does, shows
        // what is off its ends to nobody who does not already know it is there.
        const aside = Math.max(extent.right - room.right, room.left - extent.left);
        const sideways = /auto|scroll/.test(style.overflowX) && at.scrollWidth > at.clientWidth;
        if (tall > SLACK || (alone && out > SLACK)) {
          faults.add(`${where(box)} ${words(text)}: cut by ${name(at)}, too small a view for it`);
        } else if (sideways && aside > SLACK) {
          faults.add(
            `${where(box)} ${words(text)}: cut by ${name(at)}, a row that scrolls sideways (${Math.round(Math.min(aside, extent.right - extent.left))} px of it out of a view ${Math.round(room.right - room.left)} px wide)`,
          );
        }
        break;
      }
      if (
        extent.right <= room.left ||
        extent.left >= room.right ||
        extent.bottom <= room.top ||
        extent.top >= room.bottom
      ) {
        hidden = at !== box;
        break;
      }
      const wide = Math.max(extent.right - room.right, room.left - extent.left);
      // A line's glyphs reach above and below a tight line height without being cut.
      const tall = Math.max(extent.bottom - room.bottom, room.top - extent.top);
      const cutX = wide > SLACK;
      const cutY = clips(style) && tall > Math.max(SLACK, (extent.bottom - extent.top) * 0.25);
      if (!cutX && !cutY) {
        if (scrolls(style)) break;
        continue;
      }
      if (scrolls(style) && at === box) break;
      const shortened = styleOf(at).textOverflow === 'ellipsis' && !cutY;
      if (shortened) {
        // The pointer coming to it is what gives a shortened text its tooltip.
        element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        if (titled(element, text)) break;
      }
      const over = Math.round(Math.max(cutX ? wide : 0, cutY ? tall : 0));
      const fault = shortened
        ? `shortened without its whole text as a tooltip`
        : at === box
          ? clips(style)
            ? 'cut by its box'
            : 'wider than its box'
          : `cut by ${name(at)}`;
      faults.add(
        `${where(box)} ${words(text)}: ${fault} (${over} px over a box ${Math.round(room.right - room.left)} px wide)`,
      );
      break;
    }
    if (!hidden) pieces.push({ node, element, box, rects, text });
  }

  // The choice a list box shows, and the hint of an empty field, are texts of the page too. A
  // copy of the list box holding only its choice, at its own width, is what that choice needs.
  const measure = document.createElement('canvas').getContext('2d');
  for (const field of scope.querySelectorAll('select:not([multiple]), input, textarea')) {
    const shown = field.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
    if (!shown || field.clientWidth <= 1) continue;
    const style = styleOf(field);
    if (field.localName === 'select') {
      const text = field.selectedOptions[0]?.text.trim();
      if (!text) continue;
      const copy = field.cloneNode(false);
      copy.append(new Option(text));
      Object.assign(copy.style, { position: 'absolute', visibility: 'hidden', width: 'auto' });
      Object.assign(copy.style, { minWidth: '0', maxWidth: 'none' });
      field.after(copy);
      const over = copy.offsetWidth - field.offsetWidth;
      copy.remove();
      if (over > SLACK) {
        faults.add(
          `${where(field)} ${words(text)}: a choice cut by its list box (${over} px over)`,
        );
      }
    } else if (field.placeholder && !field.value) {
      measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room =
        field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const over = Math.round(measure.measureText(field.placeholder).width - room);
      if (over > SLACK && !titled(field, field.placeholder)) {
        faults.add(
          `${where(field)} ${words(field.placeholder)}: a hint cut by its field (${over} px over)`,
        );
      }
    }
  }

  // Two texts that share a place on the screen, with nothing opaque between them.
  const opaque = (element) => {
    const style = styleOf(element);
    const colour = style.backgroundColor.match(/[\d.]+/g) ?? [];
    return style.backgroundImage !== 'none' || (colour.length === 3 ? 1 : Number(colour[3])) > 0.5;
  };
  const covered = (upper, lower, x, y) => {
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return true;
    const stack = document.elementsFromPoint(x, y);
    const top = stack.findIndex((each) => each === upper || upper.contains(each));
    const bottom = stack.findIndex((each) => each === lower || lower.contains(each));
    if (top < 0 || bottom < 0) return true;
    const [first, last] = top < bottom ? [top, bottom] : [bottom, top];
    const below = stack[last];
    return stack.slice(first + 1, last).some((each) => !each.contains(below) && opaque(each));
  };
  const spans = pieces.flatMap((piece) => piece.rects.map((rect) => ({ piece, rect })));
  spans.sort((a, b) => a.rect.top - b.rect.top);
  for (let i = 0; i < spans.length; i++) {
    const { piece: a, rect: r } = spans[i];
    for (let j = i + 1; j < spans.length && spans[j].rect.top < r.bottom; j++) {
      const { piece: b, rect: s } = spans[j];
      if (a === b) continue;
      const wide = Math.min(r.right, s.right) - Math.max(r.left, s.left);
      const tall = Math.min(r.bottom, s.bottom) - Math.max(r.top, s.top);
      if (wide <= 2 || tall <= Math.max(3, 0.3 * Math.min(r.height, s.height))) continue;
      const x = Math.max(r.left, s.left) + wide / 2;
      const y = Math.max(r.top, s.top) + tall / 2;
      if (covered(a.box, b.box, x, y)) continue;
      faults.add(`${where(a.box)} ${words(a.text)} runs into ${where(b.box)} ${words(b.text)}`);
    }
  }
  return [...faults];
}

/** Scans until two scans in a row agree, so that a screen still filling in is not judged. */
async function settledFaults(page, scope) {
  let last = null;
  return until(async () => {
    // Dialogs grow into place, and a box that is still moving is not judged.
    await page.evaluate(async () => {
      const moving = document
        .getAnimations()
        .filter((each) => each.effect?.getTiming().iterations !== Infinity);
      await Promise.all(moving.map((each) => each.finished.catch(() => {})));
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
    });
    const faults = (await page.evaluate(textFaults, scope)).sort();
    const same = last !== null && JSON.stringify(last) === JSON.stringify(faults);
    last = faults;
    return same && faults;
  }, 'a settled screen');
}

const SONGS = [
  ['Morning Light', 'Ana Silva', 'Hits'],
  ['Harbour Lights (Extended Club Remix)', 'The Pilots & Orchestra', 'Hits'],
  ['Short One', 'Quick', 'Jingles'],
  ['Noticias del Mediodía', 'Redacción', 'News'],
  ['Sommernachtstraum', 'Die Wellen', 'Hits'],
  ['Crème Brûlée Bakery', 'Spot', 'Adverts'],
];

async function stationWithData(t) {
  const media = tempFolder(t);
  const tone = await makeTone(path.join(media, 'tone.wav'), { seconds: 20 });
  const tracks = SONGS.map(([title, artist, category], i) => ({
    id: `t${i}`,
    path: tone,
    title,
    artist,
    album: `Album ${i}`,
    category,
    kind: category === 'Adverts' ? 'advert' : 'music',
    code: `HL-000${i + 1}`,
    duration: 200 + 17 * i,
    plays: 3 * i,
    playable: true,
    missing: false,
  }));
  const studio = await prepareStudio(t, {
    documents: {
      library: { tracks: Object.fromEntries(tracks.map((track) => [track.id, track])) },
      settings: { normalize: { on: false }, autoDj: { enabled: false } },
    },
  });
  await studio.start();
  // No language of its own, so each page takes the one its computer asks for.
  await studio.call('settings:saveUser', { language: '' });
  const items = tracks.slice(0, 4).map(({ id }) => ({ trackId: id }));
  await studio.call('playlist:save', { name: 'Morning Show', items });
  await studio.call('playlist:save', { name: 'Weekend Classics', items: items.slice(1) });
  await studio.call('rundown:insert', { items: tracks.slice(0, 4).map(({ id }) => id) });
  const today = new Date().toLocaleDateString('sv');
  for (const [name, time] of [
    ['Morning Drive', '07:00'],
    ['Afternoon Mix', '15:00'],
  ]) {
    await studio.call('schedule:upsert', {
      name,
      host: 'Ann',
      action: 'autodj',
      repeat: 'daily',
      time,
      durationMin: 120,
      startDate: today,
    });
  }
  await studio.call('outputs:save', { o: { name: 'Main stream', platform: 'icecast' } });
  const client = await studio.call('ads:saveClient', { client: { name: 'Crème Brûlée Bakery' } });
  await studio.call('ads:saveCampaign', {
    campaign: {
      clientId: client.id,
      name: 'Summer sale',
      spots: ['t5'],
      mode: 'perDay',
      perDay: 4,
    },
  });
  return studio;
}

// The studio's screens, each with the row of tabs it has, if any: every tab is judged.
const STUDIO_SCREENS = [
  ['studio'],
  ['library'],
  ['playlists'],
  ['scheduler'],
  ['ads', '.ads-tabs > button'],
  ['recorder'],
  ['producer', '.pr-tabs .tabs > button'],
  ['guide'],
  ['streaming', '.streambody > .seg > button'],
  ['soundlab', '> .tabs > button'],
  ['devices'],
  ['logs'],
  ['settings'],
];
// The dialogs that most texts of their screen's forms are in: [screen, name, how it opens].
const DIALOGS = [
  ['streaming', 'Add destination', '.streaming .page-h .btn.primary', 'add-destination'],
  ['library', 'Add media folder', '.libpage .page-h .btn.primary'],
  ['library', 'Edit track', '.libpage .trow >> nth=1', null, 'dblclick'],
  ['scheduler', 'New event', '#view > :not([hidden]) .page-h .btn.primary'],
  ['ads', 'New campaign', '#view > :not([hidden]) .page-h .btn.primary'],
];
// The role pages show the studio's screens; each is walked on its first screen, with its own bar.
const ROLE_PAGES = ['presenter', 'scheduler', 'traffic', 'recorder', 'rundown', 'producer'];

const SHOWN = '#view > :not([hidden])';

/** Each state of a page to judge: a name, how to reach it, and the part of the page it shows. */
function studioStates() {
  const screen = (view) => async (page) => {
    await page.click(`#nav [data-view=${view}]`);
    await page.waitForSelector(SHOWN);
  };
  const states = [];
  for (const [view, tabs] of STUDIO_SCREENS) {
    states.push({
      name: `/studio ${view}`,
      shot: ['studio', 'library'].includes(view) && view,
      reach: screen(view),
    });
    if (!tabs) continue;
    states.push({
      name: `/studio ${view}, each tab`,
      reach: screen(view),
      // Every tab in turn, and the first one again at the end.
      tabs: `${SHOWN} ${tabs}`,
    });
  }
  for (const [view, name, opener, shot, press = 'click'] of DIALOGS) {
    states.push({
      name: `/studio ${view}, ${name}`,
      reach: async (page) => {
        await screen(view)(page);
        await page[press](opener);
        await page.waitForSelector('.modal');
      },
      scope: '.modal',
      shot,
      leave: (page) => page.keyboard.press('Escape'),
    });
  }
  return states;
}

async function judge(page, states, { lang, width, found }) {
  for (const state of states) {
    await state.reach?.(page);
    const tabs = state.tabs ? await page.locator(state.tabs).count() : 0;
    for (let tab = tabs ? 1 : 0; tab <= tabs; tab++) {
      if (tabs)
        await page
          .locator(state.tabs)
          .nth(tab % tabs)
          .click();
      for (const fault of await settledFaults(page, state.scope)) {
        found.push(`${lang} ${width} ${state.name}: ${fault}`);
      }
    }
    if (SHOTS && state.shot) {
      await page.screenshot({ path: path.join(SHOTS, `${state.shot}-${lang}-${width}.png`) });
    }
    await state.leave?.(page);
    if (state.scope) await page.waitForSelector(state.scope, { state: 'detached' });
  }
}

test('no text is cut or runs into another, in any language, at 1366 px and wider', async (t) => {
  const studio = await stationWithData(t);
  const browser = await startBrowser(t);
  const djCookie = await studio.pair('dj');
  const found = [];
  const prepareLanguage = (lang) => (page) =>
    page.addInitScript((code) => (window.__lang = code), lang);

  const dialog = (name, opener, tabs) => ({
    name: `/dj, ${name}`,
    reach: async (page) => {
      await page.click(opener);
      await page.waitForSelector('.modal');
    },
    scope: '.modal',
    tabs,
    leave: (page) => page.keyboard.press('Escape'),
  });
  const started = ['#splash', { state: 'detached' }];
  // Each page: where it is, the computer that opens it, what shows it is ready, what to judge.
  const PAGES = [
    ['/studio', {}, [started], studioStates()],
    ...ROLE_PAGES.map((role) => [`/${role}`, {}, [started], [{ name: `/${role}` }]]),
    [
      '/dj',
      { cookie: djCookie },
      [['.deck.dk1 .dk-platter'], ['.br-row:not(.br-hdr)']],
      [
        { name: '/dj', shot: 'dj' },
        dialog('DJ settings', '#djTop > button.btn.sm:not(.icon)', '.modal .tabs > button'),
        dialog('My audio', '#djTop .myaudio-btn'),
      ],
    ],
    ['/pair', { cookie: null }, [['#go']], [{ name: '/pair' }]],
    [`${studio.publicUrl}/listen`, { cookie: null }, [['#play']], [{ name: '/listen' }]],
  ];

  // The languages side by side; each opens one page at a time and judges it at each width.
  await Promise.all(
    LANGS.map(async ([lang]) => {
      for (const [target, options, ready, states] of PAGES) {
        const page = await openPage(browser, studio, target, {
          viewport: { width: WIDTHS[0], height: HEIGHT },
          prepare: prepareLanguage(lang),
          ...options,
        });
        for (const [selector, how] of ready) await page.waitForSelector(selector, how);
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: HEIGHT });
          await judge(page, states, { lang, width, found });
        }
        await page.context().close();
      }
    }),
  );
  assert.deepEqual(found.sort(), [], `texts that do not fit:\n${found.join('\n')}\n`);
});
