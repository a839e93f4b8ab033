// An Icecast server of the system's own, for the tests that stream to one.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, tempFolder, until } from './studio.mjs';

/** Icecast on a free port, with its source password. */
export async function startIcecast(t, port, password) {
  const folder = tempFolder(t);
  const escape = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;');
  // Icecast refuses to run as root unless it is told whom to become.
  const owner =
    process.getuid() === 0
      ? '<security><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>'
      : '';
  fs.chmodSync(folder, 0o777);
  const config = path.join(folder, 'icecast.xml');
  fs.writeFileSync(
    config,
    `<icecast><authentication><source-password>${escape(password)}</source-password>
      <admin-user>admin</admin-user><admin-password>admin-only</admin-password></authentication>
      <hostname>127.0.0.1</hostname>
      <listen-socket><port>${port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
      <paths><basedir>/usr/share/icecast2</basedir><logdir>${folder}</logdir>
      <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
      </paths><logging><errorlog>-</errorlog><loglevel>1</loglevel></logging>${owner}</icecast>`,
  );
  const server = startProcess(t, 'icecast2', ['-c', config], { stdio: 'ignore' });
  await until(async () => {
    try {
      return (await fetch(`http://127.0.0.1:${port}/status-json.xsl`)).ok;
    } catch {
      return false;
    }
  }, 'Icecast to answer');
  return server;
}

export async function icecastSource(port) {
  try {
    const stats = await (await fetch(`http://127.0.0.1:${port}/status-json.xsl`)).json();
    return stats.icestats.source;
  } catch {
    return undefined;
  }
}
