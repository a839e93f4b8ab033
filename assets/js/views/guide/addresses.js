// Where listeners reach the listener server, as the guide screen gives its addresses.

const DEFAULT_PUBLIC_PORT = 8000;
const LOCAL_HOSTS = ['127.0.0.1', 'localhost'];

/** The listener server's port, 8000 when the studio did not say. */
export const publicPort = (state) => state?.ports?.public || DEFAULT_PUBLIC_PORT;

/**
 * The public address when one is set; otherwise this computer's own host, or, on the studio
 * computer itself, the studio's first network address, which other computers can reach.
 */
export function publicBase(state, where) {
  const given = String(state?.server?.publicHost ?? '').trim();
  if (given) return given.startsWith('http') ? given.replace(/\/$/, '') : `http://${given}`;
  const local = LOCAL_HOSTS.includes(where.hostname);
  const host = (local && state?.addresses?.[0]) || where.hostname;
  return `http://${host}:${publicPort(state)}`;
}
