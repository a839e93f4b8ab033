// The schedule through the running studio: a hard event on its second, a show put back after a
// crash, the guide as listeners and calendar programs read it, a crowd asking for the guide
// while an event comes due, and a network's share of the guide's documents.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { toneTracks } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { largeSchedule } from '../support/schedules.mjs';
import { prepareStudio, tempFolder, until } from '../support/studio.mjs';

const env = { TZ: 'UTC' };
const settings = {
  crossfade: { seconds: 0.5, jingleOverlap: 0.4, fadeInNext: false, stopFade: 0.5 },
  normalize: { on: false },
  autoDj: { enabled: false },
  stationName: 'Radio, Rock & Roll',
};

async function makeLibrary(t, songs) {
  return { tracks: await toneTracks(tempFolder(t), songs, { frequency: 300, format: 'flac' }) };
}

/** The next whole second at least `ahead` ms away, and how an event names it (UTC). */
function moment(ahead) {
  const at = Math.ceil((Date.now() + ahead) / 1000) * 1000;
  const iso = new Date(at).toISOString();
  return { at, startDate: iso.slice(0, 10), time: iso.slice(11, 19) };
}

const onAir = (snapshot) =>
  snapshot.current === null ? undefined : snapshot.decks[snapshot.current]?.trackId;

test('a hard event cuts in on its second', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: { library: await makeLibrary(t, { song: 60, news: 20 }), settings },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['song'] });
  await studio.call('deck:next');
  await studio.screen.snapshot((s) => onAir(s) === 'song' && s.decks[s.current].state === 2);

  const { at, startDate, time } = moment(3000);
  const saved = await studio.call('schedule:upsert', {
    name: 'News',
    action: 'track',
    target: 'news',
    mode: 'hard',
    startDate,
    time,
  });
  assert.equal(saved.time, time);
  assert.deepEqual(
    (await studio.screen.event('schedule')).map((e) => e.id),
    [saved.id],
  );

  const snapshot = await studio.screen.snapshot((s) => onAir(s) === 'news');
  const news = snapshot.rundown.find((item) => item.trackId === 'news');
  assert.equal(news.source, 'schedule');
  t.diagnostic(`the news started ${news.startedAt - at} ms after its time`);
  assert.ok(news.startedAt >= at, 'not before its time');
  await until(() => studio.document('schedule')?.fired?.[`${saved.id}@${startDate}`]);
});

test('a crash in mid-show puts the show back where it would be, queued once', async (t) => {
  const library = await makeLibrary(t, { a: 40, b: 40, c: 40 });
  const items = ['a', 'b', 'c'].map((trackId) => ({ type: 'track', trackId }));
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library,
      settings,
      playlists: { items: { show: { id: 'show', name: 'Show', items } }, recycle: [] },
    },
  });
  await studio.start();
  const { at, startDate, time } = moment(1000);
  const show = await studio.call('schedule:upsert', {
    name: 'Drive',
    action: 'playlist',
    target: 'show',
    durationMin: 60,
    startDate,
    time,
  });
  await studio.screen.snapshot((s) => onAir(s) === 'a' && s.show === 'Drive');
  // Both the fired occurrence and the rundown with the show on air are on disk.
  await until(() => studio.document('schedule')?.fired?.[`${show.id}@${startDate}`]);
  await until(() => studio.document('session')?.rundown?.some((i) => i.state === 'playing'));

  await studio.restart('SIGKILL');
  const meters = await studio.screen.event('meters', (m) => m.decks?.length > 0);
  const heardAt = Date.now();
  const resumed = await studio.screen.snapshot((s) => onAir(s) === 'a');
  const live = resumed.rundown.filter((i) => i.state === 'queued' || i.state === 'playing');
  assert.deepEqual(
    live.map((i) => i.trackId),
    ['a', 'b', 'c'],
  );
  const expected = (heardAt - at) / 1000;
  t.diagnostic(
    `resumed at ${meters.decks[0].pos.toFixed(2)} s, ${expected.toFixed(2)} s by the clock`,
  );
  assert.ok(Math.abs(meters.decks[0].pos - expected) < 3, 'resumed where the show would be');
  const recent = await studio.call('log:recent');
  assert.ok(recent.some((e) => e.msg === 'Resumed scheduled "Drive" by the clock'));
});

