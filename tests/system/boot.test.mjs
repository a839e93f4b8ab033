// What a screen is told when it connects, and whether the studio window may close.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

const REMOTES = {
  items: [
    { id: 'north', name: 'North', url: 'srt://user:secret@host:9000', streamKey: 'k-123' },
    { id: 'south', name: 'South', url: 'rtmp://host/live', streamKey: 'k-456' },
  ],
};

const PLAYLISTS = {
  morning: {
    id: 'morning',
    name: 'Morning "Show" ☀',
    color: '#3366ff',
    updated: 1,
    items: [{ type: 'track', trackId: 'abc', category: null, text: null }],
  },
};

test('every role boots with the same members, and only the studio sees remote secrets', async (t) => {
  const studio = await startStudio(t, {
    documents: {
      remotes: REMOTES,
      settings: { micStrips: [], stationName: 'Radio Test' },
      playlists: { items: PLAYLISTS, recycle: [] },
    },
  });
  const own = await studio.call('app:boot');
  assert.equal(own.role, 'studio');
  assert.deepEqual(own.playlists, PLAYLISTS);
  assert.deepEqual(own.library.tracks, []);
  assert.deepEqual(Object.keys(own), Object.keys(own).sort(), 'written in sorted order');
  assert.equal(own.platform, process.platform);
  assert.equal(own.settings.stationName, 'Radio Test');
  assert.equal('micStrips' in own.settings, false);
  assert.deepEqual(own.security, { hasPin: false, admin: true });
  assert.deepEqual(own.ports, { control: studio.port, public: studio.publicPort });
  assert.deepEqual(own.remotes, REMOTES.items);
  assert.deepEqual(own.remoteSecrets, [false, false]);
  assert.ok(Array.isArray(own.studio.strips) && own.studio.audio.main, 'the snapshot is whole');
  if (own.ffmpeg !== null) assert.match(own.ffmpegVersion, /^ffmpeg version /);

  for (const role of ['presenter', 'producer', 'scheduler', 'traffic', 'recorder', 'dj']) {
    const screen = await studio.connectAs(role, `${role} desk`);
    const boot = await screen.call('app:boot');
    assert.deepEqual(Object.keys(boot).sort(), Object.keys(own).sort(), role);
    assert.equal(boot.role, role);
    assert.equal(boot.name, `${role} desk`);
    assert.deepEqual(
      boot.remotes,
      REMOTES.items.map((line) => ({ ...line, url: '', streamKey: '' })),
      role,
    );
    assert.deepEqual(boot.remoteSecrets, [false, false]);
  }

  // The schedule is made once for the boots while it stands, and anew once it changes.
  const boots = [own, await studio.call('app:boot')];
  await studio.call('schedule:upsert', { id: 'news', name: 'News', startDate: '2030-01-01' });
  boots.push(await studio.call('app:boot'));
  assert.deepEqual(
    boots.map(({ schedule }) => schedule.map((event) => event.id)),
    [[], [], ['news']],
  );
  assert.deepEqual(boots[2].schedule, await studio.call('schedule:list'));
});

/** The largest real playlists: 200 of 5,000 items, 72 MB stored. */
function largestPlaylists() {
  const items = {};
  for (let p = 0; p < 200; p++) {
    const id = `playlist-${String(p).padStart(4, '0')}`;
    const entries = Array.from({ length: 5000 }, (_, i) => ({
      type: 'track',
      trackId: (0x10000000000000 + p * 5000 + i).toString(16).slice(-14),
      category: null,
      text: null,
    }));
    items[id] = { id, name: `Show ${p}`, color: '#888888', updated: 1, items: entries };
  }
  return { items, recycle: [] };
}

