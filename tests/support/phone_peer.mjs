// The far end of phone calls in tests: SIPp as the gateway, and RTP sockets that play a tone in
// G.711 and keep what the studio sends them.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import dgram from 'node:dgram';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { defer, endProcess, startStudio, until } from './studio.mjs';

const SCENARIOS = fileURLToPath(new URL('../system/sipp', import.meta.url));
export const noSipp = spawnSync('sipp', ['-v']).error ? 'SIPp is not installed' : false;
export const PHONE_RATE = 8000;

/** A free UDP port on the loopback, and for `count` > 1 the following ones too, even first. */
export async function freeUdpPorts(count = 1, { even = false } = {}) {
  for (;;) {
    let base = 20_000 + Math.floor(Math.random() * 20_000);
    if (even) base -= base % 2;
    const sockets = [];
    try {
      for (let i = 0; i < count; i++) {
        const socket = dgram.createSocket('udp4');
        sockets.push(socket);
        await new Promise((resolve, reject) => {
          socket.once('error', reject);
          socket.bind(base + i, '0.0.0.0', resolve);
        });
      }
      return base;
    } catch {
      // taken: try elsewhere
    } finally {
      for (const socket of sockets) socket.close();
    }
  }
}

/** Runs a SIPp scenario of tests/system/sipp; resolves with its exit code. */
export function sipp(t, scenario, args) {
  const child = spawn(
    'sipp',
    ['-sf', path.join(SCENARIOS, `${scenario}.xml`), '-m', '1', '-nostdin', ...args].map(String),
    { stdio: 'ignore' },
  );
  defer(t, () => endProcess(child));
  return once(child, 'exit').then(([code]) => code);
}

// G.711, as the standard has it.
export function ulawDecode(byte) {
  const u = ~byte & 0xff;
  const magnitude = ((((u & 0x0f) << 3) + 132) << ((u >> 4) & 7)) - 132;
  return (u & 0x80 ? -magnitude : magnitude) / 32768;
}
export function alawDecode(byte) {
  const a = byte ^ 0x55;
  const segment = (a >> 4) & 7;
  let magnitude = (a & 0x0f) << 4;
  magnitude = segment === 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
  return (a & 0x80 ? magnitude : -magnitude) / 32768;
}
export function ulawEncode(sample) {
  let value = Math.trunc(Math.max(-1, Math.min(1, sample)) * 32767);
  const sign = value < 0 ? 0x80 : 0;
  value = Math.min(Math.abs(value), 32635) + 132;
  let exponent = 7;
  for (let mask = 0x4000; (value & mask) === 0 && exponent > 0; mask >>= 1) exponent--;
  return ~(sign | (exponent << 4) | ((value >> (exponent + 3)) & 0x0f)) & 0xff;
}

/**
 * One end of a call's audio on the loopback: it sends a tone of `hz` (none for 0) in PCMU to
 * where it is pointed, and keeps the studio's packets.
 */
export async function rtpPeer(t, { hz = 0, level = 0.3 } = {}) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const received = [];
  socket.on('message', (packet) => {
    if (packet.length <= 12) return;
    received.push({ type: packet[1] & 0x7f, payload: packet.subarray(12) });
    if (received.length > 250) received.shift();
  });
  let timer;
  let sequence = 0;
  let phase = 0;
  const peer = {
    port: socket.address().port,
    received,
    /** Starts sending to the studio's RTP port. */
    play(port) {
      timer = setInterval(() => {
        const packet = Buffer.alloc(172);
        packet[0] = 0x80;
        packet[1] = 0;
        packet.writeUInt16BE(sequence++ & 0xffff, 2);
        packet.writeUInt32BE((sequence * 160) >>> 0, 4);
        packet.writeUInt32BE(0x5eed, 8);
        for (let i = 0; i < 160; i++) {
          packet[12 + i] = ulawEncode(level * Math.sin(phase));
          phase += (2 * Math.PI * hz) / PHONE_RATE;
        }
        socket.send(packet, port, '127.0.0.1');
      }, 20);
    },
    /** The last `seconds` that the studio sent, decoded; null while there is less. */
    heard(seconds = 0.5) {
      const packets = received.slice(-Math.round(seconds * 50));
      if (packets.length < Math.round(seconds * 50)) return null;
      const samples = [];
      for (const { type, payload } of packets) {
        for (const byte of payload) samples.push(type === 8 ? alawDecode(byte) : ulawDecode(byte));
      }
      return Float32Array.from(samples);
    },
    close() {
      clearInterval(timer);
      socket.close();
    },
  };
  defer(t, () => peer.close());
  return peer;
}

export const PASSWORDS = ['gateway-one-pw', 'gateway-two-pw'];

export const line = (name, user, gateway = '') => ({ name, user, gateway, prefix: '' });

/** A studio whose phone lines listen on free ports, with the lines' passwords stored. */
export async function phoneStudio(t, { lines, audio = false, env } = {}) {
  const sipPort = await freeUdpPorts();
  const rtpBase = await freeUdpPorts(7, { even: true });
  const cfg = {
    enabled: true,
    port: sipPort,
    rtpBase,
    ringSeconds: 60,
    lines: lines ?? [line('Line 1', 'line1'), line('Line 2', 'line2')],
  };
  const studio = await startStudio(t, { audio, env });
  await studio.call('phone:save', { cfg, passwords: PASSWORDS });
  await until(async () => (await studio.call('phone:status')).port === sipPort, 'the SIP port');
  return { studio, sipPort, rtpBase };
}

export function register(t, sipPort, user, password) {
  return sipp(t, 'register', [
    `127.0.0.1:${sipPort}`,
    ...['-i', '127.0.0.1', '-s', user, '-au', user, '-ap', password, '-timeout', '20s'],
  ]);
}

export function callIn(t, sipPort, { user, media, codec, caller }) {
  return sipp(t, 'call_in', [
    `127.0.0.1:${sipPort}`,
    ...['-i', '127.0.0.1', '-s', user, '-timeout', '120s'],
    ...['-key', 'media', media, '-key', 'codec', codec, '-key', 'caller', caller],
  ]);
}
