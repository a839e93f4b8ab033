// Pairing other computers with the real program: codes, the attempt limit, the paired-computer list
// and the session cookie.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import net from 'node:net';
import { test } from 'node:test';
import { startStudio, until } from '../support/studio.mjs';

const ROLES = ['dj', 'traffic', 'recorder', 'producer', 'scheduler', 'presenter'];
const ROLE_PAGES = ['/studio', '/presenter', '/scheduler', '/traffic', '/recorder', '/rundown'];
const NO_CODE =
  'No pairing code is active — create one on the studio computer (Settings › Connected computers)';
const TOO_MANY = 'Too many attempts — wait a minute';
const PAIRED_COOKIE =
  /^sv_sess=([0-9a-f]{64}); Path=\/; HttpOnly; SameSite=Strict; Max-Age=34560000$/;

/** Sends raw bytes from a local address of its own, and parses the one answer. */
function raw(studio, bytes, address = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port: studio.port, localAddress: address });
    socket.on('data', (chunk) => chunks.push(chunk)).on('error', reject);
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString();
      const [head, body = ''] = text.split(/\r\n\r\n(.*)/s);
      const [status, ...lines] = head.split('\r\n');
      const headers = Object.fromEntries(
        lines.map((line) => [line.slice(0, line.indexOf(':')).toLowerCase(), line.split(': ')[1]]),
      );
      resolve({ status: Number(status.split(' ')[1]), headers, body });
    });
    socket.end(bytes);
  });
}

