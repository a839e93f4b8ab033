// Every screen and role page, in every language offered, in the smallest window the studio is made
// for (1366 × 768) and up to a full-HD one, on a quiet station and on a busy one (phone lines on, a
// recording running, a stream live, 25 items played, a DJ station linked): no visible text is
// cut, spills out of its box or the window, runs into another text, touches the edges of its
// button or is broken into a column of words, and none is left in English where the dictionary
// has the words. A text shortened on purpose (an ellipsis) must carry its whole text as a tooltip,
// and what is read whole (tags, what a mixer strip tells) is never shortened. No box cuts the
// keyboard's focus ring of a control.
// With SOLVANE_SHOTS set to a folder, the test also leaves pictures of some screens there.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { LANGS } from '../../assets/js/i18n.js';
import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { ROOT, freePort, prepareStudio, tempFolder, until } from '../support/studio.mjs';

const SIZES = [
  [1366, 768],
  [1366, 960],
  [1600, 960],
  [1920, 1080],
];
const SHOTS = process.env.SOLVANE_SHOTS;
/** Items played before the busy station is judged. */
const PLAYS = 25;

/** For each language, the English texts that its dictionary says otherwise. */
const TRANSLATED = Object.fromEntries(
  LANGS.map(([lang]) => {
    if (lang === 'en') return [lang, []];
    const file = path.join(ROOT, 'assets', 'i18n', `${lang}.json`);
    const words = JSON.parse(readFileSync(file, 'utf8'));
    return [lang, Object.keys(words).filter((key) => words[key] !== key)];
  }),
);
// What reads the same in every language though the dictionaries hold it: the station's own names
// (its categories, its phone lines, an advertiser's artist name) and two platform marks of the
// streaming screen.
const KEPT = ['Adverts', 'Hits', 'Jingles', 'Line 1', 'Line 2', 'News', 'Spot', 'REC', 'in'];

