// Contributor lines through the running studio: an ffmpeg sender over SRT and RTMP is heard on the
// programme (the listener server's MP3 mount), and a caller with the wrong passphrase or stream key
// is not; after each caller the line listens again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { decode, excerpt, levelAt } from '../support/audio.mjs';
import { freePort, prepareStudio, until } from '../support/studio.mjs';

const TONE = 1000;
const PASSPHRASE = 'my pass!word1';

/** An ffmpeg contributor sending a tone until the test ends. */
function sender(t, target, extra = []) {
  const child = spawn(
    'ffmpeg',
    [
      ...['-hide_banner', '-loglevel', 'error', '-re'],
      ...['-f', 'lavfi', '-i', `sine=frequency=${TONE}:sample_rate=48000`],
      ...['-ac', '2', '-c:a', 'aac', '-b:a', '128k'],
      ...extra,
      target,
    ],
    { stdio: 'ignore' },
  );
  t.after(() => child.kill('SIGKILL'));
  return child;
}

/** A contributor who calls again whenever the call ends, as one whose line is not listening yet
 * does; `hangUp` ends the calls. */
function caller(t, target, extra) {
  let child;
  let calling = true;
  const call = () => {
    child = sender(t, target, extra);
    child.once('exit', () => calling && setTimeout(call, 200));
  };
  call();
  const hangUp = () => {
    calling = false;
    child.kill('SIGKILL');
  };
  t.after(hangUp);
  return { hangUp };
}

async function withLine(t, line, secret) {
  const studio = await prepareStudio(t, { documents: { settings: { normalize: { on: false } } } });
  await studio.start();
  const port = await freePort();
  const saved = await studio.call('remote:save', { r: { ...line, port }, secret });
  assert.ok(saved.slot >= 1, 'the line has a slot');
  const snapshot = await studio.screen.snapshot((s) =>
    s.strips?.some((strip) => strip.input === `remote:${saved.id}`),
  );
  const strip = snapshot.strips.find((s) => s.input === `remote:${saved.id}`);
  assert.equal(strip.live, false, 'a new line is not on air');
  assert.equal(strip.preset, 'Remote / OB line');
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });
  assert.equal(await studio.call('remote:start', { id: saved.id }), true);
  await until(async () => {
    const stats = await studio.call('server:stats');
    return stats.mounts[0]?.state === 'live';
  }, 'the MP3 encoder');
  return { studio, port, id: saved.id };
}

async function programmeLevel(studio) {
  const samples = await decode(`${studio.publicUrl}/live.mp3`, { seconds: 3 });
  return levelAt(excerpt(samples, 1), TONE);
}

const heard = (studio) =>
  until(async () => (await programmeLevel(studio)) > -30, 'the tone on the programme');

test('an SRT caller with the passphrase is heard; one without it is not, and the line listens again', async (t) => {
  const { studio, port, id } = await withLine(
    t,
    { name: 'OB', kind: 'srt', latencyMs: 200 },
    PASSPHRASE,
  );
  const address = `srt://127.0.0.1:${port}?mode=caller&latency=200000&pbkeylen=16`;

  const wrong = sender(t, address, ['-f', 'mpegts', '-passphrase', 'not the phrase1']);
  const refused = new Promise((resolve) => wrong.once('exit', resolve));
  const quiet = await programmeLevel(studio);
  assert.ok(quiet < -60, `a wrong passphrase is not heard: ${quiet} dB`);
  assert.notEqual(await refused, 0, 'the caller is refused');

  // The line listens again a moment after it refused the caller.
  const right = caller(t, address, ['-f', 'mpegts', '-passphrase', PASSPHRASE]);
  await heard(studio);
  const status = await studio.call('remote:status');
  assert.equal(status[id].connected, true);
  assert.ok(!JSON.stringify(status).includes(PASSPHRASE), 'the passphrase is never shown');
  const [line] = studio.children().filter(({ args }) => args.includes('concat'));
  assert.ok(line, 'the line listens');
  assert.ok(!`${line.args} ${line.environment}`.includes(PASSPHRASE), 'nor open to other users');

  right.hangUp();
  await until(async () => (await programmeLevel(studio)) < -60, 'silence once the caller left');
  caller(t, address, ['-f', 'mpegts', '-passphrase', PASSPHRASE]);
  await heard(studio);
});

test('an RTMP caller is heard only under the stream key', async (t) => {
  const { studio, port, id } = await withLine(t, {
    name: 'App',
    kind: 'rtmp',
    streamKey: 'show_7',
  });
  const wrong = sender(t, `rtmp://127.0.0.1:${port}/live/other`, ['-f', 'flv']);
  await until(async () => {
    const lines = await studio.call('remote:status');
    return lines[id]?.retries > 0;
  }, 'the wrong key refused');
  const quiet = await programmeLevel(studio);
  assert.ok(quiet < -60, `a wrong key is not heard: ${quiet} dB`);
  wrong.kill('SIGKILL');
  await until(async () => (await studio.call('remote:status'))[id]?.want === true, 'still wanted');

  // The line may be between attempts: the caller calls again until it is heard.
  let calling = true;
  t.after(() => (calling = false));
  const call = () => {
    if (!calling) return;
    sender(t, `rtmp://127.0.0.1:${port}/live/show_7`, ['-f', 'flv']).once('exit', call);
  };
  call();
  await heard(studio);
  calling = false;
});
