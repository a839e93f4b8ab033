// A classic script, deferred as modules are and so run before the page's own, which come after it:
// when they cannot be loaded because the studio is away, as while it restarts, nothing of the page
// runs to reconnect it, so this loads the page again once the studio serves them.
{
  const FIRST_WAIT_MS = 500;
  const LONGEST_WAIT_MS = 8000;
  const GROWTH = 1.6;
  let waitMs = FIRST_WAIT_MS;
  let watching = false;

  const loadAgainWhenServed = (src) =>
    fetch(src, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        location.reload();
      })
      .catch(() => {
        setTimeout(() => loadAgainWhenServed(src), waitMs);
        waitMs = Math.min(LONGEST_WAIT_MS, waitMs * GROWTH);
      });

  // A studio that serves the entry again may have come back between the failure and this fetch,
  // or failed it for a reason that loading again would not mend: it is loaded again, but not more
  // often than this, so that such a page does not load for ever.
  const RELOADED_KEY = 'sv_code_reloaded';
  const LEAST_BETWEEN_RELOADS_MS = 30_000;
  const reloadUnlessJustDone = () => {
    const last = Number(sessionStorage.getItem(RELOADED_KEY)) || 0;
    const wait = last + LEAST_BETWEEN_RELOADS_MS - Date.now();
    setTimeout(
      () => {
        sessionStorage.setItem(RELOADED_KEY, String(Date.now()));
        location.reload();
      },
      Math.max(wait, 0),
    );
  };

  // A module of the page's graph that fails to load fails its script element, which tells no one.
  const watch = ({ target }) => {
    if (watching || target?.tagName !== 'SCRIPT' || target.type !== 'module') return;
    watching = true;
    fetch(target.src, { cache: 'no-store' }).then(reloadUnlessJustDone, () =>
      loadAgainWhenServed(target.src),
    );
  };
  window.addEventListener('error', watch, true);
}