test('the guide reads as HTML, JSON and an iCalendar feed', async (t) => {
  const studio = await prepareStudio(t, { env, documents: { settings } });
  await studio.start();
  const today = new Date().toISOString().slice(0, 10);
  await studio.call('schedule:upsert', {
    id: 'morning',
    name: 'Wake, up; now\\',
    host: 'Ann <A>',
    description: 'News\nand views',
    repeat: 'daily',
    time: '07:00',
    durationMin: 120,
    startDate: today,
  });
  await studio.call('schedule:upsert', { id: 'hidden', action: 'stream_start', startDate: today });

  const feed = await fetch(`${studio.publicUrl}/guide.ics`);
  assert.equal(feed.headers.get('content-type'), 'text/calendar; charset=utf-8');
  const file = path.join(tempFolder(t), 'guide.ics');
  fs.writeFileSync(file, Buffer.from(await feed.arrayBuffer()));
  const read = `
import icalendar, json, sys
calendar = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print(json.dumps({'name': str(calendar['X-WR-CALNAME']), 'events': [
  {'uid': str(e['UID']), 'summary': str(e['SUMMARY']), 'description': str(e['DESCRIPTION']),
   'start': e.decoded('DTSTART').isoformat(), 'end': e.decoded('DTEND').isoformat()}
  for e in calendar.walk('VEVENT')]}))`;
  const parsed = JSON.parse(
    execFileSync('/usr/bin/python3', ['-c', read, file], { encoding: 'utf8' }),
  );
  assert.equal(parsed.name, 'Radio  Rock & Roll');
  assert.ok(parsed.events.length >= 28 && parsed.events.length <= 29, `${parsed.events.length}`);
  const first = parsed.events.find((e) => e.uid === `morning@${today}@solvane`);
  assert.deepEqual(first, {
    uid: `morning@${today}@solvane`,
    summary: 'Wake, up; now\\',
    description: 'with Ann <A> — News and views',
    start: `${today}T07:00:00+00:00`,
    end: `${today}T09:00:00+00:00`,
  });

  const json = await fetch(`${studio.publicUrl}/api/public/guide?week=abc`);
  assert.equal(json.headers.get('access-control-allow-origin'), '*');
  assert.equal(json.headers.get('cache-control'), 'no-cache');
  const week = await json.json();
  assert.equal(week.days.length, 7);
  assert.equal(
    week.days.flatMap((d) => d.items).length,
    7 - week.days.findIndex((d) => d.date === today),
  );

  const embed = await (await fetch(`${studio.publicUrl}/guide?embed=0`)).text();
  assert.ok(!embed.includes('<header>') && embed.includes('Wake, up; now\\'));
  assert.ok(embed.includes('with Ann &lt;A&gt;'));
  assert.equal((await studio.fetch('/api/guide/print', { cookie: null })).status, 401);
  const print = await (await studio.fetch('/api/guide/print?week=1')).text();
  assert.ok(print.includes('window.print()') && print.includes('Radio, Rock &amp; Roll'));
});

test('the printed guide keeps the week on one landscape sheet, even from a narrow window', async (t) => {
  const studio = await prepareStudio(t, { env, documents: { settings } });
  await studio.start();
  const today = new Date().toISOString().slice(0, 10);
  for (const [index, time] of ['06:00', '12:00', '18:00'].entries()) {
    await studio.call('schedule:upsert', {
      name: `Show ${index}`,
      host: 'Someone',
      description: 'A programme with a description long enough to wrap in a narrow column.',
      repeat: 'daily',
      time,
      durationMin: 180,
      startDate: today,
    });
  }
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, `${studio.publicUrl}/guide?week=1`, {
    cookie: null,
    viewport: { width: 600, height: 800 },
    // The listener port has no icon to give.
    tolerate: /status of 404/,
  });
  await page.emulateMedia({ media: 'print' });
  const tops = await page.$$eval('section', (days) =>
    days.map((d) => d.getBoundingClientRect().top),
  );
  assert.equal(tops.length, 7);
  assert.equal(new Set(tops).size, 1, 'seven columns side by side');
  const pdf = await page.pdf({ preferCSSPageSize: true });
  const pages = pdf.toString('latin1').match(/\/Type\s*\/Page\b(?!s)/g) ?? [];
  assert.equal(pages.length, 1);
});

