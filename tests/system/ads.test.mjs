// Commercials through the running studio: a campaign booked from a screen airs at its time and
// the certificate of broadcast, its CSV and the as-run log agree on what went out.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { makeTone } from '../support/audio.mjs';
import { asRun, prepareStudio, tempFolder, until } from '../support/studio.mjs';
import { NOON_OFFSET_HOURS, NOON_ZONE, noonLocal } from '../support/zone.mjs';

const SPOT_SECONDS = 2;
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

// The studio runs in a zone where it is about noon, so that no time of the test crosses midnight.
const OFFSET = NOON_OFFSET_HOURS * HOUR;
const env = { TZ: NOON_ZONE };

/** Local "%H:%M", "%Y-%m-%d" and "%H:%M:%S" of an instant. */
const clockTime = (ms) => noonLocal(ms).slice(11, 16);
const dateOf = (ms) => noonLocal(ms).slice(0, 10);
const secondsOf = (ms) => noonLocal(ms).slice(11, 19);
const compact = (ms) => dateOf(ms).replaceAll('-', '');
const instantOf = (date, time) => Date.parse(`${date}T${time}:00Z`) - OFFSET;

async function makeLibrary(t) {
  const media = tempFolder(t);
  const song = await makeTone(path.join(media, 'song.flac'), { frequency: 330, seconds: 60 });
  const spot = await makeTone(path.join(media, 'spot.wav'), {
    frequency: 880,
    seconds: SPOT_SECONDS,
  });
  const track = (id, file, kind, seconds, title) => ({
    id,
    path: file,
    kind,
    category: kind,
    title,
    artist: 'Test',
    duration: seconds,
    playable: true,
    missing: false,
  });
  return {
    tracks: {
      song: track('song', song, 'music', 60, 'Long song'),
      spot: track('spot', spot, 'advert', SPOT_SECONDS, 'Fresh <Bread> & "Rolls"'),
    },
  };
}

