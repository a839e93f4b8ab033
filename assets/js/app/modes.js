// What a page is for, as told by its address: its mode and the screens it offers.
import { t } from '../i18n.js';

const LABELS = {
  studio: 'Studio',
  presenter: 'Presenter',
  rundown: 'Rundown',
  library: 'Library',
  playlists: 'Playlists',
  scheduler: 'Scheduler',
  ads: 'Commercials',
  recorder: 'Recorder',
  producer: 'Producer',
  dj: 'DJ Station',
  guide: 'Program guide',
  streaming: 'Streaming',
  soundlab: 'Sound Lab',
  devices: 'Devices',
  logs: 'Logs',
  settings: 'Settings',
};

const NAVIGATION = {
  studio: [
    'studio',
    'library',
    'playlists',
    'scheduler',
    'ads',
    'recorder',
    'producer',
    'dj',
    'guide',
    'streaming',
    'soundlab',
    'devices',
    'logs',
    'settings',
  ],
  scheduler: ['scheduler', 'ads', 'guide', 'playlists', 'library', 'logs', 'settings'],
  presenter: ['presenter'],
  traffic: ['ads'],
  recorder: ['recorder'],
  rundown: ['rundown'],
  producer: ['producer'],
};

export const screenLabel = (id) => (Object.hasOwn(LABELS, id) ? t(LABELS[id]) : '');

/** `solo` is the screen named by the query "view" of a single-screen page, else empty. */
export function readAddress({ pathname, search }) {
  const segment = pathname.split('/')[1];
  const mode = Object.hasOwn(NAVIGATION, segment) ? segment : 'studio';
  const solo = new URLSearchParams(search).get('view') ?? '';
  const reduced = NAVIGATION[mode].length > 1 && Object.hasOwn(LABELS, solo);
  return { mode, solo, screens: reduced ? [solo] : NAVIGATION[mode] };
}
