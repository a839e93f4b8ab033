// The native window around the page. In an ordinary browser every operation here does nothing.
import { Emitter } from './emitter.js';

const events = new Emitter();
const waiting = new Map();
let lastId = 0;
// A close request that came while the page was still starting, before anyone took requests.
let closeWaiting = false;
let closeTaken = false;

function post(id, cmd, args) {
  window.ipc.postMessage(JSON.stringify({ id, cmd, ...args }));
}

export const shell = {
  get available() {
    return Boolean(window.ipc && window.__desktop);
  },

  /** True in the studio program's own windows. The station program never answers a `call`. */
  get answers() {
    return this.available && !window.__remoteApp;
  },

  /** Resolves to the shell's reply; to null at once in a browser. */
  call(command, args = {}) {
    if (!this.available) return Promise.resolve(null);
    return new Promise((resolve) => {
      waiting.set(++lastId, resolve);
      post(lastId, command, args);
    });
  },

  send(command, args = {}) {
    if (this.available) post(0, command, args);
  },

  /** `subscriber` gets the paths of files dropped from the operating system. */
  onDrop(subscriber) {
    events.on('drop', subscriber);
  },

  /** A request that came before the first subscriber is handed to it. */
  onCloseRequest(subscriber) {
    events.on('close', subscriber);
    closeTaken = true;
    if (closeWaiting) {
      closeWaiting = false;
      window.__shell.closeRequest();
    }
  },
};

/** Opens a page of the studio in a window of its own. */
export function openWindow(path) {
  if (shell.available) shell.send('openWindow', { path });
  else window.open(path, '_blank', 'popup,width=1440,height=900');
}

// The shell calls these by evaluating script in the page.
window.__shell = {
  reply(id, value) {
    waiting.get(id)?.(value);
    waiting.delete(id);
  },
  dropped(paths) {
    events.fire('drop', paths);
  },
  // Left unacknowledged until the page can ask, so that a page that never gets that far is
  // overruled by the window.
  closeRequest() {
    if (!closeTaken) {
      closeWaiting = true;
      return;
    }
    shell.send('closeAck');
    events.fire('close');
  },
};

// A page never learns the path of a dropped file. The shell does, and answers through `dropped`.
if (window.__desktop && window.chrome?.webview?.postMessageWithAdditionalObjects) {
  const carriesFiles = (event) => event.dataTransfer?.types.includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (event) => {
    if (!carriesFiles(event) || !event.dataTransfer.files.length) return;
    event.preventDefault();
    const { files } = event.dataTransfer;
    window.chrome.webview.postMessageWithAdditionalObjects('solvane:files', files);
  });
}