test('a booked spot airs at its time and the certificate shows what aired', async (t) => {
  const start = Date.now();
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library: await makeLibrary(t),
      settings: {
        normalize: { on: false },
        autoDj: { enabled: false },
        stationName: 'Radio <Test> & Co',
      },
    },
  });
  await studio.start();

  // The studio was off at the time of a break six minutes ago, more than it may be late.
  await studio.call('ads:saveBreaks', { breaks: [], lateMinutes: 5 });
  const client = await studio.call('ads:saveClient', { client: { name: ' Bakery <One> ' } });
  assert.equal(client.name, 'Bakery <One>');
  const missedAt = clockTime(start - 6 * MINUTE);
  const laterAt = clockTime(start + 30 * MINUTE);
  const campaign = await studio.call('ads:saveCampaign', {
    campaign: {
      clientId: client.id,
      name: 'Spring & "sale"',
      spots: ['spot'],
      mode: 'times',
      times: [missedAt, laterAt],
      exact: true,
    },
  });
  assert.equal(campaign.start, dateOf(start));
  const missed = await until(
    () => asRun(studio).find((e) => e.status === 'missed'),
    'the missed spot in the as-run log',
  );
  assert.deepEqual(missed.ad, {
    breakAt: instantOf(dateOf(start), missedAt),
    breakId: `${compact(start)}-${missedAt.replace(':', '')}x`,
    campaignId: campaign.id,
    clientId: client.id,
  });
  await studio.screen.event('toast', (d) => d.msg.endsWith('was missed (studio was off)'));

  // A song plays; a hard break booked for this minute cuts in.
  await studio.call('rundown:insert', { items: ['song'] });
  await studio.call('deck:next');
  await until(() => studio.screen.events.some((e) => e.ev === 'np'), 'the song on air');
  const nowAt = clockTime(Date.now());
  await studio.call('ads:saveCampaign', {
    campaign: { ...campaign, times: [missedAt, laterAt, nowAt] },
  });
  const aired = await until(
    () => asRun(studio).find((e) => e.status === 'aired' && e.ad),
    'the spot aired',
  );
  const song = asRun(studio).find((e) => e.trackId === 'song');
  assert.equal(song.status, 'aired', 'the hard break faded the song out');
  assert.equal(aired.source, 'ad');
  assert.equal(aired.durationSec, SPOT_SECONDS);
  assert.equal(aired.ad.breakId, `${compact(start)}-${nowAt.replace(':', '')}x`);

  const today = dateOf(Date.now());
  const view = await studio.call('ads:day', { date: today });
  const shown = Object.fromEntries(view.map((b) => [b.time, b]));
  assert.equal(shown[nowAt].fired, true);
  assert.equal(shown[nowAt].timing, 'hard');
  assert.equal(shown[laterAt].fired, false);
  assert.equal(shown[nowAt].spots[0].client, 'Bakery <One>');

  // The proof: the screen's rows, the CSV and the page all come from the log.
  const rows = await studio.call('ads:aired', { from: today, to: today });
  assert.deepEqual(
    rows.map((r) => [r.status, r.time, r.campaign, r.client]),
    [missed, aired].map((e) => [e.status, secondsOf(e.t), 'Spring & "sale"', 'Bakery <One>']),
  );
  const csv = await studio.fetch(`/api/ads/csv?proof=1&from=${today}&to=${today}`);
  assert.equal(csv.status, 200);
  assert.equal(
    csv.headers.get('content-disposition'),
    `attachment; filename="ProofOfBroadcast_${today}_${today}.csv"`,
  );
  const lines = Buffer.from(await csv.arrayBuffer())
    .toString('utf8')
    .split('\r\n');
  assert.equal(lines[0].charCodeAt(0), 0xfeff);
  assert.equal(lines.length, 4, 'the header, two spots and the end of the last line');
  assert.ok(lines[2].includes(`"${rows[1].time}","${nowAt}","Fresh <Bread> & ""Rolls"""`));
  // Lengths keep the form in which the log holds them.
  assert.ok(lines[2].endsWith(`"${SPOT_SECONDS}.0","${SPOT_SECONDS}.0","aired"`), lines[2]);

  const page = await studio.fetch(`/api/ads/doc?proof=1&from=${today}&to=${today}`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-security-policy'), /^default-src 'none'/);
  const html = await page.text();
  assert.ok(html.includes('<span>Aired</span><b>1</b>'));
  assert.ok(html.includes(`<span>Air time</span><b>0:0${SPOT_SECONDS}</b>`));
  assert.ok(html.includes('Fresh &lt;Bread&gt; &amp; &quot;Rolls&quot;'));
  assert.ok(html.includes('<b>Radio &lt;Test&gt; &amp; Co</b>'));
  assert.ok(!html.includes('<Bread>') && !html.includes('<One>'));

  // Firing by hand: the aired break only again, and the later one stays fired after a restart.
  await assert.rejects(
    studio.call('ads:fireBreak', { breakId: aired.ad.breakId }),
    /This break has already been played/,
  );
  await assert.rejects(studio.call('ads:fireBreak', { breakId: 'nope' }), /Break not found/);
  const laterId = `${compact(start)}-${laterAt.replace(':', '')}x`;
  assert.equal(await studio.call('ads:fireBreak', { breakId: laterId }), true);
  // Nothing else plays, so the break goes on air at once; a restart during it would leave it to
  // the timing of the restart whether its spot counts as aired.
  await until(
    () => asRun(studio).some((e) => e.ad?.breakId === laterId && e.status === 'aired'),
    'the later break fired by hand on air',
  );
  await studio.restart();
  const after = await studio.call('ads:day', { date: today });
  assert.equal(after.find((b) => b.id === laterId).fired, true);
  assert.equal(await studio.call('ads:fireBreak', { breakId: laterId, again: true }), true);
  await until(
    () =>
      asRun(studio).filter((e) => e.ad?.breakId === laterId && e.source === 'ad-manual').length ===
      2,
    'the break fired again by hand on air',
  );

  // A single spot played by hand counts in the proof too.
  await assert.rejects(studio.call('ads:playSpot', { trackId: 'nope' }), /Spot not found/);
  assert.equal(
    await studio.call('ads:playSpot', { trackId: 'spot', campaignId: campaign.id }),
    true,
  );
  await studio.call('deck:next');
  await until(() => asRun(studio).some((e) => e.ad?.breakId === 'manual'), 'the single spot');
  const proof = await studio.call('ads:aired', { from: today, to: today, campaignId: campaign.id });
  assert.deepEqual(
    proof.map((r) => r.status),
    ['missed', 'aired', 'aired', 'aired', 'aired'],
  );
  assert.equal(proof[4].client, null, 'played without a client');
});

