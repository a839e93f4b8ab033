// Makes audio for a test and judges audio by its samples. Everything is decoded to 48 kHz.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';

export const RATE = 48_000;
/** What silence measures. */
export const FLOOR_DB = -150;

async function ffmpeg(args, input) {
  const child = spawn('ffmpeg', ['-v', 'error', '-y', ...args.map(String)], { timeout: 120_000 });
  const output = [];
  let complaints = '';
  child.stdout.on('data', (chunk) => output.push(chunk));
  child.stderr.on('data', (chunk) => (complaints += chunk));
  // It may stop reading once it has the length that was asked for.
  child.stdin.on('error', () => {}).end(input);
  const [code] = await once(child, 'close');
  if (code !== 0) throw new Error(`ffmpeg ${args.join(' ')} failed: ${complaints}`);
  return Buffer.concat(output);
}

/**
 * Writes a sine with its peak at `db` dBFS and gives the path. The extension chooses the format;
 * `args` are further FFmpeg output options, such as a codec. A frequency of 0 is silence, and a
 * list of frequencies gives each channel its own.
 */
export async function makeTone(
  file,
  { frequency = 440, seconds = 2, db = -12, rate = RATE, channels = 2, tags = {}, args = [] } = {},
) {
  const frequencies = Array.isArray(frequency) ? frequency : Array(channels).fill(frequency);
  const waves = frequencies.map((hz) => `${10 ** (db / 20)}*sin(2*PI*${hz}*t)`).join('|');
  const metadata = Object.entries(tags).flatMap(([key, value]) => ['-metadata', `${key}=${value}`]);
  const source = ['-f', 'lavfi', '-i', `aevalsrc=${waves}:s=${rate}:d=${seconds}`];
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await ffmpeg([...source, ...metadata, ...args, file]);
  return file;
}

/** Raw interleaved little-endian PCM, "f32le" or "s16le", as one Float32Array per channel. */
export function splitPcm(bytes, { channels = 2, format = 'f32le' } = {}) {
  const size = format === 'f32le' ? 4 : 2;
  const read = (at) => (size === 4 ? bytes.readFloatLE(at) : bytes.readInt16LE(at) / 32768);
  const length = Math.floor(bytes.length / size / channels);
  return Array.from({ length: channels }, (_, channel) =>
    Float32Array.from({ length }, (_, frame) => read((frame * channels + channel) * size)),
  );
}

/**
 * Decodes a file, a URL or a Buffer to one Float32Array per channel. `seconds` ends a live stream;
 * `inputArgs` are FFmpeg options for the source, such as `['-f', 'mp3']`.
 */
export async function decodeChannels(source, { channels = 2, seconds, inputArgs = [] } = {}) {
  const piped = typeof source !== 'string';
  const input = [...inputArgs, '-i', piped ? 'pipe:0' : source];
  const length = seconds ? ['-t', seconds] : [];
  const output = ['-vn', '-ac', channels, '-ar', RATE, '-f', 'f32le', 'pipe:1'];
  // Without this, two equal channels would come out 3 dB louder as one.
  const downmix = ['-rematrix_maxval', 1];
  const bytes = await ffmpeg([...input, ...length, ...downmix, ...output], piped ? source : '');
  return splitPcm(bytes, { channels });
}

/** Like `decodeChannels`, mixed to a single Float32Array. */
export async function decode(source, options) {
  return (await decodeChannels(source, { ...options, channels: 1 }))[0];
}

/** The samples between two times in seconds; negative times count from the end. */
export function excerpt(samples, from, to = Infinity, rate = RATE) {
  return samples.subarray(Math.round(from * rate), Math.round(to * rate));
}

const toDb = (amplitude) => Math.max(20 * Math.log10(amplitude), FLOOR_DB);

export const peakDb = (samples) =>
  toDb(samples.reduce((peak, x) => Math.max(peak, Math.abs(x)), 0));

/**
 * The peak level in dBFS of the sine at one frequency, averaged over the samples. It is measured in
 * windows of 50 ms, so a dropped buffer or a drifting clock hardly changes it, and tones 100 Hz or
 * more apart do not disturb each other.
 */
export function levelAt(samples, frequency, rate = RATE) {
  const size = Math.min(Math.round(rate / 20), samples.length);
  if (size === 0) return FLOOR_DB;
  const windows = Math.floor(samples.length / size);
  const weight = (i) => 1 - Math.cos((2 * Math.PI * i) / size);
  const angle = (i) => (2 * Math.PI * frequency * i) / rate;
  const [cosines, sines] = [Math.cos, Math.sin].map((wave) =>
    Float64Array.from({ length: size }, (_, i) => weight(i) * wave(angle(i))),
  );
  let power = 0;
  for (let start = 0; start < windows * size; start += size) {
    let real = 0;
    let imaginary = 0;
    for (let i = 0; i < size; i++) {
      real += samples[start + i] * cosines[i];
      imaginary += samples[start + i] * sines[i];
    }
    power += real ** 2 + imaginary ** 2;
  }
  return toDb((2 * Math.sqrt(power / windows)) / size);
}

/**
 * Tones as library tracks, made in `media`: `songs` maps ids to lengths in seconds. Each track
 * sounds 110 Hz above the one before, from `frequency`, so a recording tells them apart.
 */
export async function toneTracks(media, songs, { frequency = 330, format = 'wav' } = {}) {
  const tracks = {};
  let hz = frequency;
  for (const [id, seconds] of Object.entries(songs)) {
    const file = await makeTone(path.join(media, `${id}.${format}`), { frequency: hz, seconds });
    hz += 110;
    tracks[id] = {
      id,
      path: file,
      kind: 'music',
      category: 'Pop',
      title: `Title ${id}`,
      artist: `Artist ${id}`,
      duration: seconds,
      playable: true,
      missing: false,
    };
  }
  return tracks;
}
