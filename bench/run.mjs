import fs from 'node:fs';
import path from 'node:path';
import { makeTone } from '../tests/support/audio.mjs';
import { Studio, freePort, until } from '../tests/support/studio.mjs';

/** Stands in for a test, so that the studio's clean-ups run when a bench ends. */
export class Run {
  #steps = [];
  after(step) {
    this.#steps.push(step);
  }
  async end() {
    for (const step of this.#steps.reverse()) await step();
  }
}

/**
 * A studio on free ports, not yet started, with its data in `data` and its temporary files in
 * `scratch`; killed when the bench ends.
 */
export async function newStudio(run, data, scratch) {
  const studio = new Studio(run, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: scratch },
  });
  run.after(() => studio.stop('SIGKILL'));
  return studio;
}

/**
 * A studio whose listener server plays a 15-minute tone, its mounts live; with room for any
 * number of listeners. Its data and temporary files go into `scratch`.
 */
export async function startPlayingStudio(run, scratch) {
  const tone = await makeTone(path.join(scratch, 'tone.flac'), { frequency: 440, seconds: 900 });
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  const song = {
    id: 'tone',
    path: tone,
    kind: 'music',
    category: 'Pop',
    title: 'A Bench Tone',
    artist: 'The Sines',
    duration: 900,
    playable: true,
    missing: false,
  };
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks: { tone: song } }));
  fs.writeFileSync(path.join(data, 'server.json'), JSON.stringify({ maxListeners: 100000 }));
  const studio = await newStudio(run, data, scratch);
  await studio.start();
  await studio.call('rundown:insert', { items: ['tone'] });
  await studio.call('deck:next');
  await until(async () => (await studio.call('server:stats')).mounts[0]?.state === 'live');
  return studio;
}