test('the reports ask for a session of a role that may read them', async (t) => {
  const studio = await prepareStudio(t, { env });
  await studio.start();
  const presenter = await studio.pair('presenter');
  const traffic = await studio.pair('traffic');
  const status = async (target, cookie) => (await studio.fetch(target, { cookie })).status;
  assert.equal(await status('/api/ads/csv', null), 401);
  assert.equal(await status('/api/ads/csv', presenter), 403);
  assert.equal(await status('/api/ads/doc', presenter), 200);
  assert.equal(await status('/api/ads/csv', traffic), 200);
  const csv = await studio.fetch('/api/ads/csv', { cookie: traffic });
  const today = dateOf(Date.now());
  const last = dateOf(Date.now() + 6 * 24 * HOUR);
  assert.match(csv.headers.get('content-disposition'), new RegExp(`AdSchedule_${today}_${last}`));
});

test('screens edit clients, campaigns and the break clock', async (t) => {
  const studio = await prepareStudio(t, { env });
  await studio.start();
  const fresh = await studio.call('ads:get');
  assert.equal(fresh.lateMinutes, 10);
  assert.deepEqual(
    fresh.breaks.map((b) => [b.id, b.minute, b.hours.length]),
    [
      ['b15', 15, 17],
      ['b45', 45, 17],
    ],
  );

  const breaks = Array.from({ length: 30 }, (_, i) => ({ minute: i, name: `Break ${i}` }));
  const stored = await studio.call('ads:saveBreaks', { breaks, lateMinutes: 90 });
  assert.equal(stored.length, 24);
  await studio.screen.event('ads');
  assert.equal((await studio.call('ads:get')).lateMinutes, 60);

  await assert.rejects(
    studio.call('ads:saveClient', { client: { name: '  ' } }),
    /Give the client/,
  );
  await assert.rejects(studio.call('ads:saveCampaign', {}), /^Error: Choose the client$/);
  const client = await studio.call('ads:saveClient', { client: { name: 'Garage' } });
  const campaign = { clientId: client.id, name: 'Tyres', mode: 'times', times: ['25:00'] };
  await assert.rejects(studio.call('ads:saveCampaign', { campaign }), /Add at least one spot/);
  await assert.rejects(
    studio.call('ads:saveCampaign', { campaign: { ...campaign, spots: ['x'] } }),
    /Add at least one air time/,
  );
  const saved = await studio.call('ads:saveCampaign', {
    campaign: { ...campaign, spots: ['x'], mode: 'perDay' },
  });
  assert.match(saved.id, /^[0-9a-f]{8}-[0-9a-f]$/);
  const logged = await studio.call('log:recent');
  assert.ok(JSON.stringify(logged).includes('Campaign \\"Tyres\\" saved by '), 'in the event log');

  await assert.rejects(
    studio.call('ads:removeClient', { id: client.id }),
    /This client still has campaigns — remove those first/,
  );
  assert.equal(await studio.call('ads:removeCampaign', { id: saved.id }), true);
  assert.equal(await studio.call('ads:removeClient', { id: client.id }), true);
  const after = await studio.call('ads:get');
  assert.deepEqual([after.clients, after.campaigns], [[], []]);
  await until(() => studio.document('ads')?.archive?.length === 2, 'the archive on disk');
  assert.deepEqual(
    studio.document('ads').archive.map((r) => [r.list, r.id]),
    [
      ['campaigns', saved.id],
      ['clients', client.id],
    ],
  );
});
