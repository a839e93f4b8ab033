// The station's public player: plays the live stream, shows what is on air, what played lately and
// today's programmes. It talks only to the listener server that served it.

const NOW_PLAYING_EVERY_MS = 10_000;
const GUIDE_EVERY_MS = 300_000;
const RETRY_AFTER_MS = 2000;
const BAR_COUNT = 28;
const BARS_EVERY_MS = 180;
const BAR_REST = 0.15;
const HISTORY_SHOWN = 10;
const SHORTEST_ON_AIR_MIN = 15;
const MINUTE_MS = 60_000;

const PLAY_SHAPE = 'M8 5.5v13l10.5-6.5z';
const PAUSE_SHAPE = 'M6.5 5h4v14h-4zM13.5 5h4v14h-4z';

const byId = (id) => document.getElementById(id);
const audio = byId('audio');
const button = byId('play');

/** Set only once playback has really started, and cleared by the listener's stop. */
let playing = false;
let streams = [];
let hls = null;
let retry = null;
let stationName = '';

const twoDigits = (number) => String(number).padStart(2, '0');
const clock = (time) => {
  if (!Number.isFinite(time)) return '';
  const date = new Date(time);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
};
const localDate = (date) =>
  `${String(date.getFullYear()).padStart(4, '0')}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;

function element(tag, className, ...children) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  made.append(...children.filter((child) => child != null && child !== ''));
  return made;
}

function pickStream() {
  const can = (type) => audio.canPlayType(type) !== '';
  const first = (codec) => streams.find((stream) => stream.codec === codec)?.url;
  if (first('mp3') && can('audio/mpeg')) return first('mp3');
  if (first('aac') && can('audio/aac')) return first('aac');
  if (hls && can('application/vnd.apple.mpegurl')) return hls;
  return streams[0]?.url || '/live.mp3';
}

/** A fresh address, so that no cache hands back an old piece of the stream. */
const stamped = (address) => `${address}${address.includes('?') ? '&' : '?'}t=${Date.now()}`;

function showPlaying(on) {
  byId('ico').setAttribute('d', on ? PAUSE_SHAPE : PLAY_SHAPE);
  button.setAttribute('aria-label', on ? 'Pause' : 'Play');
}

async function start(address) {
  audio.src = address;
  await audio.play();
  playing = true;
  showPlaying(true);
}

function stop() {
  playing = false;
  clearTimeout(retry);
  retry = null;
  audio.pause();
  // Without a source the element lets go of the connection.
  audio.removeAttribute('src');
  audio.load();
  showPlaying(false);
}

button.addEventListener('click', () => {
  if (playing) {
    stop();
    return;
  }
  const address = pickStream();
  start(address.includes('?') ? address : stamped(address)).catch(() => {
    if (!playing) showPlaying(false);
  });
});

// A stream that breaks or ends is taken up again, unless the listener stopped meanwhile.
function retrySoon() {
  if (!playing || retry !== null) return;
  retry = setTimeout(() => {
    retry = null;
    if (playing) start(stamped(pickStream())).catch(() => {});
  }, RETRY_AFTER_MS);
}
audio.addEventListener('error', retrySoon);
audio.addEventListener('ended', retrySoon);

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

const text = (value) => (typeof value === 'string' ? value : '');

/** What a request that fails would have changed stays as it was until the next refresh. */
const refresh = (path, show) =>
  getJson(path)
    .then(show)
    .catch(() => {});

function refreshNowPlaying() {
  refresh('/api/public/nowplaying', showNowPlaying);
  refresh('/api/public/history', showHistory);
}

function showNowPlaying(data) {
  if (!data || typeof data !== 'object') return;
  streams = Array.isArray(data.streams) ? data.streams.filter((s) => s && text(s.url)) : [];
  hls = text(data.hls) || null;
  if (text(data.station)) {
    stationName = data.station;
    byId('station').textContent = stationName;
    document.title = `${stationName} — Listen live`;
  }
  byId('tagline').textContent = text(data.tagline);
  const now = data.nowPlaying ?? {};
  const title = text(now.title);
  const artist = text(now.artist);
  byId('title').textContent = title || 'Live';
  byId('artist').textContent = artist;
  byId('showname').textContent = text(now.show) || 'Now playing';
  const next = data.next;
  const nextTitle = text(next?.title);
  byId('next').textContent = next
    ? `Next: ${nextTitle}${text(next.artist) ? ` — ${next.artist}` : ''}`
    : '';
  if ('mediaSession' in navigator && title && typeof MediaMetadata === 'function') {
    navigator.mediaSession.metadata = new MediaMetadata({ title, artist, album: stationName });
  }
}

function showHistory(items) {
  if (!Array.isArray(items)) return;
  const lines = items.slice(0, HISTORY_SHOWN).map((item) => {
    const artist = text(item?.artist);
    return element(
      'li',
      null,
      element('span', 'when', clock(item?.t)),
      artist ? `${artist} — ` : '',
      text(item?.title),
    );
  });
  byId('hist').replaceChildren(...lines);
}

function refreshGuide() {
  refresh('/api/public/guide', showToday);
  showLinks();
}

function showToday(guide) {
  if (!Array.isArray(guide?.days)) return;
  const today = guide.days.find((day) => day?.date === localDate(new Date()));
  const items = Array.isArray(today?.items) ? today.items : [];
  if (items.length === 0) {
    byId('today').replaceChildren(element('li', null, 'Music all day.'));
    return;
  }
  const now = Date.now();
  const rows = items.map((item) => {
    const from = Number(item?.at);
    const minutes = Math.max(SHORTEST_ON_AIR_MIN, Number(item?.durationMin) || 0);
    const onAir = now >= from && now < from + minutes * MINUTE_MS;
    const host = text(item?.host);
    return element(
      'li',
      onAir ? 'onair' : null,
      element('span', 'when', `${text(item?.start)} – ${text(item?.end)}`),
      element('b', null, text(item?.name)),
      host ? element('span', 'host', `with ${host}`) : null,
    );
  });
  byId('today').replaceChildren(...rows);
}

function showLinks() {
  const link = (href, label) => {
    const anchor = element('a', null, label);
    anchor.href = href;
    return anchor;
  };
  byId('links').replaceChildren(
    link('/guide', 'Full programme guide'),
    ' · ',
    link('/guide.ics', 'Calendar'),
  );
}

// The level bars are decoration: they move while the stream plays, and not at all for those who
// asked for less motion.
const bars = Array.from({ length: BAR_COUNT }, () => element('i'));
byId('bars').append(...bars);
const still = matchMedia('(prefers-reduced-motion: reduce)');
setInterval(() => {
  const moving = playing && !still.matches;
  for (const bar of bars) {
    const share = moving ? BAR_REST + Math.random() * (1 - BAR_REST) : BAR_REST;
    bar.style.height = `${Math.round(share * 100)}%`;
  }
}, BARS_EVERY_MS);

refreshNowPlaying();
refreshGuide();
setInterval(refreshNowPlaying, NOW_PLAYING_EVERY_MS);
setInterval(refreshGuide, GUIDE_EVERY_MS);
