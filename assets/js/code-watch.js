// Written by the build into each page that names it, so that it comes with the page or not at all,
// and allowed there by its hash. When the page's code or styles cannot be loaded because the studio
// is away, as while it restarts, nothing of the page runs to mend it, so this loads the page again
// once the studio serves them.
{
  // As the page's socket waits between its attempts to reach the studio.
  const FIRST_WAIT_MS = 500;
  const LONGEST_WAIT_MS = 8000;
  const GROWTH = 1.6;
  const nextWait = (waitMs) => Math.min(LONGEST_WAIT_MS, waitMs * GROWTH);
  let waitMs = FIRST_WAIT_MS;
  let watching = false;

  const loadAgainWhenServed = (url) =>
    fetch(url, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        location.reload();
      })
      .catch(() => {
        setTimeout(() => loadAgainWhenServed(url), waitMs);
        waitMs = nextWait(waitMs);
      });

  // A studio that serves the file again may have come back between the failure and this fetch,
  // or failed it for a reason that loading again would not mend: it is loaded again, each time a
  // longer pause after the last, so that such a page does not load in a loop, while one that a
  // studio restarting again and again keeps interrupting still starts soon after it is back. A
  // page that loads whole starts the pauses afresh.
  const RELOADED_KEY = 'sv_code_reloaded';
  const PAUSE_KEY = 'sv_code_reload_pause';
  const stored = (key) => {
    try {
      return Number(sessionStorage.getItem(key)) || 0;
    } catch {
      // Without storage each failure may load the page again.
      return 0;
    }
  };
  const store = (entries) => {
    try {
      for (const [key, value] of entries) {
        if (value === null) sessionStorage.removeItem(key);
        else sessionStorage.setItem(key, String(value));
      }
    } catch {
      // As above.
    }
  };
  const reloadUnlessJustDone = () => {
    const last = stored(RELOADED_KEY);
    const lastPause = stored(PAUSE_KEY);
    const pause = last ? (lastPause ? nextWait(lastPause) : FIRST_WAIT_MS) : 0;
    setTimeout(
      () => {
        store([
          [RELOADED_KEY, Date.now()],
          [PAUSE_KEY, pause],
        ]);
        location.reload();
      },
      Math.max(last + pause - Date.now(), 0),
    );
  };

  // A module of the page's graph, or a style sheet it imports, that fails to load fails the
  // element that named it, which tells no one.
  const failedFile = (element) => {
    if (element?.tagName === 'SCRIPT') return element.src;
    if (element?.tagName === 'LINK' && element.relList.contains('stylesheet')) return element.href;
    return '';
  };
  const watch = ({ target }) => {
    const url = failedFile(target);
    if (watching || !url) return;
    watching = true;
    fetch(url, { cache: 'no-store' }).then(reloadUnlessJustDone, () => loadAgainWhenServed(url));
  };
  window.addEventListener('error', watch, true);
  // What the page's own code loads later is its own to mend.
  window.addEventListener(
    'load',
    () => {
      window.removeEventListener('error', watch, true);
      if (!watching) {
        store([
          [RELOADED_KEY, null],
          [PAUSE_KEY, null],
        ]);
      }
    },
    { once: true },
  );
}
