// The icon set: drawings on a 24 × 24 grid, stroked in the current text colour unless solid.
import { classes } from './dom.js';

const path = (d) => `<path d="${d}"/>`;
const ring = (x, y, r) => `<circle cx="${x}" cy="${y}" r="${r}"/>`;
const box = (x, y, w, h, r = 2) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}"/>`;
const solid = (...shapes) => `<g fill="currentColor" stroke="none">${shapes.join('')}</g>`;

const PADLOCK = box(5, 11, 14, 10) + path('M12 15v2');

const ICONS = {
  ad: path('M3 9.5h3.5L11 5.5v13l-4.5-4H3zM15 9a4.5 4.5 0 0 1 0 6M18 6a9 9 0 0 1 0 12'),
  cal: box(4, 5, 16, 16) + path('M4 10h16M8 3v4M16 3v4'),
  copy: box(9, 9, 12, 12) + path('M5 15H3V3h12v2'),
  disc: ring(12, 12, 9) + ring(12, 12, 2.5),
  dot: solid(ring(12, 12, 4)),
  down: path('M12 5v14M6 13l6 6 6-6'),
  download: path('M12 4v11M7 10l5 5 5-5M4 20h16'),
  ear: path('M4 15v-3a8 8 0 0 1 16 0v3') + box(3, 14, 4, 6, 1.5) + box(17, 14, 4, 6, 1.5),
  edit: path('M4 20l1-5L16 4l4 4L9 19zM13.5 6.5l4 4'),
  expand: path('M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5'),
  external: path('M10 5H4v15h15v-6M14 3h7v7M21 3L11 13'),
  flag: path('M5 21V4h14l-3 4.5 3 4.5H5'),
  folder: path('M3 19V5h6l2 3h10v11z'),
  globe: ring(12, 12, 9) + path('M3 12h18M12 3c-5 5-5 13 0 18M12 3c5 5 5 13 0 18'),
  grip: solid(...[6, 12, 18].flatMap((y) => [ring(9, y, 1.6), ring(15, y, 1.6)])),
  hash: path('M9 4L7 20M17 4l-2 16M4.5 9h16M3.5 15h16'),
  hangup: solid(path('M1.5 13c5-6 16-6 21 0l-2 3.5-4.5-1.5v-3a13 13 0 0 0-8 0v3l-4.5 1.5z')),
  link: path('M10 8H7a4 4 0 0 0 0 8h3M14 8h3a4 4 0 0 1 0 8h-3M8.5 12h7'),
  list: path('M9 6h11M9 12h11M9 18h11M4 6h.5M4 12h.5M4 18h.5'),
  live:
    solid(ring(12, 12, 2.2)) +
    path('M8 8a5.7 5.7 0 0 0 0 8M16 8a5.7 5.7 0 0 1 0 8') +
    path('M5 5a10 10 0 0 0 0 14M19 5a10 10 0 0 1 0 14'),
  lock: PADLOCK + path('M8 11V7a4 4 0 0 1 8 0v4'),
  mic: box(9, 3, 6, 11, 3) + path('M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6'),
  next: solid(path('M5 4.5l11 7.5-11 7.5z'), box(17, 4.5, 3, 15, 1)),
  pause: solid(box(6, 5, 4, 14, 1), box(14, 5, 4, 14, 1)),
  phone: solid(
    path('M3 4.5L7.5 3 10 8l-2.2 2a13 13 0 0 0 6.2 6.2l2-2.2 5 2.5-1.5 4.5C10 21 3 14 3 4.5z'),
  ),
  play: solid(path('M7 4.5l13 7.5-13 7.5z')),
  plus: path('M12 5v14M5 12h14'),
  print: path('M7 8V3h10v5M7 17H3V8h18v9h-4M7 13h10v8H7z'),
  rec: solid(ring(12, 12, 7)),
  refresh: path('M19.5 14.5a8 8 0 1 1-1.2-7.5L20 9M20 4v5h-5'),
  remote: path('M12 21l-5.3-6.5a7 7 0 1 1 10.6 0z') + ring(12, 10, 2.2),
  save: path('M4 4h13l3 3v13H4zM8 4v5h7V4M8 20v-6h8v6'),
  shuffle: path('M3 7h4l8 10h6M3 17h4l8-10h6M18 4l3 3-3 3M18 14l3 3-3 3'),
  sliders: path('M6 4v16M12 4v16M18 4v16M3.5 15h5M9.5 8h5M15.5 13h5'),
  stop: solid(box(5.5, 5.5, 13, 13, 2.5)),
  touch: box(5, 3, 14, 18) + path('M11 17.5h2'),
  trash: path('M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v5M14 11v5'),
  unlock: PADLOCK + path('M8 11V7a4 4 0 0 1 7.7-1.5'),
  up: path('M12 19V5M6 11l6-6 6 6'),
  x: path('M6 6l12 12M18 6L6 18'),
};

/** An unknown name gives an empty drawing. */
export function icon(name, extraClass) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', classes('ico', extraClass));
  if (Object.hasOwn(ICONS, name)) svg.innerHTML = ICONS[name];
  return svg;
}
