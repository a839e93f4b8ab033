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

  // A module of the page's graph that fails to load fails its script element, which tells no one.
  // A studio that answers now failed it for a reason that loading again would not mend: the splash
  // then offers a reload.
  const watch = ({ target }) => {
    if (watching || target?.tagName !== 'SCRIPT' || target.type !== 'module') return;
    watching = true;
    fetch(target.src, { cache: 'no-store' }).catch(() => loadAgainWhenServed(target.src));
  };
  window.addEventListener('error', watch, true);
}
