// The phone system through the real program, with SIPp as the GSM gateway and RTP sockets as the
// callers: registration, calls both ways in both codecs, callers on air, hold, the headset, and
// the doors kept shut to wrong passwords and unknown sources. Audio is judged by its samples.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import dgram from 'node:dgram';
import { once } from 'node:events';
import { test } from 'node:test';

import { levelAt } from '../support/audio.mjs';
import {
  PASSWORDS,
  PHONE_RATE,
  callIn,
  freeUdpPorts,
  line,
  noSipp,
  phoneStudio,
  register,
  rtpPeer,
  sipp,
} from '../support/phone_peer.mjs';
import { soundServer } from '../support/sound_server.mjs';
import { startStudio, until } from '../support/studio.mjs';

const PROGRAMME = { Programme: { sink: 'programme', rate: 48_000, channels: 2 } };
const noPulse = spawnSync('pulseaudio', ['--version']).error
  ? 'pulseaudio is not installed'
  : false;
const PRESENT_DB = -35;
const ABSENT_DB = -55;

const lineState = async (studio, index) => (await studio.call('phone:status')).lines[index];
const lineIs = (studio, index, state) => async () =>
  (await lineState(studio, index)).state === state;

/** Rings `user`, answers on line `index` and starts the caller's tone. */
async function answeredCall(t, studio, { sipPort, rtpBase, index, user, hz, codec = 0 }) {
  const peer = await rtpPeer(t, { hz });
  const ended = callIn(t, sipPort, {
    user,
    media: peer.port,
    codec,
    caller: `55501${index}${codec}`,
  });
  await until(lineIs(studio, index, 'ringing'), `line ${index} ringing`);
  assert.equal(await studio.call('phone:act', { line: index, act: 'answer' }), true);
  peer.play(rtpBase + 2 * index);
  return { peer, ended };
}

const present = (samples, hz, rate = PHONE_RATE) => levelAt(samples, hz, rate) > PRESENT_DB;
const absent = (samples, hz, rate = PHONE_RATE) => levelAt(samples, hz, rate) < ABSENT_DB;

test('a gateway registers, calls in and is called, in both codecs', { skip: noSipp }, async (t) => {
  const gatewayPort = await freeUdpPorts();
  const { studio, sipPort, rtpBase } = await phoneStudio(t, {
    lines: [line('Line 1', 'line1'), line('Desk', 'line2', `127.0.0.1:${gatewayPort}`)],
  });
  assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);
  const registered = await lineState(studio, 0);
  assert.deepEqual(
    [registered.registered, registered.connected, registered.gatewayIp],
    [true, true, '127.0.0.1'],
  );
  await until(
    () =>
      studio.screen.events.some(({ ev, d }) => ev === 'studio' && d.phones?.lines[0].registered),
    'the registration in the studio snapshot',
  );

  for (const codec of [0, 8]) {
    const { peer, ended } = await answeredCall(t, studio, {
      sipPort,
      rtpBase,
      index: 0,
      user: 'line1',
      hz: 600,
      codec,
    });
    await until(() => peer.received.length >= 20, 'audio from the studio');
    assert.ok(
      peer.received.every(({ type }) => type === codec),
      `the studio answers in ${codec}`,
    );
    await until(async () => (await lineState(studio, 0)).audio, 'the caller heard by the studio');
    assert.equal(await studio.call('phone:act', { line: 0, act: 'hangup' }), true);
    assert.equal(await ended, 0, 'the caller got the BYE');
  }

  for (const codec of [8, 0]) {
    const far = await rtpPeer(t, { hz: 700 });
    const done = sipp(t, 'called', [
      ...['-p', gatewayPort, '-i', '127.0.0.1', '-timeout', '120s'],
      ...['-key', 'media', far.port, '-key', 'codec', codec],
    ]);
    await studio.call('phone:act', { line: 1, act: 'dial', number: '+44 (161) 496-0000' });
    await until(lineIs(studio, 1, 'up'), 'the dialled call answered');
    far.play(rtpBase + 2);
    await until(() => far.received.length >= 20, 'audio to the gateway');
    assert.ok(
      far.received.every(({ type }) => type === codec),
      `the studio sends ${codec}`,
    );
    assert.equal(await studio.call('phone:act', { line: 1, act: 'hangup' }), true);
    assert.equal(await done, 0, 'the gateway got the BYE');
  }

  const log = await studio.call('callers:log');
  assert.deepEqual(
    log.map(({ direction, status, notes }) => [direction, status, notes]),
    [
      ['out', 'done', 'Ended by Studio'],
      ['out', 'done', 'Ended by Studio'],
      ['in', 'done', 'Ended by Studio'],
      ['in', 'done', 'Ended by Studio'],
    ],
  );
  assert.equal(log[3].phone, '5550100');
});

