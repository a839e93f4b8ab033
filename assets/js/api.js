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
 * Besides the studio's push events it fires "connection" (true or false) and "locked" (the name of
 * a method that was refused for want of the admin PIN).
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

  /** Resolves to the result, or rejects with an Error that holds the text for the user. */
  call(method, params = {}, timeoutMs = REPLY_TIMEOUT_MS) {
    const id = ++this.#lastId;
    const text = JSON.stringify({ id, m: method, p: params });
    return new Promise((resolve, reject) => {
      const giveUp = () => this.#take(id).reject(new Error(t('The studio did not answer in time')));
      const request = { resolve, reject, timer: setTimeout(giveUp, timeoutMs), unsent: text };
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
    this.#open = false;
    this.fire('connection', false);
    for (const id of [...this.#pending.keys()]) {
      this.#take(id).reject(new Error(t('Connection to the studio was lost')));
    }
    if (UNPAIRED_CLOSE_CODES.includes(code)) {
      location.assign('/pair');
      return;
    }
    setTimeout(() => this.#reconnect(), this.#backoffMs);
    this.#backoffMs = Math.min(MAX_BACKOFF_MS, this.#backoffMs * BACKOFF_GROWTH);
  }

  // A refused socket does not tell why; a page request does.
  async #reconnect() {
    const response = await probe('/studio');
    if (response?.type === 'opaqueredirect' || response?.status === 307) location.assign('/pair');
    else this.#openSocket();
  }
}

/** Asks for a page without following a redirect; null when the studio cannot be reached. */
function probe(path) {
  return fetch(path, { redirect: 'manual', cache: 'no-store' }).catch(() => null);
}

export const api = new RequestClient();