/** POST /auth/pair from `address`; a JSON body is parsed. */
async function postPair(studio, body, { address, type = 'application/json' } = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const answer = await raw(
    studio,
    `POST /auth/pair HTTP/1.0\r\nContent-Type: ${type}\r\n` +
      `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
    address,
  );
  if (answer.headers['content-type'] === 'application/json') answer.json = JSON.parse(answer.body);
  return answer;
}

const refusal = (error) => ({ error, ok: false });
const newCode = async (studio, role = 'dj', label = '') =>
  (await studio.call('security:pairCode', { role, label })).code;

test('every role pairs, reaches the pages and only its own requests', async (t) => {
  const studio = await startStudio(t);
  for (const [index, role] of ROLES.entries()) {
    const issued = await studio.call('security:pairCode', { role, label: 'Desk' });
    assert.match(issued.code, /^\d{6}$/);
    assert.equal(issued.role, role);
    assert.equal(issued.expiresIn, 600);
    assert.equal(issued.port, studio.port);
    assert.equal(issued.addresses.length, 1);

    const address = `127.0.2.${index + 1}`;
    const paired = await postPair(studio, { code: issued.code, name: `${role} one` }, { address });
    assert.equal(paired.status, 200, role);
    assert.deepEqual(paired.json, { ok: true, redirect: `/${role}`, role });
    const [, token] = PAIRED_COOKIE.exec(paired.headers['set-cookie']);
    const cookie = `sv_sess=${token}`;

    for (const page of ROLE_PAGES) {
      assert.equal((await studio.fetch(page, { cookie })).status, 200, `${role} on ${page}`);
    }
    const screen = await studio.connect(cookie);
    assert.deepEqual(await screen.event('hello'), { name: `${role} one`, role });
    assert.equal((await screen.call('app:boot')).role, role);
    await assert.rejects(screen.call('security:pairCode', { role: 'dj' }), {
      message: 'Only the studio computer can add computers',
    });
    await assert.rejects(screen.call('library:addFolder', {}), {
      message: `Not allowed for a ${role} computer`,
    });
    const listed = (await studio.call('security:devices')).at(-1);
    assert.deepEqual(Object.keys(listed).sort(), [
      'created',
      'id',
      'ip',
      'lastSeen',
      'name',
      'role',
    ]);
    assert.equal(listed.ip, address);
  }
});

test('a wrong code is refused and the right one pairs once', async (t) => {
  const studio = await startStudio(t);
  const address = '127.0.3.1';
  assert.deepEqual(
    (await postPair(studio, { code: '123456' }, { address })).json,
    refusal(NO_CODE),
  );

  const code = await newCode(studio);
  for (const wrong of [code.slice(1), `${code}0`, Number(code), null]) {
    const answer = await postPair(studio, { code: wrong }, { address: '127.0.3.2' });
    assert.equal(answer.status, 403);
    assert.deepEqual(answer.json, refusal('Wrong pairing code'), String(wrong));
  }
  const paired = await postPair(studio, { code: ` \t${code}\n` }, { address: '127.0.3.3' });
  assert.equal(paired.status, 200);
  const again = await postPair(studio, { code }, { address: '127.0.3.3' });
  assert.deepEqual(again.json, refusal(NO_CODE), 'a code pairs one computer');

  const first = await newCode(studio);
  let second = await newCode(studio);
  while (second === first) second = await newCode(studio);
  const address4 = '127.0.3.4';
  const replaced = await postPair(studio, { code: first }, { address: address4 });
  assert.deepEqual(replaced.json, refusal('Wrong pairing code'));
  assert.equal((await postPair(studio, { code: second }, { address: address4 })).status, 200);
});

test('an address has six attempts a minute; what the body reader refuses does not count', async (t) => {
  const studio = await startStudio(t);
  const code = await newCode(studio);
  const limited = '127.0.4.1';
  for (let i = 0; i < 6; ++i) {
    const answer = await postPair(studio, { code: 'nope' }, { address: limited });
    assert.deepEqual(answer.json, refusal('Wrong pairing code'));
  }
  const seventh = await postPair(studio, { code }, { address: limited });
  assert.equal(seventh.status, 403);
  assert.deepEqual(seventh.json, refusal(TOO_MANY), 'even with the right code');

  const other = '127.0.4.2';
  const refusals = [
    [{ code }, 'text/plain', 415, 'Expected request with `Content-Type: application/json`'],
    ['{"code":', 'application/json', 400, 'Failed to parse the request body as JSON: '],
    ['{"code": "1"} x', 'application/json; charset=utf-8', 400, 'Failed to parse the request'],
  ];
  for (let i = 0; i < 4; ++i) {
    for (const [body, type, status, text] of refusals) {
      const answer = await postPair(studio, body, { address: other, type });
      assert.equal(answer.status, status, type);
      assert.ok(answer.body.startsWith(text), answer.body);
    }
  }
  const big = JSON.stringify({ code, name: 'x'.repeat(3 << 20) });
  assert.equal((await postPair(studio, big, { address: other })).status, 413);
  const paired = await postPair(studio, { code }, { address: other, type: 'application/x+json' });
  assert.equal(paired.status, 200, 'the refusals above were not counted');
});

test('names are trimmed for the list and kept as sent in the event log', async (t) => {
  const studio = await startStudio(t);
  const address = '127.0.5.1';
  const sent = '  Booth\r\nFake: line  ';
  const code = await newCode(studio, 'presenter');
  assert.equal((await postPair(studio, { code, name: sent }, { address })).status, 200);

  const fallbacks = [
    ['Label', ' \t ', 'Label'],
    ['', '', 'dj computer'],
  ];
  for (const [label, name] of fallbacks) {
    const fallback = await newCode(studio, 'dj', label);
    assert.equal((await postPair(studio, { code: fallback, name }, { address })).status, 200);
  }
  const names = (await studio.call('security:devices')).map(({ name }) => name);
  assert.deepEqual(names, ['Booth\r\nFake: line', 'Label', 'dj computer']);

  const messages = (await studio.call('log:recent'))
    .filter(({ area }) => area === 'security')
    .map(({ msg }) => msg);
  assert.ok(messages.includes(`New presenter computer paired: ${sent} (${address})`), messages);
  assert.ok(messages.includes(`New dj computer paired:  (${address})`), messages);
  const fileLog = await until(() => {
    const text = studio.fileLog();
    return text.includes('New presenter') && text;
  }, 'the file log');
  assert.ok(fileLog.includes(`New presenter computer paired:   Booth  Fake: line   (${address})`));
  assert.ok(!fileLog.split('\n').some((line) => line.startsWith('Fake: line')));
});

test('a removed computer loses its session; the others keep theirs, across a restart', async (t) => {
  const studio = await startStudio(t);
  const cookies = [];
  for (const address of ['127.0.6.1', '127.0.6.1']) {
    const code = await newCode(studio, 'producer');
    const paired = await postPair(studio, { code, name: 'Same' }, { address });
    cookies.push(paired.headers['set-cookie'].split(';')[0]);
  }
  const [gone, kept] = cookies;
  for (const cookie of cookies)
    assert.equal((await studio.fetch('/studio', { cookie })).status, 200);
  const listed = await studio.call('security:devices');
  assert.equal(listed.length, 2, 'the same computer paired twice is listed twice');
  assert.notEqual(listed[0].id, listed[1].id);
  assert.ok(listed.every(({ lastSeen }) => lastSeen > 0));

  const hashes = cookies.map((cookie) =>
    createHash('sha256').update(cookie.split('=')[1]).digest('hex'),
  );
  await until(() => studio.document('security')?.devices?.length === 2, 'the saved list');
  assert.deepEqual(
    studio.document('security').devices.map(({ hash }) => hash),
    hashes,
  );

  await studio.call('security:revoke', { id: 'nobody' });
  assert.equal((await studio.call('security:devices')).length, 2);
  await studio.call('security:revoke', { id: listed[0].id });
  assert.equal((await studio.fetch('/studio', { cookie: gone })).status, 307);
  const refused = studio.socket('/ws', gone);
  const [, upgrade] = await once(refused, 'unexpected-response');
  assert.equal(upgrade.statusCode, 401);
  assert.equal((await studio.fetch('/studio', { cookie: kept })).status, 200);

  await until(() => studio.document('security')?.devices?.length === 1, 'the saved removal');
  const seenBefore = studio.document('security').devices[0].lastSeen;
  await studio.restart();
  assert.equal((await studio.fetch('/studio', { cookie: kept })).status, 200);
  assert.equal((await studio.fetch('/studio', { cookie: gone })).status, 307);
  const [after] = await studio.call('security:devices');
  assert.ok(after.lastSeen > seenBefore, 'the first request after a start is seen');
});

test('the session cookie is read as a browser sends it', async (t) => {
  const token = 'f'.repeat(64);
  const hash = createHash('sha256').update(token).digest('hex');
  const devices = [{ hash, id: 'no-role', name: 'Old desk' }];
  const studio = await startStudio(t, { documents: { security: { devices } } });
  const session = `sv_sess=${token}`;
  const cases = [
    [[`theme=dark;  ${session}  `], 200],
    [[`theme=dark; sv_sess=${'f'.repeat(31)}`], 307],
    [[`sv_sess=${'0'.repeat(32)}`], 307],
    [[`SV_SESS=${token}`, `sv_sess =${token}`], 307],
    [['sv_sess=short', session], 307],
    [[`a=\xe9; ${session}`, session], 200],
  ];
  for (const [headers, status] of cases) {
    const lines = headers.map((value) => `Cookie: ${value}\r\n`).join('');
    const answer = await raw(studio, `GET /scheduler HTTP/1.0\r\n${lines}\r\n`);
    assert.equal(answer.status, status, headers.join(' | '));
  }
  const screen = await studio.connect(session);
  assert.deepEqual(await screen.event('hello'), { name: 'Old desk', role: 'scheduler' });
});

test('logging out ends the session on the studio, and unpairs a paired computer', async (t) => {
  const studio = await startStudio(t);
  const cookie = await studio.pair('recorder');
  const kept = await studio.pair('dj');
  const out = await studio.fetch('/auth/logout', { cookie });
  assert.equal(out.status, 303);
  assert.equal(out.headers.get('location'), '/pair');
  assert.equal(out.headers.get('set-cookie'), 'sv_sess=; Path=/; Max-Age=0');
  assert.equal((await studio.fetch('/recorder', { cookie })).status, 307);
  const [, upgrade] = await once(studio.socket('/ws', cookie), 'unexpected-response');
  assert.equal(upgrade.statusCode, 401);
  const listed = await studio.call('security:devices');
  assert.deepEqual(
    listed.map(({ role }) => role),
    ['dj'],
  );
  await until(() => studio.document('security')?.devices?.length === 1, 'the saved removal');
  assert.equal((await studio.fetch('/dj', { cookie: kept })).status, 200);

  // The studio's own window too.
  assert.equal((await studio.fetch('/auth/logout')).status, 303);
  assert.equal((await studio.fetch('/studio')).status, 307);
});

test('logging out closes every open socket of that session at once', async (t) => {
  const token = 'e'.repeat(64);
  const hash = createHash('sha256').update(token).digest('hex');
  const devices = [{ hash, name: 'Stored without an id', role: 'traffic' }];
  const studio = await startStudio(t, { documents: { security: { devices } } });
  const paired = await studio.pair('recorder');
  const kept = await studio.connect(await studio.pair('dj'));
  // A paired computer, one stored without an id, and the studio's own window.
  for (const cookie of [paired, `sv_sess=${token}`, studio.cookie]) {
    let code;
    (await studio.connect(cookie)).closed.then((value) => (code = value));
    assert.equal((await studio.fetch('/auth/logout', { cookie })).status, 303);
    assert.equal(await until(() => code, `the socket of ${cookie} to close`), 4401);
  }
  assert.ok(await kept.call('security:status'), 'another computer keeps its socket');
});