/** Keeps count of what reaches a multicast group on `port`, as any computer that joined it would. */
async function groupListener(t, group, port) {
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  await new Promise((resolve) => socket.bind(port, group, resolve));
  socket.addMembership(group);
  const listener = { received: 0 };
  socket.on('message', () => listener.received++);
  t.after(() => socket.close());
  return listener;
}

test(
  'an offer whose audio could go to no one caller is refused, and so is a cut message',
  { skip: noSipp },
  async (t) => {
    const { studio, sipPort, rtpBase } = await phoneStudio(t);
    assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);
    const gateway = ['-i', '127.0.0.1', '-s', 'line1', '-timeout', '20s'];
    const groupPort = await freeUdpPorts();
    const group = await groupListener(t, '224.0.0.1', groupPort);
    const offers = [
      ['127.0.0.1', 0],
      ['224.0.0.1', groupPort],
      ['239.255.0.1', groupPort],
      ['255.255.255.255', groupPort],
      ['0.0.0.0', groupPort],
    ];
    for (const [address, port] of offers) {
      const code = await sipp(t, 'refused_offer', [
        `127.0.0.1:${sipPort}`,
        ...gateway,
        ...['-key', 'audio_ip', address, '-key', 'audio_port', port],
      ]);
      assert.equal(code, 0, `audio to ${address} port ${port} is answered 488`);
      await assert.rejects(studio.call('phone:act', { line: 0, act: 'answer' }), {
        message: 'This line is not ringing',
      });
    }
    const cut = ['-key', 'audio_port', groupPort];
    assert.equal(await sipp(t, 'cut_message', [`127.0.0.1:${sipPort}`, ...gateway, ...cut]), 0);
    assert.equal((await lineState(studio, 0)).state, 'idle');

    // While the studio sends a real caller's audio, none of it has gone to the group.
    const { peer, ended } = await answeredCall(t, studio, {
      sipPort,
      rtpBase,
      index: 0,
      user: 'line1',
      hz: 600,
    });
    await until(() => peer.received.length >= 20, 'audio to the caller');
    assert.equal(group.received, 0, 'nothing reached the multicast group');
    assert.equal(await studio.call('phone:act', { line: 0, act: 'hangup' }), true);
    assert.equal(await ended, 0);
  },
);

const cancelledCalls = [
  ['the final answer to a call the studio cancels is acknowledged', 'cancelled'],
  [
    'an answer that crosses the studio’s cancel is acknowledged and hung up',
    'answered_after_cancel',
  ],
];
for (const [name, scenario] of cancelledCalls) {
  test(name, { skip: noSipp }, async (t) => {
    const gatewayPort = await freeUdpPorts();
    const { studio } = await phoneStudio(t, {
      lines: [line('Desk', 'line1', `127.0.0.1:${gatewayPort}`)],
    });
    const done = sipp(t, scenario, ['-p', gatewayPort, '-i', '127.0.0.1', '-timeout', '90s']);
    await studio.call('phone:act', { line: 0, act: 'dial', number: '0161 496 0000' });
    await until(lineIs(studio, 0, 'alerting'), 'the dialled number ringing');
    assert.equal(await studio.call('phone:act', { line: 0, act: 'hangup' }), true);
    assert.equal(await done, 0, 'the gateway got what it waits for');
    assert.equal((await lineState(studio, 0)).state, 'idle');
  });
}

