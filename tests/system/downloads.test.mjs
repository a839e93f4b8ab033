// Library audio, recorded tracks and the as-run log handed out as files by the real program.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { rawConnection } from '../support/hostile.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

const run = promisify(execFile);
const WINDOW = 4 * 1024 * 1024;

/** A WAV file larger than one range window. */
async function longTone(file) {
  const source = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=30', '-ac', '2'];
  await run('ffmpeg', ['-v', 'error', '-y', ...source, file]);
  return fs.readFileSync(file);
}

async function body(response) {
  return Buffer.from(await response.arrayBuffer());
}

test('library audio is served whole or by byte ranges, to the roles that play it', async (t) => {
  const media = tempFolder(t);
  const bytes = await longTone(path.join(media, 'long.wav'));
  const size = bytes.length;
  assert.ok(size > WINDOW);
  const studio = await startStudio(t);
  const changed = studio.screen.event('library:changed');
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Tones' });
  await changed;
  const [track] = (await studio.call('library:list')).tracks;
  const target = `/api/media/${track.id}`;

  const cases = [
    // [Range, status, first byte, last byte]
    [undefined, 200, 0, size - 1],
    ['bytes=0-', 206, 0, WINDOW - 1],
    ['bytes=10-19', 206, 10, 19],
    ['bytes=+5-+9', 206, 5, 9],
    ['bytes=-500', 206, size - 500, size - 1],
    [`bytes=-${size + 1000}`, 206, 0, WINDOW - 1],
    [`bytes=${size - 100}-`, 206, size - 100, size - 1],
    [`bytes=0-${size * 10}`, 206, 0, size - 1],
    ['bytes=100-99', 200, 0, size - 1],
    [`bytes=${size}-`, 200, 0, size - 1],
    ['bytes=0-1,5-6', 200, 0, size - 1],
    ['Bytes=0-1', 200, 0, size - 1],
    ['bytes= 0-1', 200, 0, size - 1],
    ['bytes=-', 200, 0, size - 1],
    ['bytes=+-1', 200, 0, size - 1],
  ];
  for (const [range, status, first, last] of cases) {
    const response = await studio.fetch(target, { headers: range ? { range } : {} });
    const what = `Range ${range}`;
    assert.equal(response.status, status, what);
    assert.equal(response.headers.get('content-type'), 'audio/wav', what);
    assert.equal(response.headers.get('accept-ranges'), 'bytes', what);
    assert.equal(response.headers.get('cache-control'), 'private, max-age=3600', what);
    assert.equal(response.headers.get('content-disposition'), null, what);
    assert.equal(
      response.headers.get('content-range'),
      status === 206 ? `bytes ${first}-${last}/${size}` : null,
      what,
    );
    assert.ok((await body(response)).equals(bytes.subarray(first, last + 1)), what);
  }

  assert.equal((await studio.fetch(target, { cookie: null })).status, 401);
  assert.equal((await studio.fetch('/api/media/0123456789abcd')).status, 404);
  assert.equal((await studio.fetch(`/api/media/${track.id.toUpperCase()}`)).status, 404);
  const recorder = await studio.pair('recorder');
  const served = await studio.fetch(target, { cookie: recorder, headers: { range: 'bytes=0-3' } });
  assert.equal(served.status, 206);
  assert.equal((await body(served)).toString(), 'RIFF');

  // A track the last scan did not find stays unserved until a scan finds it again.
  const file = path.join(media, 'long.wav');
  fs.renameSync(file, `${file}.away`);
  const rescanned = studio.screen.event('library:changed');
  await studio.call('library:scan', {});
  await rescanned;
  fs.renameSync(`${file}.away`, file);
  assert.equal((await studio.call('library:list')).tracks[0].missing, true);
  assert.equal((await studio.fetch(target)).status, 404);
});

