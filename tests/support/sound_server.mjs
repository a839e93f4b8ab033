// A PulseAudio server of a test's own, with null sinks whose monitors are recorded.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

import { splitPcm } from './audio.mjs';
import { endProcess, startProcess, tempFolder, until } from './studio.mjs';

const run = promisify(execFile);

/**
 * A private sound server, with a runtime folder of its own, that ends with the test. `SINKS` maps
 * each null sink's description to its {sink, rate, channels}.
 */
export async function soundServer(t, SINKS, { start = true } = {}) {
  const home = tempFolder(t);
  const socket = path.join(home, 'native');
  const env = { HOME: home, XDG_RUNTIME_DIR: home, PULSE_SERVER: `unix:${socket}` };
  const options = { env: { ...process.env, ...env } };
  const pactl = async (...args) => (await run('pactl', args.map(String), options)).stdout.trim();
  const modules = {};
  const server = {
    env,
    pactl,
    async start() {
      const args = ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '-L'];
      args.push(`module-native-protocol-unix socket=${socket} auth-anonymous=1`);
      server.process = startProcess(t, 'pulseaudio', args, { ...options, stdio: 'ignore' });
      await until(() => pactl('info').catch(() => ''), 'the sound server');
      for (const name of Object.keys(SINKS)) await server.plug(name);
    },
    async plug(name) {
      const { sink, rate, channels } = SINKS[name];
      modules[name] = await pactl(
        'load-module',
        'module-null-sink',
        `sink_name=${sink}`,
        `rate=${rate}`,
        `channels=${channels}`,
        `sink_properties=device.description=${name}`,
      );
    },
    unplug: (name) => pactl('unload-module', modules[name]),
    /** Ends the server as a crash would. */
    stop: () => endProcess(server.process),
    /** Records what a sink plays, until `stop` is called. */
    listen(name) {
      const { sink, rate, channels } = SINKS[name];
      const args = ['-d', `${sink}.monitor`, '--raw', '--format=float32le'];
      args.push(`--rate=${rate}`, `--channels=${channels}`, '--latency-msec=20');
      const child = spawn('parec', args, { ...options, stdio: ['ignore', 'pipe', 'ignore'] });
      const chunks = [];
      let held = 0;
      // Only the last second is ever judged.
      child.stdout.on('data', (chunk) => {
        chunks.push(chunk);
        held += chunk.length;
        while (held - chunks[0].length > rate * channels * 4) held -= chunks.shift().length;
      });
      const recording = {
        rate,
        /** The last `seconds` as one Float32Array per channel. */
        last(seconds) {
          const bytes = Buffer.concat(chunks);
          const frame = 4 * channels;
          const wanted = Math.round(seconds * rate) * frame;
          if (bytes.length < wanted) return null;
          const end = bytes.length - (bytes.length % frame);
          return splitPcm(bytes.subarray(end - wanted, end), { channels });
        },
        stop: () => endProcess(child),
      };
      t.after(recording.stop);
      return recording;
    },
  };
  if (start) await server.start();
  return server;
}