test(
  'callers on air hear each other, hold gives music and the headset stays off air',
  { skip: noSipp || noPulse },
  async (t) => {
    const pulse = await soundServer(t, PROGRAMME);
    const { studio, sipPort, rtpBase } = await phoneStudio(t, { audio: true, env: pulse.env });
    await studio.call('devices:setOutputs', { main: 'Programme' });
    const programme = pulse.listen('Programme');
    const onProgramme = () => programme.last(0.5)?.[0];
    assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);

    const a = await answeredCall(t, studio, { sipPort, rtpBase, index: 0, user: 'line1', hz: 500 });
    const b = await answeredCall(t, studio, { sipPort, rtpBase, index: 1, user: 'line2', hz: 800 });
    for (const index of [0, 1]) await studio.call('phone:act', { line: index, act: 'air' });
    await until(() => {
      const [heardA, heardB, aired] = [a.peer.heard(), b.peer.heard(), onProgramme()];
      return (
        heardA &&
        heardB &&
        aired &&
        present(heardA, 800) &&
        absent(heardA, 500) &&
        present(heardB, 500) &&
        absent(heardB, 800) &&
        present(aired, 500, 48_000) &&
        present(aired, 800, 48_000)
      );
    }, 'each caller on the programme and in the other caller only');

    await studio.call('phone:act', { line: 0, act: 'hold' });
    await until(() => {
      const [heardA, aired] = [a.peer.heard(), onProgramme()];
      const peak = heardA ? Math.max(...heardA.map(Math.abs)) : 0;
      return peak > 0.05 && absent(heardA, 800) && absent(aired, 500, 48_000);
    }, 'hold music for the caller on hold, who leaves the programme');

    await studio.call('phone:act', { line: 0, act: 'talk' });
    const headset = studio.socket('/ws/phone?line=0', await studio.pair('producer'));
    const fromCaller = [];
    headset.on('message', (block) =>
      fromCaller.push(
        ...new Int16Array(block.buffer.slice(block.byteOffset, block.byteOffset + block.length)),
      ),
    );
    await once(headset, 'open');
    let phase = 0;
    const voice = setInterval(() => {
      const frame = Buffer.alloc(320);
      for (let i = 0; i < 160; i++, phase += (2 * Math.PI * 1200) / PHONE_RATE) {
        frame.writeInt16LE(Math.round(0.3 * 32767 * Math.sin(phase)), 2 * i);
      }
      headset.send(frame);
    }, 20);
    t.after(() => clearInterval(voice));
    await until(() => {
      const [heardA, aired] = [a.peer.heard(), onProgramme()];
      const caller = Float32Array.from(fromCaller.slice(-4000), (s) => s / 32768);
      return (
        heardA &&
        present(heardA, 1200) &&
        absent(aired, 1200, 48_000) &&
        caller.length === 4000 &&
        present(caller, 500)
      );
    }, 'the producer and the caller hear each other, off air');
    assert.equal((await lineState(studio, 0)).pickedUp, true);
    const wrongLine = studio.socket(
      '/ws/phone?line=4',
      await studio.pair('producer', 'second desk'),
    );
    const [, refusal] = await once(wrongLine, 'unexpected-response');
    assert.equal(refusal.statusCode, 400);
  },
);

const md5 = (text) => createHash('md5').update(text).digest('hex');

/** A SIP peer of our own on one loopback address, for what SIPp cannot send. */
async function rawPeer(t, address) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, address, resolve));
  t.after(() => socket.close());
  const answers = [];
  socket.on('message', (message) => answers.push(message.toString()));
  return { socket, answers, port: socket.address().port, address };
}

function registerText(peer, sipPort, cseq, authorization = '') {
  return (
    `REGISTER sip:127.0.0.1:${sipPort} SIP/2.0\r\n` +
    `Via: SIP/2.0/UDP ${peer.address}:${peer.port};branch=z9hG4bK${cseq}x;rport\r\n` +
    `From: <sip:line1@127.0.0.1>;tag=t${cseq}\r\nTo: <sip:line1@127.0.0.1>\r\n` +
    `Call-ID: reg-${peer.port}\r\nCSeq: ${cseq} REGISTER\r\n${authorization}Content-Length: 0\r\n\r\n`
  );
}