test('a recorded track is served only by its bare name from the session document', async (t) => {
  const studio = await startStudio(t);
  const recordings = path.join(studio.data, 'Recordings');
  const tracks = ['Mix "best".wav', 'mic.wav', '../escape.wav', 'sub/inner.wav', '.', '..'];
  const session = (dir) => {
    fs.mkdirSync(path.join(recordings, dir, 'sub'), { recursive: true });
    const folder = path.join(recordings, dir);
    fs.writeFileSync(
      path.join(folder, 'session.json'),
      JSON.stringify({ tracks: tracks.map((file) => ({ file })) }),
    );
    for (const file of ['Mix "best".wav', 'mic.wav', 'sub/inner.wav', 'unlisted.wav']) {
      fs.writeFileSync(path.join(folder, file), `RIFF ${dir}/${file}`);
    }
  };
  for (const dir of ['Morning Show', 'Show...1', 'Wait... what']) session(dir);
  fs.writeFileSync(path.join(recordings, 'escape.wav'), 'outside the session');
  fs.writeFileSync(path.join(studio.data, 'escape.wav'), 'outside the recordings');
  fs.writeFileSync(
    path.join(recordings, 'session.json'),
    JSON.stringify({ tracks: [{ file: '../vault.json' }, { file: 'escape.wav' }] }),
  );

  const fetchTrack = (dir, file, extra = '', cookie) =>
    studio.fetch(
      `/api/rec/file?dir=${encodeURIComponent(dir)}&file=${encodeURIComponent(file)}${extra}`,
      cookie === undefined ? {} : { cookie },
    );
  const cases = [
    // [dir, file, status]
    ['Morning Show', 'mic.wav', 200],
    ['Show...1', 'mic.wav', 200],
    ['Wait... what', 'Mix "best".wav', 200],
    ['', 'escape.wav', 200],
    ['', '../vault.json', 404],
    ['Morning Show', '../escape.wav', 404],
    ['Morning Show', 'sub/inner.wav', 404],
    ['Morning Show', 'sub\\inner.wav', 404],
    ['Morning Show', '.', 404],
    ['Morning Show', '..', 404],
    ['Morning Show', 'session.json', 404],
    ['Morning Show', 'unlisted.wav', 404],
    ['Morning Show', '', 404],
    ['Morning Show', 'mic.wav\0', 404],
    ['..', 'escape.wav', 404],
    ['.', 'escape.wav', 404],
    ['. .', 'escape.wav', 404],
    ['Morning Show/sub', 'inner.wav', 404],
    ['Morning Show\\sub', 'inner.wav', 404],
    ['Morning Show\0', 'mic.wav', 404],
    ['Nobody', 'mic.wav', 404],
  ];
  for (const [dir, file, status] of cases) {
    const response = await fetchTrack(dir, file);
    assert.equal(response.status, status, `${dir} / ${file}`);
    const text = (await body(response)).toString();
    if (status === 200) assert.equal(text, dir ? `RIFF ${dir}/${file}` : 'outside the session');
    else assert.equal(text, '');
  }

  const offered = await fetchTrack('Wait... what', 'Mix "best".wav', '&download');
  assert.equal(offered.headers.get('content-disposition'), `attachment; filename="Mix 'best'.wav"`);
  assert.equal(offered.headers.get('content-type'), 'audio/wav');
  const presenter = await studio.pair('presenter');
  assert.equal((await fetchTrack('Morning Show', 'mic.wav', '', presenter)).status, 200);
  const dj = await studio.pair('dj');
  assert.equal((await fetchTrack('Morning Show', 'mic.wav', '', dj)).status, 403);
  assert.equal((await fetchTrack('Morning Show', 'mic.wav', '', null)).status, 401);
});

test('a day of the as-run log is a spreadsheet file for any paired computer', async (t) => {
  const studio = await startStudio(t);
  const day = '2024-03-07';
  // Written by hand: 183.0 must stay a floating-point number, which JSON.stringify would lose.
  const lines = [
    '{"t":0,"code":"TH-0001","title":"Say \\"hi\\"","artist":"=SUM(A1)","playedSec":183.0,"status":"aired"}',
    '{"title":"No time","durationSec":0}',
  ];
  const asrunDir = path.join(studio.data, 'logs', 'asrun');
  fs.writeFileSync(path.join(asrunDir, `${day}.jsonl`), `${lines.join('\n')}\n`);

  const traffic = await studio.pair('traffic');
  const response = await studio.fetch(`/api/asrun.csv?date=${day}`, { cookie: traffic });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'text/csv; charset=utf-8');
  assert.equal(
    response.headers.get('content-disposition'),
    `attachment; filename="AsRun_${day}.csv"`,
  );
  const csv = (await body(response)).toString();
  const rows = csv.split('\r\n');
  assert.equal(
    rows[0],
    '\ufeffTime,ID,Artist,Title,Type,Category,Played (s),Length (s),Source,Status',
  );
  assert.deepEqual(
    [rows.length, rows.at(-1)],
    [2 + lines.length, ''],
    'one line per entry, each ending in CR LF',
  );
  assert.match(
    rows[1],
    /^"19\d\d-\d\d-\d\d \d\d:\d\d:\d\d","TH-0001","'=SUM\(A1\)","Say ""hi""","","","183.0","","","aired"$/,
  );
  assert.match(rows[2], /^"19\d\d-[^"]*","","","No time","","","","0","",""$/);

  const empty = await studio.fetch('/api/asrun.csv?date=<x>');
  assert.equal(empty.headers.get('content-disposition'), 'attachment; filename="AsRun_.csv"');
  assert.equal((await studio.fetch('/api/asrun.csv', { cookie: null })).status, 401);
});

