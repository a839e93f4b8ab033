// Radiotext from the real program to a stand-in RDS encoder, over UDP and over TCP.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { defer, prepareStudio, tempFolder, until } from '../support/studio.mjs';

/** What the encoder received, one text per datagram or connection. */
async function udpEncoder(t) {
  const socket = dgram.createSocket('udp4');
  const texts = [];
  socket.on('message', (bytes) => texts.push(bytes.toString('latin1')));
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  defer(t, () => socket.close());
  return { port: socket.address().port, texts };
}

async function tcpEncoder(t) {
  const texts = [];
  const server = net.createServer((connection) => {
    const chunks = [];
    connection.on('data', (chunk) => chunks.push(chunk));
    connection.on('end', () => texts.push(Buffer.concat(chunks).toString('latin1')));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  defer(t, () => new Promise((resolve) => server.close(resolve)));
  return { port: server.address().port, texts };
}

async function library(t) {
  const media = tempFolder(t);
  const entry = async (id, kind, title, artist, seconds) => ({
    id,
    kind,
    title,
    artist,
    category: kind,
    duration: seconds,
    path: await makeTone(path.join(media, `${id}.wav`), { seconds }),
    playable: true,
    missing: false,
  });
  return {
    tracks: {
      song: await entry('song', 'music', 'Halo\tRemix', 'Beyoncé', 30),
      jingle: await entry('jingle', 'jingle', 'Station ID', 'Us', 30),
    },
  };
}

test('each track on air reaches the encoder, ids and jingles with the station text', async (t) => {
  const udp = await udpEncoder(t);
  const tcp = await tcpEncoder(t);
  // No templates stored: the built-in ones apply.
  const rds = { enabled: true, protocol: 'udp', host: '127.0.0.1', port: udp.port };
  const studio = await prepareStudio(t, {
    documents: { library: await library(t), settings: { stationName: 'Radio Ñu', rds } },
  });
  await studio.start();
  await assert.rejects(studio.call('settings:rdsTest'), {
    message: 'Play something first, then test',
  });

  await studio.call('rundown:insert', { items: ['song', 'jingle'] });
  await studio.call('deck:next');
  await until(() => udp.texts.length === 1, 'the song on the encoder');
  assert.equal(udp.texts[0], 'RT=Beyonce - HaloRemix\r\n');
  await studio.call('deck:next');
  await until(() => udp.texts.length === 2, 'the jingle on the encoder');
  assert.equal(udp.texts[1], 'RT=Radio ?u - Radio ?u\r\n', 'with the station for the show');

  const stored = await studio.call('settings:rds', {
    enabled: true,
    protocol: 'tcp',
    host: ' 127.0.0.1/',
    port: tcp.port,
    template: 'A={station}\\r\\n',
    templateOther: 'A={station}\\r\\n',
  });
  assert.deepEqual(stored, {
    enabled: true,
    protocol: 'tcp',
    host: '127.0.0.1',
    port: tcp.port,
    template: 'A={station}\\r\\n',
    templateOther: 'A={station}\\r\\n',
  });
  assert.equal(await studio.call('settings:rdsTest'), true);
  await until(() => tcp.texts.length === 1, 'the test over TCP');
  assert.equal(tcp.texts[0], 'A=Radio ?u\r\n');

  await studio.call('settings:rds', { enabled: false });
  assert.equal(await studio.call('settings:rdsTest'), true, 'answered even when off');
});
