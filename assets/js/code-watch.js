// Written by the build into each page that names it, so that it comes with the page or not at all,
// and allowed there by its hash. When the page's code or styles cannot be loaded because the studio
// is away, as while it restarts, nothing of the page runs to mend it, so this loads the page again
// once the studio serves them.
{
  const FIRST_WAIT_MS = 500;
  const LONGEST_WAIT_MS = 8000;
  const GROWTH = 1.6;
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
        waitMs = Math.min(LONGEST_WAIT_MS, waitMs * GROWTH);
      });

  // A studio that serves the file again may have come back between the failure and this fetch,
  // or failed it for a reason that loading again would not mend: it is loaded again, but not more
  // often than this, so that such a page does not load for ever.
  const RELOADED_KEY = 'sv_code_reloaded';
  const LEAST_BETWEEN_RELOADS_MS = 30_000;
  const reloadUnlessJustDone = () => {
    let last = 0;
    try {
      last = Number(sessionStorage.getItem(RELOADED_KEY)) || 0;
    } catch {
      // Without storage each failure may load the page again.
    }
    const wait = last + LEAST_BETWEEN_RELOADS_MS - Date.now();
    setTimeout(
      () => {
        try {
          sessionStorage.setItem(RELOADED_KEY, String(Date.now()));
        } catch {
          // As above.
        }
        location.reload();
      },
      Math.max(wait, 0),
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
  window.addEventListener('load', () => window.removeEventListener('error', watch, true), {
    once: true,
  });
}