/** Sends and waits for the next answer. */
async function exchange(peer, sipPort, text) {
  const before = peer.answers.length;
  peer.socket.send(text, sipPort, '127.0.0.1');
  await until(() => peer.answers.length > before, 'an answer');
  return peer.answers[before];
}

test(
  'wrong passwords block their source and an unknown source gets nothing',
  { skip: false },
  async (t) => {
    const { studio, sipPort } = await phoneStudio(t);
    const guesser = await rawPeer(t, '127.0.0.2');
    const other = await rawPeer(t, '127.0.0.3');
    for (let attempt = 1; attempt <= 10; attempt++) {
      const challenge = await exchange(
        guesser,
        sipPort,
        registerText(guesser, sipPort, 2 * attempt),
      );
      assert.match(challenge, /^SIP\/2.0 401 Unauthorized/);
      const nonce = /nonce="([^"]+)"/.exec(challenge)[1];
      const uri = `sip:127.0.0.1:${sipPort}`;
      const wrong = md5(
        `${md5(`line1:solvane:guess-${attempt}`)}:${nonce}:${md5(`REGISTER:${uri}`)}`,
      );
      const authorization = `Authorization: Digest username="line1", realm="solvane", nonce="${nonce}", uri="${uri}", response="${wrong}"\r\n`;
      const refusal = await exchange(
        guesser,
        sipPort,
        registerText(guesser, sipPort, 2 * attempt + 1, authorization),
      );
      assert.match(refusal, /^SIP\/2.0 403 Forbidden/);
    }
    // Datagrams are taken in order: once the other source has its answer, the blocked one's was
    // handled before it and got nothing.
    const answered = guesser.answers.length;
    guesser.socket.send(registerText(guesser, sipPort, 99), sipPort, '127.0.0.1');
    assert.match(await exchange(other, sipPort, registerText(other, sipPort, 1)), /^SIP\/2.0 401/);
    assert.equal(guesser.answers.length, answered, 'the blocked source is not answered');
    const log = await studio.call('log:recent');
    assert.ok(
      log.some(({ msg }) => msg === '127.0.0.2: 10 wrong phone passwords — ignored for 15 minutes'),
    );

    const invite =
      `INVITE sip:line1@127.0.0.1:${sipPort} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:${other.port};branch=z9hG4bKi\r\n` +
      `From: <sip:5550123@127.0.0.3>;tag=c\r\nTo: <sip:line1@127.0.0.1>\r\nCall-ID: unknown-1\r\nCSeq: 1 INVITE\r\n` +
      'Content-Length: 0\r\n\r\n';
    const before = other.answers.length;
    other.socket.send(invite, sipPort, '127.0.0.1');
    assert.match(await exchange(other, sipPort, registerText(other, sipPort, 2)), /^SIP\/2.0 401/);
    assert.equal(
      other.answers.length,
      before + 1,
      'the call from an unregistered source got no answer',
    );
    assert.equal((await lineState(studio, 0)).state, 'idle');
  },
);

test('each line keeps its own password, and a refused save stores none', async (t) => {
  const lines = [line('A', 'usera'), line('B', 'userb'), line('C', 'userc')];
  const { studio, sipPort } = await phoneStudio(t, { lines });
  const passwordSet = async () => (await studio.call('phone:settings')).passwordSet;
  await studio.call('phone:save', {
    cfg: { enabled: true, port: sipPort, lines },
    passwords: [7, '', 'password-c'],
  });
  assert.deepEqual(await passwordSet(), [true, true, true]);
  await assert.rejects(
    studio.call('phone:save', { cfg: { lines }, passwords: ['password-new', '', 'short'] }),
    { message: 'Line 3 password: use at least 8 characters' },
  );
  const removed = await studio.call('phone:save', {
    cfg: { enabled: true, port: sipPort, lines: [lines[0], lines[2]] },
    passwords: [],
  });
  assert.deepEqual(
    removed.lines.map(({ user }) => user),
    ['usera', 'userc'],
  );
  assert.deepEqual(await passwordSet(), [true, true]);

  // Line C's gateway, now on the second line, still gets in with its own password.
  const gateway = await rawPeer(t, '127.0.0.4');
  const text = (cseq, authorization = '') =>
    registerText(gateway, sipPort, cseq, authorization).replaceAll('line1@', 'userc@');
  await until(async () => (await studio.call('phone:status')).lines.length === 2, 'the reload');
  const nonce = /nonce="([^"]+)"/.exec(await exchange(gateway, sipPort, text(1)))[1];
  const uri = `sip:127.0.0.1:${sipPort}`;
  const response = md5(`${md5('userc:solvane:password-c')}:${nonce}:${md5(`REGISTER:${uri}`)}`);
  const authorization = `Authorization: Digest username="userc", realm="solvane", nonce="${nonce}", uri="${uri}", response="${response}"\r\n`;
  assert.match(await exchange(gateway, sipPort, text(2, authorization)), /^SIP\/2.0 200 OK/);
  await until(
    async () => (await studio.call('phone:status')).lines[1].registered,
    'line C registered',
  );
});