test('every window that one computer opens at once boots with the largest playlists', async (t) => {
  const studio = await startStudio(t, { documents: { playlists: largestPlaylists() } });
  // More than the boots of one computer may hold at once: some wait their turn.
  const windows = 10;
  const sockets = Array.from({ length: windows }, () =>
    studio.socket('/ws', studio.cookie, { maxPayload: 2 ** 31 }),
  );
  await Promise.all(sockets.map((socket) => once(socket, 'open')));
  const answers = sockets.map(
    (socket, i) =>
      new Promise((resolve) => {
        socket.on('message', (data) => {
          if (data.subarray(0, 4).toString() !== '{"d"') resolve(data);
        });
        socket.send(JSON.stringify({ id: i + 1, m: 'app:boot' }));
      }),
  );
  const sizes = [];
  for (const [i, data] of (await Promise.all(answers)).entries()) {
    const head = data.subarray(0, 200).toString();
    assert.ok(head.startsWith(`{"id":${i + 1},"r":{`), head);
    sizes.push(data.length);
  }
  assert.ok(Math.min(...sizes) > 70e6, `whole answers: ${sizes}`);
  const { r: boot } = JSON.parse((await answers[windows - 1]).toString());
  assert.equal(Object.keys(boot.playlists).length, 200);
  assert.equal(boot.playlists['playlist-0199'].items.length, 5000);
  assert.deepEqual(Object.keys(boot), Object.keys(boot).sort());
});

test('a studio off the air closes without its PIN, and only from the studio', async (t) => {
  const studio = await startStudio(t);
  const closedBy = async () =>
    (await studio.call('log:recent')).filter(({ msg }) => msg.startsWith('Studio closed by'));
  const offAir = { solvane: false, needPin: false, recording: false };
  assert.deepEqual(await studio.call('app:closeCheck'), offAir);
  const roles = ['presenter', 'producer', 'recorder', 'dj'];
  const screens = [];
  for (const role of roles) screens.push(await studio.connectAs(role));

  await studio.call('security:setPin', { pin: '2468' });
  await studio.call('security:lock');
  assert.deepEqual(await studio.call('app:closeCheck'), offAir, 'nothing airs, so no PIN');
  // The window was told no PIN is needed and sends none: it must be let go.
  assert.equal(await studio.call('app:closeAllow', {}), true);
  assert.deepEqual(
    (await closedBy()).map(({ msg, level }) => [msg, level]),
    [['Studio closed by Studio', 'warn']],
  );

  for (const [i, role] of roles.entries()) {
    const screen = screens[i];
    assert.deepEqual(await screen.call('app:closeCheck'), offAir);
    await assert.rejects(screen.call('app:closeAllow', { pin: '2468' }), {
      message: `Not allowed for a ${role} computer`,
    });
  }
  assert.equal((await closedBy()).length, 1);
});

test('a studio playing a track asks for its PIN to close', async (t) => {
  const file = await makeTone(path.join(tempFolder(t), 'long.wav'), { seconds: 60 });
  const track = { path: file, kind: 'music', category: 'Pop', title: 'Long', duration: 60 };
  const library = { tracks: { long: { ...track, playable: true } } };
  const studio = await startStudio(t, { documents: { library } });
  const closeCheck = () => studio.call('app:closeCheck');
  await studio.call('rundown:insert', { items: ['long'] });
  await studio.call('deck:next');
  await until(async () => (await closeCheck()).solvane, 'the track on the air');
  assert.deepEqual(await closeCheck(), { solvane: true, needPin: false, recording: false });

  await studio.call('security:setPin', { pin: '2468' });
  await studio.call('security:lock');
  assert.deepEqual(await closeCheck(), { solvane: true, needPin: true, recording: false });
  await assert.rejects(studio.call('app:closeAllow', {}), { message: 'Wrong PIN' });
  assert.equal(await studio.call('app:closeAllow', { pin: '2468' }), true);

  await studio.call('deck:stop');
  await until(async () => !(await closeCheck()).solvane, 'off the air once stopped');
});

test('boot reports the FFmpeg program in use, even one that will not start or never ends', async (t) => {
  const studio = await startStudio(t);
  const folder = tempFolder(t);
  const program = (name, text, mode) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, text, { mode });
    return file;
  };
  const cases = [
    [program('not-a-program', 'plain text\n', 0o644), ''],
    [
      program('first-line', '#!/bin/sh\nprintf "ffmpeg version 9\\r\\nmore\\n"\n', 0o755),
      'ffmpeg version 9',
    ],
    // Killed when the probe gives up, with what it printed until then.
    [
      program('hangs', '#!/bin/sh\necho "ffmpeg version stuck"\nexec sleep 600\n', 0o755),
      'ffmpeg version stuck',
    ],
  ];
  for (const [ffmpegPath, version] of cases) {
    await studio.call('settings:save', { ffmpegPath });
    const boot = await studio.call('app:boot');
    assert.deepEqual([boot.ffmpeg, boot.ffmpegVersion], [ffmpegPath, version]);
  }
});