/** Runs in the page: every fault of the visible texts under `scope`, as lines of words. */
function textFaults({ scope: scopeSelector, english, data }) {
  const SLACK = 1;
  // The least room between a button's words and its edges, so that they never seem to touch.
  const EDGE = 3;
  // The framed parts of the screens that a text must keep within.
  const FRAMES = '.panel, .card, .modal, .deck, .strip, .tools, .master, .cart, .p-strip';
  // What is read whole wherever it is shown, never shortened even with a tooltip: a tag, and
  // what a mixer strip tells of its preset and of the other end of its link.
  const NEEDED = '.tag, .spreset, :is(.strip, .p-strip) :is(.phnp, .djnp)';
  // A caption (not a button's words) of this many words or fewer, and characters, broken onto
  // three lines or more reads as a column.
  const FEW_WORDS = 4;
  const FEW_CHARACTERS = 32;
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
    const lines = new Set(rects.map((rect) => Math.round(rect.top))).size;
    const onControl = Boolean(element.closest('button, .btn, [role=button]'));
    const few = text.split(' ').length <= FEW_WORDS && text.length <= FEW_CHARACTERS;
    if (lines >= 3 && few && !onControl) {
      faults.add(`${where(box)} ${words(text)}: a few words broken onto ${lines} lines`);
    }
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
        const bar = at.offsetHeight - at.clientHeight - at.clientTop * 2 > 0;
        const sideways =
          /auto|scroll/.test(style.overflowX) && at.scrollWidth > at.clientWidth && !bar;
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
    // The page does not scroll: what lies past the window's edge is seen by nobody, unless a box
    // between them scrolls to it.
    // What a box around it clips away (as an ellipsis does) is not past the window.
    const shown = { right: extent.right, bottom: extent.bottom };
    let scroller = null;
    for (let at = box; at && at !== document.documentElement && !scroller; at = at.parentElement) {
      const style = styleOf(at);
      if (scrolls(style) && at.scrollHeight > at.clientHeight + SLACK) scroller = at;
      else if (clips(style)) {
        shown.right = Math.min(shown.right, inner(at).right);
        shown.bottom = Math.min(shown.bottom, inner(at).bottom);
      }
    }
    const pastWindow = Math.max(shown.bottom - innerHeight, shown.right - innerWidth);
    if (!hidden && pastWindow > SLACK) {
      if (!scroller) {
        faults.add(
          `${where(box)} ${words(text)}: past the window's edge (${Math.round(pastWindow)} px)`,
        );
      }
    }
    if (!hidden) pieces.push({ node, element, box, rects, text });
    if (text.includes('[object '))
      faults.add(`${where(box)} ${words(text)}: an object written as text`);
    if (hidden) continue;
    const control = element.closest('button, .btn, [role=button]');
    if (control && scope.contains(control)) {
      const style = styleOf(control);
      const alpha = (colour) => {
        const parts = colour.match(/[\d.]+/g) ?? [];
        return parts.length === 3 ? 1 : Number(parts[3] ?? 0);
      };
      const framed =
        (parseFloat(style.borderLeftWidth) > 0 && alpha(style.borderLeftColor) > 0.2) ||
        alpha(style.backgroundColor) > 0.05 ||
        style.backgroundImage !== 'none';
      const outer = control.getBoundingClientRect();
      const left = extent.left - outer.left - parseFloat(style.borderLeftWidth);
      const right = outer.right - parseFloat(style.borderRightWidth) - extent.right;
      const within = left > -SLACK && right > -SLACK;
      const shortened = box.scrollWidth > box.clientWidth + SLACK;
      if (framed && within && !shortened && Math.min(left, right) < EDGE) {
        faults.add(
          `${where(control)} ${words(text)}: touches the edges of its button (${Math.round(Math.min(left, right))} px from them)`,
        );
      }
    }
  }

  // What is read whole, shortened all the same, whatever its tooltip says.
  for (const needed of scope.querySelectorAll(NEEDED)) {
    for (const part of [needed, ...needed.querySelectorAll('*')]) {
      const style = styleOf(part);
      if (!clips(style) || !part.checkVisibility({ checkVisibilityCSS: true })) continue;
      if (part.scrollWidth > part.clientWidth + SLACK && part.textContent.trim()) {
        faults.add(`${where(part)} ${words(part.textContent)}: shortened, though it is read whole`);
      }
    }
  }

  // A text that runs out of the panel it is drawn in, over its frame, though nothing clips it.
  for (const { element, text, rects } of pieces) {
    const frame = element.closest(FRAMES);
    // A frame that clips or scrolls keeps its texts to itself: judged above.
    if (!frame || !scope.contains(frame) || clips(styleOf(frame))) continue;
    // What a box between them clips away does not reach the frame.
    const shown = rects.map(({ left, right, bottom }) => ({ left, right, bottom }));
    for (let at = boxOf(element); at && at !== frame; at = at.parentElement) {
      if (!clips(styleOf(at))) continue;
      const room = inner(at);
      for (const rect of shown) {
        rect.left = Math.max(rect.left, room.left);
        rect.right = Math.min(rect.right, room.right);
        rect.bottom = Math.min(rect.bottom, room.bottom);
      }
    }
    const room = frame.getBoundingClientRect();
    const out = Math.max(
      ...shown.map((rect) =>
        Math.max(rect.bottom - room.bottom, rect.right - room.right, room.left - rect.left),
      ),
    );
    if (out > SLACK) {
      faults.add(
        `${where(boxOf(element))} ${words(text)}: runs past its ${name(frame)} (${Math.round(out)} px)`,
      );
    }
  }

  // A text left in English where the page's language has its own words, and the labels that
  // assistive technology reads aloud.
  const untranslated = new Set(english);
  const said = (text) => text.replace(/\s+/g, ' ').trim();
  const leftEnglish = (text) => untranslated.has(said(text)) && !data.includes(said(text));
  for (const { element, text } of pieces) {
    if (leftEnglish(text)) faults.add(`${where(boxOf(element))} ${words(text)}: left in English`);
  }
  const labelled = ['aria-label', 'title', 'placeholder', 'alt'];
  for (const element of scope.querySelectorAll(labelled.map((name) => `[${name}]`).join())) {
    if (element.closest('[hidden], [aria-hidden=true]')) continue;
    if (!element.checkVisibility({ checkVisibilityCSS: true }) && element !== scope) continue;
    for (const name of labelled) {
      const text = element.getAttribute(name);
      if (text && leftEnglish(text)) {
        faults.add(`${where(element)} ${name} ${words(text)}: left in English`);
      }
    }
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
  // No box around a control, nor the window's edge, cuts its keyboard focus ring. A box that
  // scrolls cuts only what no scrolling brings into view.
  const spoken = (control) =>
    words(control.textContent || control.title || control.getAttribute('aria-label') || '');
  const focusable =
    'button, a[href], [tabindex]:not([tabindex="-1"]), input:not([type=hidden]), select, textarea';
  const before = document.activeElement;
  for (const control of scope.querySelectorAll(focusable)) {
    if (control.disabled || control.closest('[inert]')) continue;
    // Some controls show only while they have the focus, as a skip link does.
    control.focus({ preventScroll: true, focusVisible: true });
    if (document.activeElement !== control) continue;
    if (!control.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const rect = control.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    const style = getComputedStyle(control);
    const width = parseFloat(style.outlineWidth) || 0;
    // A ring drawn inside the control (a negative offset) is cut wherever the control is.
    const reach = width + (parseFloat(style.outlineOffset) || 0);
    if (style.outlineStyle === 'none' || width <= 0) continue;
    const ring = {
      left: rect.left - reach,
      top: rect.top - reach,
      right: rect.right + reach,
      bottom: rect.bottom + reach,
    };
    let cut = null;
    for (let at = control.parentElement; at && !cut; at = at.parentElement) {
      const boxStyle = getComputedStyle(at);
      if (at === document.documentElement) {
        const past = Math.max(
          ring.right - innerWidth,
          ring.bottom - innerHeight,
          -ring.left,
          -ring.top,
        );
        if (past > SLACK) cut = ['the window', past];
        break;
      }
      if (!clips(boxStyle)) continue;
      const outer = at.getBoundingClientRect();
      let left = outer.left + at.clientLeft;
      let top = outer.top + at.clientTop;
      let right = left + at.clientWidth;
      let bottom = top + at.clientHeight;
      // What a scrolling box can bring into view is its whole scrolled area, and the box is
      // what the boxes around it show.
      const scrollsX = /auto|scroll/.test(boxStyle.overflowX);
      const scrollsY = /auto|scroll/.test(boxStyle.overflowY);
      if (scrollsX) {
        left -= at.scrollLeft;
        right = left + at.scrollWidth;
      }
      if (scrollsY) {
        top -= at.scrollTop;
        bottom = top + at.scrollHeight;
      }
      const over = Math.max(
        left - ring.left,
        top - ring.top,
        ring.right - right,
        ring.bottom - bottom,
      );
      if (over > SLACK) cut = [name(at), over];
      if (scrollsX || scrollsY) break;
    }
    if (cut) {
      faults.add(
        `${where(control)} ${spoken(control)}: its focus ring cut by ${cut[0]} (${Math.round(cut[1] * 10) / 10} px)`,
      );
    }
  }
  document.activeElement?.blur();
  before?.focus?.({ preventScroll: true });
  return [...faults];
}

/** Scans until two scans in a row agree, so that a screen still filling in is not judged. */
async function settledFaults(page, scope, lang, englishOnly) {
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
    const english = englishOnly ? [] : TRANSLATED[lang];
    const options = { scope, english, data: KEPT };
    const faults = (await page.evaluate(textFaults, options)).sort();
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

async function judge(page, states, { lang, size, phase, found }) {
  const [width, height] = size;
  for (const state of states) {
    await state.reach?.(page);
    const tabs = state.tabs ? await page.locator(state.tabs).count() : 0;
    for (let tab = tabs ? 1 : 0; tab <= tabs; tab++) {
      if (tabs)
        await page
          .locator(state.tabs)
          .nth(tab % tabs)
          .click();
      for (const fault of await settledFaults(page, state.scope, lang, state.englishOnly)) {
        found.push(`${lang} ${width}×${height} ${phase} ${state.name}: ${fault}`);
      }
    }
    if (SHOTS && state.shot) {
      const file = `${state.shot}-${lang}-${width}x${height}-${phase}.png`;
      await page.screenshot({ path: path.join(SHOTS, file) });
    }
    await state.leave?.(page);
    if (state.scope) await page.waitForSelector(state.scope, { state: 'detached' });
  }
}

/**
 * Makes the station busy: its phone lines on, a caller ready, a recording running, a stream live,
 * 25 plays, and a DJ station linked.
 */
async function makeBusy(studio, djCookie) {
  const port = await freePort();
  const udp = {
    platform: 'udp',
    name: 'Link UDP',
    host: '127.0.0.1',
    port,
    audio: { codec: 'mp3' },
  };
  const output = await studio.call('outputs:save', { o: udp });
  await studio.call('outputs:start', { id: output.id });
  await studio.call('rec:start', { name: 'Drive Time' });
  const lines = ['Line 1', 'Line 2'].map((name, i) => ({ name, user: `line${i + 1}` }));
  const cfg = { enabled: true, port: await freePort(), rtpBase: 41000, ringSeconds: 60, lines };
  await studio.call('phone:save', { cfg, passwords: ['first-line-pw', 'second-line-pw'] });
  const items = Array.from({ length: PLAYS + 10 }, (_, i) => `t${i % 5}`);
  await studio.call('rundown:insert', { items });
  const playing = async () =>
    (await studio.call('studio:snapshot')).rundown.findIndex(({ state }) => state === 'playing');
  for (let played = 0; played <= PLAYS; played++) {
    await studio.call('deck:next');
    await until(async () => (await playing()) === played, `item ${played} on air`);
  }
  await until(
    async () => (await studio.call('outputs:status'))[output.id]?.state === 'live',
    'the stream live',
  );
  await until(async () => (await studio.call('rec:status')).recording, 'the recording');
  // A caller the producer made ready, on the presenter's list with the line's name.
  const caller = {
    name: 'Maria Schmidt-Hohenberg',
    location: 'Hamburg',
    topic: 'Traffic',
    line: 'Line 1',
  };
  await studio.call('callers:save', { caller: { ...caller, status: 'ready' } });
  const dj = studio.socket('/ws/dj?slot=1', djCookie);
  await new Promise((resolve, reject) => dj.once('open', resolve).once('error', reject));
  await until(
    async () => (await studio.call('studio:snapshot')).djs?.some(({ connected }) => connected),
    'the DJ station linked',
  );
}

test('no text is cut, runs into another or stays English, at 1366 × 768 and larger', async (t) => {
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
    ...ROLE_PAGES.map((role) => [
      `/${role}`,
      {},
      [started],
      [{ name: `/${role}`, shot: ['presenter', 'recorder'].includes(role) && role }],
    ]),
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
    // The listeners' page speaks English only.
    [
      `${studio.publicUrl}/listen`,
      { cookie: null },
      [['#play']],
      [{ name: '/listen', englishOnly: true }],
    ],
  ];
  // What a busy station changes is on the pages of the studio's roles.
  const BUSY_PAGES = PAGES.filter(([target]) => target.startsWith('/') && target !== '/pair');

  // The languages side by side; each opens one page at a time and judges it at each size.
  const walk = (pages, phase) =>
    Promise.all(
      LANGS.map(async ([lang]) => {
        for (const [target, options, ready, states] of pages) {
          const [width, height] = SIZES[0];
          const page = await openPage(browser, studio, target, {
            viewport: { width, height },
            prepare: prepareLanguage(lang),
            ...options,
          });
          for (const [selector, how] of ready) await page.waitForSelector(selector, how);
          for (const size of SIZES) {
            await page.setViewportSize({ width: size[0], height: size[1] });
            await judge(page, states, { lang, size, phase, found });
          }
          await page.context().close();
        }
      }),
    );
  await walk(PAGES, 'quiet');
  await makeBusy(studio, djCookie);
  await walk(BUSY_PAGES, 'busy');
  assert.deepEqual(found.sort(), [], `texts that do not fit:\n${found.join('\n')}\n`);
});