/** Asks for the path on the public port from `from` and settles once the answer's first bytes
 *  arrive. */
function firstBytes(port, target, from) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port, localAddress: from });
    const end = (got) => {
      socket.destroy();
      resolve(got);
    };
    socket.once('data', (chunk) => end(chunk.subarray(0, 12).toString()));
    socket.on('error', () => end('error')).on('close', () => end('closed'));
    socket.write(`GET ${target} HTTP/1.1\r\nHost: studio\r\n\r\n`);
  });
}

test('a crowd asking for the guide does not hold up an event that comes due', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: { settings, schedule: largeSchedule() },
  });
  await studio.start();
  const { at, startDate, time } = moment(2500);
  const probe = await studio.call('schedule:upsert', {
    name: 'Probe',
    action: 'stream_stop',
    showInGuide: false,
    startDate,
    time,
  });
  // A crowd of many addresses: each address holds at most its share of what waits to be read.
  const crowd = Array.from({ length: 60 }, (_, i) =>
    firstBytes(studio.publicPort, '/guide.ics', `127.0.1.${i + 1}`),
  );
  const key = `${probe.id}@${startDate}`;
  const firedAt = await until(() => studio.document('schedule')?.fired?.[key], 'the probe fired');
  const answers = await Promise.all(crowd);
  const late = firedAt - at;
  t.diagnostic(`the event fired ${late} ms after its time; ${answers.length} feeds answered`);
  assert.deepEqual(new Set(answers), new Set(['HTTP/1.1 200']));
  assert.ok(late < 3000, `fired ${late} ms late`);
});

test('a computer that reads nothing holds its share of guides, and the rest wait without a thread', async (t) => {
  // Pages larger than the system takes in for a peer that reads nothing, so that each is held.
  // Every address of this computer is one network; that another network is answered meanwhile
  // is the guide's unit tests' and the guide crowd bench's.
  const studio = await prepareStudio(t, {
    env,
    documents: { settings, schedule: largeSchedule(4000) },
  });
  await studio.start();
  const idle = studio.status('Threads');
  const crowd = Array.from({ length: 12 }, (_, i) => {
    const socket = net.connect({
      host: '127.0.0.1',
      port: studio.publicPort,
      localAddress: `127.0.3.${i + 1}`,
    });
    const asker = { socket, answered: false };
    socket.once('data', () => {
      asker.answered = true;
      socket.pause();
    });
    socket.on('error', () => {});
    socket.write(`GET /guide?week=${i + 1} HTTP/1.1\r\nHost: studio\r\n\r\n`);
    return asker;
  });
  t.after(() => crowd.forEach(({ socket }) => socket.destroy()));
  const answered = () => crowd.filter((asker) => asker.answered);
  await until(() => answered().length === 8, "the crowd's share answered");
  await until(() => studio.status('Threads') - idle < 20, 'those that wait hold no thread');
  assert.equal(answered().length, 8, "the rest wait for one of the crowd's guides to be let go");

  for (const { socket } of answered()) socket.destroy();
  await until(() => answered().length === 12, 'the rest answered once those were let go');
});

test('a range of more programmes than a calendar shows is refused with a clear error', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: { settings, schedule: largeSchedule() },
  });
  await studio.start();
  const from = Date.now();
  const week = await studio.call('schedule:range', { from, to: from + 7 * 86_400_000 });
  assert.ok(week.length >= 12_000, `${week.length} rows in a week`);
  await assert.rejects(studio.call('schedule:range', { from, to: from + 400 * 86_400_000 }), {
    message: /shorter/,
  });
});