test('caller cards, contacts and cue messages', async (t) => {
  const phoneCard = {
    id: 'ph12345678',
    name: 'Ann',
    status: 'screening',
    by: 'Phone',
    line: 'Line 1',
  };
  const studio = await startStudio(t, { documents: { producer: { callers: [phoneCard] } } });
  const edited = await studio.call('callers:save', {
    caller: { id: 'ph12345678', name: 'Ann B', status: 'ready' },
  });
  assert.equal(edited.by, 'Phone', "a phone line's card keeps following its line");
  const own = await studio.call('callers:save', {
    caller: { name: ' Walk-in ', status: 'ON AIR', at: -5 },
  });
  assert.deepEqual([own.name, own.status, own.at, own.by], ['Walk-in', 'waiting', -5, 'Studio']);
  await studio.call('callers:save', { caller: { ...own, status: 'done' } });
  assert.deepEqual(
    (await studio.call('callers:list')).map(({ id }) => id),
    ['ph12345678'],
  );
  assert.deepEqual(
    (await studio.call('callers:log')).map(({ id }) => id),
    [own.id],
  );

  await assert.rejects(studio.call('contacts:save', { contact: { phone: '1' } }), {
    message: 'Give the contact a name',
  });
  const contact = await studio.call('contacts:save', {
    contact: { id: ' c1 ', name: 'Bob', favourite: 1 },
  });
  assert.deepEqual([contact.id, contact.favourite], ['c1', false]);
  assert.equal(await studio.call('contacts:remove', { id: 'c1' }), true);
  assert.deepEqual(await studio.call('contacts:list'), []);

  await assert.rejects(studio.call('producer:message', { text: '   ' }), {
    message: 'Type a message',
  });
  const cue = await studio.call('producer:message', { text: 'x'.repeat(300), urgent: true });
  assert.equal(cue.text.length, 240);
  assert.equal(await studio.call('producer:ack', { id: cue.id }), true);
  assert.deepEqual(
    (await studio.call('producer:messages')).map(({ ack }) => ack),
    [true],
  );
  await assert.rejects(studio.call('phone:act', { line: 0, act: 'Answer' }), {
    message: 'Unknown phone action',
  });
  await assert.rejects(studio.call('phone:act', { act: 'answer' }), {
    message: 'Phone lines are off or the phone port is busy (Settings › Phone lines)',
  });

  // Only this studio's own pages, of a role that takes calls, pick a line up.
  const refusal = async (socket) => (await once(socket, 'unexpected-response'))[1].statusCode;
  const producer = await studio.pair('producer');
  const foreign = studio.socket('/ws/phone?line=0', null, {
    headers: { cookie: producer, origin: 'http://elsewhere.example' },
  });
  assert.equal(await refusal(foreign), 403, "another site's page cannot pick a line up");
  assert.equal(
    await refusal(studio.socket('/ws/phone?line=0', await studio.pair('scheduler'))),
    403,
  );
  assert.equal(await refusal(studio.socket('/ws/phone?line=0', null)), 401);
  assert.equal(await refusal(studio.socket('/ws/phone?line=x', producer)), 400);
  const picked = studio.socket('/ws/phone?line=%2B2', producer);
  await once(picked, 'open');
});
