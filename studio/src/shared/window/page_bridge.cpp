/*
 * Holds the page's half of the channel as script text and joins it to the toolkit's client. In the
 * page, calls to the native side go through send, which needs the channel object solvaneShell;
 * without a transport nothing is set up. requestMIDIAccess calls midiOpen and resolves on an
 * array, else rejects. In return the native side calls window.__solvaneMidi: ports takes a
 * complete list, message fires an event at one connected port. If "A" and "B" are known and a list
 * holds only "A", "B" turns disconnected with one statechange; when it returns, the same object is
 * connected again, so the page's handlers survive.
 */
#include "shared/window/page_bridge.h"

namespace solvane::window {
namespace {

// Messages sent before the channel is up wait for it, in order. A page learns nothing of the
// native side but these few functions.
constexpr std::string_view kBridge = R"js(
(function () {
  'use strict';
  const QWebChannel = channelClient();
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  let native = null;
  const waiting = [];
  const send = (call) => (native ? call(native) : waiting.push(call));
  new QWebChannel(transport, (channel) => {
    native = channel.objects.solvaneShell;
    for (const call of waiting.splice(0)) call(native);
  });

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (text) => { text = String(text); send((n) => n.postMessage(text)); } }),
  });
  // Dropped files: the page hands over the message and how many files it took; the paths come
  // from the native side, which saw the drop.
  const webview = Object.freeze({
    postMessage: (text) => window.ipc.postMessage(typeof text === 'string' ? text : JSON.stringify(text)),
    postMessageWithAdditionalObjects: (text, files) => {
      const count = files && typeof files.length === 'number' ? files.length : 0;
      text = String(text);
      send((n) => n.postFiles(text, count));
    },
  });
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });

  // Zooming by wheel or pinch would upset the console's fixed layout; the page still gets the wheel.
  window.addEventListener('wheel', (event) => { if (event.ctrlKey) event.preventDefault(); },
    { capture: true, passive: false });

  // Web MIDI, served by the native side to the pages it permits.
  const ports = new Map();
  let access = null;
  class Port extends EventTarget {
    constructor(info) {
      super();
      Object.assign(this, { id: info.id, name: info.name, manufacturer: '', version: '',
        type: info.type, state: 'connected', connection: 'open' });
    }
  }
  class Input extends Port {
    set onmidimessage(handler) {
      if (this._handler) this.removeEventListener('midimessage', this._handler);
      this._handler = handler;
      if (handler) this.addEventListener('midimessage', handler);
    }
    get onmidimessage() { return this._handler || null; }
  }
  class Output extends Port {
    send(data) { const bytes = Array.from(data, (b) => b & 255); send((n) => n.midiSend(this.id, bytes)); }
    open() { return Promise.resolve(this); }
    close() { return Promise.resolve(this); }
  }
  const mapOf = (type) => {
    const list = () => [...ports.values()].filter((p) => p.type === type && p.state === 'connected');
    return Object.freeze({
      get size() { return list().length; },
      values: () => list()[Symbol.iterator](),
      keys: () => list().map((p) => p.id)[Symbol.iterator](),
      entries: () => list().map((p) => [p.id, p])[Symbol.iterator](),
      forEach: (f) => list().forEach((p) => f(p, p.id)),
      get: (id) => list().find((p) => p.id === id),
      has: (id) => list().some((p) => p.id === id),
      [Symbol.iterator]: () => list().map((p) => [p.id, p])[Symbol.iterator](),
    });
  };
  class Access extends EventTarget {
    constructor() { super(); this.inputs = mapOf('input'); this.outputs = mapOf('output'); this.sysexEnabled = false; }
    set onstatechange(handler) {
      if (this._handler) this.removeEventListener('statechange', this._handler);
      this._handler = handler;
      if (handler) this.addEventListener('statechange', handler);
    }
    get onstatechange() { return this._handler || null; }
  }
  Object.defineProperty(window, '__solvaneMidi', { value: Object.freeze({
    ports(list) {
      const seen = new Set();
      for (const info of list) {
        seen.add(info.id);
        if (ports.has(info.id) && ports.get(info.id).state === 'connected') continue;
        const port = ports.get(info.id) || new (info.type === 'input' ? Input : Output)(info);
        port.state = 'connected';
        ports.set(info.id, port);
        if (access) access.dispatchEvent(Object.assign(new Event('statechange'), { port }));
      }
      for (const port of ports.values()) {
        if (seen.has(port.id) || port.state === 'disconnected') continue;
        port.state = 'disconnected';
        if (access) access.dispatchEvent(Object.assign(new Event('statechange'), { port }));
      }
    },
    message(id, bytes) {
      const port = ports.get(id);
      if (!port || port.state !== 'connected') return;
      port.dispatchEvent(Object.assign(new Event('midimessage'), { data: Uint8Array.from(bytes) }));
    },
  }) });
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { configurable: true, value: function () {
    return new Promise((resolve, reject) => send((n) => n.midiOpen((list) => {
      if (!Array.isArray(list)) return reject(new DOMException('MIDI access was refused.', 'SecurityError'));
      access = access || new Access();
      window.__solvaneMidi.ports(list);
      resolve(access);
    })));
  } });
})();
)js";

}  // namespace

// Wraps the client in a function named channelClient, which the bridge calls as its first step;
// the name must match in both. The client has to define QWebChannel, since that is what the
// function returns, and the local module object gives it something to export to instead of a
// global. The line breaks around the client keep a line comment at its end from swallowing the
// return. The outer function keeps channelClient itself off the window object. The native object
// and method names in the bridge, such as postFiles and midiOpen, must likewise stay equal to the
// slots of ShellChannel.
std::string page_bridge_script(const std::string& channel_script) {
  // The channel's client stays inside the bridge's own scope, out of the page's reach.
  return "(function () {\nfunction channelClient() {\nvar module = {};\n" + channel_script +
         "\nreturn QWebChannel;\n}\n" + std::string(kBridge) + "\n})();\n";
}

}  // namespace solvane::window
