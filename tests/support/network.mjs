// Two computers of a test's own: network namespaces joined by a virtual cable whose ends are both
// inside them. Nothing here adds, moves or addresses an interface of this computer's namespace:
// every web engine running beside the test (the desktop windows, the browser tests) takes such a
// change for a new network and aborts its page loads. A test reaches a port inside a namespace
// through the same port on this computer's loopback, passed on by a process inside.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { defer, endProcess, PROGRAM, prepareStudio, tempFolder } from './studio.mjs';

const HERE = fileURLToPath(import.meta.url);
const run = promisify(execFile);
const ip = (...args) => run('ip', args.map(String));

let made = 0;

/** A namespace with its loopback up; whatever still runs in it is killed when the test ends. */
async function namespace(t) {
  const name = `solvane-test-${process.pid}-${++made}`;
  await ip('netns', 'add', name);
  defer(t, async () => {
    const { stdout } = await ip('netns', 'pids', name).catch(() => ({ stdout: '' }));
    for (const pid of stdout.split('\n').filter(Boolean)) {
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // It ended on its own meanwhile.
      }
    }
    await ip('netns', 'del', name);
  });
  await ip('-n', name, 'link', 'set', 'lo', 'up');
  return name;
}

/**
 * Two computers joined by a cable, as [{ name, address }]: `name` is the namespace, for
 * `ip netns exec`. Their addresses are their own, so any number of tests may use the same.
 */
export async function twoComputers(t) {
  const computers = [];
  for (const address of ['198.18.0.1', '198.18.0.2']) {
    computers.push({ name: await namespace(t), address });
  }
  const [one, other] = computers;
  // Made inside the first, its other end put straight into the second.
  await ip(
    '-n',
    one.name,
    ...'link add cable type veth peer name cable netns'.split(' '),
    other.name,
  );
  for (const { name, address } of computers) {
    await ip('-n', name, 'addr', 'add', `${address}/24`, 'dev', 'cable');
    await ip('-n', name, 'link', 'set', 'cable', 'up');
  }
  return computers;
}

/**
 * From now until the test ends, connections to `port` of this computer's loopback reach the same
 * port of the loopback of `computer`: the listening socket is made here and handed to a process
 * in the namespace, whose own connections are made there.
 */
export async function reach(t, computer, port) {
  const door = spawn('ip', ['netns', 'exec', computer.name, process.execPath, HERE, port], {
    stdio: ['ignore', 'ignore', 'inherit', 'ipc'],
  });
  defer(t, () => endProcess(door));
  await new Promise((resolve, reject) => {
    door.once('message', resolve);
    door.once('exit', (code) =>
      reject(new Error(`The way into ${computer.name} ended with ${code}`)),
    );
  });
  const listener = net.createServer().listen(port, '127.0.0.1');
  await once(listener, 'listening');
  await new Promise((resolve, reject) =>
    door.send('listen', listener, (error) => (error ? reject(error) : resolve())),
  );
  listener.close();
}

/**
 * A studio started in `computer` with its server document off, under a limit of `descriptors`
 * (of which it keeps a quarter for files, pipes and the phone), reached from here at its port.
 */
export async function studioIn(t, computer, descriptors) {
  const limited = path.join(tempFolder(t), 'limited');
  const limit = `--nofile=${descriptors}:${descriptors}`;
  fs.writeFileSync(limited, `#!/bin/sh\nexec prlimit ${limit} -- "${PROGRAM}" "$@"\n`);
  fs.chmodSync(limited, 0o755);
  const studio = await prepareStudio(t, { documents: { server: { enabled: false } } });
  studio.program = limited;
  studio.launcher = ['ip', 'netns', 'exec', computer.name];
  await reach(t, computer, studio.port);
  await studio.start();
  return studio;
}

/** Inside the namespace: passes each connection of the handed listener on to the port here. */
function passOn(port) {
  process.on('message', (message, listener) => {
    listener.on('connection', (outside) => {
      const inside = net.connect(port, '127.0.0.1');
      outside.pipe(inside).pipe(outside);
      outside.on('error', () => inside.destroy());
      inside.on('error', () => outside.destroy());
    });
  });
  process.send('ready');
}

if (process.argv[1] === HERE) passOn(Number(process.argv[2]));
