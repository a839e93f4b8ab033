// The page's one socket to the studio: requests, their replies, push events and reconnection.
import { Emitter } from './emitter.js';
import { t } from './i18n.js';
import { toast } from './ui.js';

export { openWindow, shell } from './shell-bridge.js';

const REPLY_TIMEOUT_MS = 30_000;
const FIRST_BACKOFF_MS = 500;
const MAX_BACKOFF_MS = 8000;
const BACKOFF_GROWTH = 1.6;
const SESSION_RENEWAL_MS = 3_600_000;
const UNPAIRED_CLOSE_CODES = [1008, 4401];

/**
 * Besides the studio's push events it fires "connection" (true or false), "refused" (why a socket
 * could not be opened: `{ words, told }`, the words in English for `tStudio` since the page's
 * language may not be known yet, `told` when the studio gave them) and "locked" (the name of a
 * method that was refused for want of the admin PIN).
 */
class RequestClient extends Emitter {
  #socket = null;
  #open = false;
  #lastId = 0;
  #backoffMs = FIRST_BACKOFF_MS;
  /**
   * Unanswered requests by id. While the socket is closed this is also the queue, so a request that
   * was reported as failed can never be sent afterwards.
   */
  #pending = new Map();

  get open() {
    return this.#open;
  }

  /** Call once; the client then stays connected for the life of the page. */
  connect() {
    this.#openSocket();
    // Loading a page renews the session cookie, and a studio window stays open for months.
    setInterval(() => probe(location.pathname), SESSION_RENEWAL_MS);
  }

  /**
   * Resolves to the result, or rejects with an Error that holds the text for the user. With no
   * time-out (null) only a lost connection ends the wait.
   */
  call(method, params = {}, timeoutMs = REPLY_TIMEOUT_MS) {
    const id = ++this.#lastId;
    const text = JSON.stringify({ id, m: method, p: params });
    return new Promise((resolve, reject) => {
      const giveUp = () => this.#take(id).reject(new Error(t('The studio did not answer in time')));
      const timer = timeoutMs === null ? null : setTimeout(giveUp, timeoutMs);
      const request = { resolve, reject, timer, unsent: text };
      this.#pending.set(id, request);
      if (this.#open) this.#send(request);
    });
  }

  /** Like `call`, but a failure becomes a toast and the result undefined. */
  async do(method, params, okMessage) {
    try {
      const result = await this.call(method, params);
      if (okMessage) toast(okMessage, 'ok');
      return result;
    } catch ({ message }) {
      const locked = message.startsWith('LOCKED');
      toast(locked ? t('Admin PIN required') : message, 'error');
      if (locked) this.fire('locked', method);
      return undefined;
    }
  }

  /**
   * The page's first answer to `method`, such as its boot: asked again each time the socket comes
   * back and, after a refusal on an open socket, once the back-off has passed, until the studio
   * gives one. `trouble` hears each time what keeps the page from it, in English words.
   */
  async firstAnswer(method, trouble) {
    const stopHearing = this.on('refused', ({ words }) => trouble(words));
    try {
      for (let waitMs = FIRST_BACKOFF_MS; ; waitMs = nextBackoff(waitMs)) {
        if (!this.#open) await this.#nextOpening();
        try {
          // A large first answer may wait its turn at the studio and take minutes on a slow line:
          // asked again meanwhile, it would be built and sent once more, and never arrive in time.
          return await this.call(method, {}, null);
        } catch ({ message }) {
          trouble(message);
        }
        if (this.#open) await new Promise((resolve) => setTimeout(resolve, waitMs));
      }
    } finally {
      stopHearing();
    }
  }

  /** Like `call`, but a failure is silent and gives `fallback`. */
  quiet(method, params, fallback) {
    return this.call(method, params).catch(() => fallback);
  }

  #openSocket() {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    this.#socket = new WebSocket(`${scheme}://${location.host}/ws`);
    this.#socket.onopen = () => this.#opened();
    this.#socket.onmessage = ({ data }) => this.#receive(data);
    this.#socket.onclose = ({ code }) => this.#closed(code);
  }

  #nextOpening() {
    return new Promise((resolve) => {
      const stopHearing = this.on('connection', (open) => {
        if (!open) return;
        stopHearing();
        resolve();
      });
    });
  }

  #opened() {
    this.#open = true;
    this.#backoffMs = FIRST_BACKOFF_MS;
    for (const request of this.#pending.values()) if (request.unsent) this.#send(request);
    this.fire('connection', true);
  }

  #send(request) {
    this.#socket.send(request.unsent);
    request.unsent = null;
  }

  #take(id) {
    const request = this.#pending.get(id);
    this.#pending.delete(id);
    clearTimeout(request.timer);
    return request;
  }

  #receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (this.#pending.has(message?.id)) {
      const request = this.#take(message.id);
      if ('e' in message) request.reject(new Error(message.e));
      else request.resolve(message.r);
    } else if (message?.ev) {
      this.fire(message.ev, message.d);
    }
  }

  #closed(code) {
    const refused = !this.#open;
    this.#open = false;
    this.fire('connection', false);
    for (const id of [...this.#pending.keys()]) {
      this.#take(id).reject(new Error(t('Connection to the studio was lost')));
    }
    if (UNPAIRED_CLOSE_CODES.includes(code)) {
      location.assign('/pair');
      return;
    }
    if (refused) this.#askWhyRefused();
    setTimeout(() => this.#reconnect(), this.#backoffMs);
    this.#backoffMs = nextBackoff(this.#backoffMs);
  }

  // A browser is not told why an upgrade was refused, so the studio answers it on its own.
  async #askWhyRefused() {
    const response = await probe('/api/socket-room');
    const room = response?.ok ? await response.json().catch(() => null) : null;
    if (this.#open) return;
    if (room?.room === false) this.fire('refused', { words: String(room.reason), told: true });
    else if (response) this.fire('refused', { words: 'Reconnecting to the studio…', told: false });
    else this.fire('refused', { words: 'Cannot reach the studio computer', told: false });
  }

  // A refused socket does not tell why; a page request does.
  async #reconnect() {
    const response = await probe('/studio');
    if (response?.type === 'opaqueredirect' || response?.status === 307) location.assign('/pair');
    else this.#openSocket();
  }
}

function nextBackoff(waitMs) {
  return Math.min(MAX_BACKOFF_MS, waitMs * BACKOFF_GROWTH);
}

/** Asks for a page without following a redirect; null when the studio cannot be reached. */
function probe(path) {
  return fetch(path, { redirect: 'manual', cache: 'no-store' }).catch(() => null);
}

export const api = new RequestClient();