test('a computer that reads none of its reports is held to its share, and told when to ask again', async (t) => {
  const studio = await startStudio(t);
  const day = '2024-03-08';
  // A day of one-second items, as a rundown of jingles makes: a table of some 10 MB.
  const lines = Array.from({ length: 86_400 }, (_, s) =>
    JSON.stringify({
      ...{ t: Date.parse(`${day}T00:00:00Z`) + s * 1000, code: `M${s}`, kind: 'music' },
      ...{ artist: `Artist ${s % 500}`, title: `A one-second track number ${s}`, status: 'aired' },
      ...{ category: 'Pop', durationSec: 1.5, playedSec: 1.5, source: 'auto' },
    }),
  );
  fs.writeFileSync(path.join(studio.data, 'logs', 'asrun', `${day}.jsonl`), lines.join('\n'));
  const traffic = await studio.pair('traffic');
  const before = studio.status('VmRSS');

  const request = `GET /api/asrun.csv?date=${day} HTTP/1.1\r\nHost: studio\r\nCookie: ${traffic}\r\n\r\n`;
  const heads = await Promise.all(
    Array.from({ length: 30 }, () => {
      const { socket, received } = rawConnection(studio.port);
      t.after(() => socket.destroy());
      socket.write(request);
      // Reads no further than the head: the rest waits in the studio.
      return until(() => {
        const head = received().toString('latin1');
        if (!head.includes('\r\n\r\n')) return false;
        socket.pause();
        return head.slice(0, head.indexOf('\r\n\r\n'));
      }, 'the head of the answer');
    }),
  );
  const grown = (studio.status('VmRSS') - before) >> 10;

  // Each is made in its turn; one that finds no room left in the computer's share is refused.
  const refused = heads.filter((head) => !head.startsWith('HTTP/1.1 200'));
  for (const head of refused) assert.match(head, /^HTTP\/1\.1 503 [^]*\r\nRetry-After: \d+/i);
  assert.ok(grown < 500, `the studio grew by ${grown} MiB`);
});

test('a computer that asks for a hundred days of the as-run log and proofs at once gets each whole', async (t) => {
  const studio = await startStudio(t);
  // Days of an item a minute, one in five a spot.
  const days = Array.from({ length: 100 }, (_, d) =>
    new Date(Date.UTC(2024, 0, 1 + d)).toISOString().slice(0, 10),
  );
  const ITEMS = 1440;
  const SPOTS = ITEMS / 5;
  for (const day of days) {
    const midnight = Date.parse(`${day}T00:00:00Z`);
    const lines = Array.from({ length: ITEMS }, (_, i) => {
      const spot = i % 5 === 0;
      return JSON.stringify({
        ...{
          ad: spot ? { breakAt: midnight + i * 60_000, campaignId: 'c1', clientId: 'k1' } : null,
        },
        ...{
          artist: `Artist ${i % 300}`,
          code: `C${i}`,
          durationSec: 180,
          kind: spot ? 'advert' : 'music',
        },
        ...{
          playedSec: 180,
          source: 'auto',
          status: 'aired',
          t: midnight + i * 60_000,
          title: `Item ${i}`,
        },
      });
    });
    fs.writeFileSync(
      path.join(studio.data, 'logs', 'asrun', `${day}.jsonl`),
      `${lines.join('\n')}\n`,
    );
  }
  const traffic = await studio.pair('traffic');
  const lineCount = async (response) => ({
    status: response.status,
    lines: (await response.text()).split('\r\n').length,
  });

  const asRun = days.map((day) =>
    studio.fetch(`/api/asrun.csv?date=${day}`, { cookie: traffic }).then(lineCount),
  );
  const proofs = Array.from({ length: 5 }, () =>
    studio
      .fetch(`/api/ads/csv?proof=1&from=${days[0]}&to=${days.at(-1)}`, { cookie: traffic })
      .then(lineCount),
  );
  // The header, a line for each entry and the empty text after the last CR LF.
  const whole = (answers, lines) =>
    answers.filter((answer) => answer.status === 200 && answer.lines === lines).length;
  const dayAnswers = await Promise.all(asRun);
  const proofAnswers = await Promise.all(proofs);
  assert.equal(whole(dayAnswers, ITEMS + 2), days.length, JSON.stringify(dayAnswers.slice(0, 5)));
  assert.equal(whole(proofAnswers, days.length * SPOTS + 2), 5, JSON.stringify(proofAnswers));
});
