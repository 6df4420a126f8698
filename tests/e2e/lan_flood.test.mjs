// LAN floods against the running program, inside network namespaces of the test's own: the program
// and this test in one, the senders in another, a veth pair between them. Outside them, the file
// only makes the namespaces and runs itself again inside the first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from './harness.mjs';

const SELF = fileURLToPath(import.meta.url);
const INSIDE = process.env.WOBBIN_E2E_LAN_NS;
const SENDERS = process.env.WOBBIN_E2E_LAN_PEER_NS;
const APP_ADDR = '10.77.0.1';
const FLOOD_ADDR = '10.77.0.2';
const PEER_ADDR = '10.77.0.3';
// Twenty more sender addresses, for a flood spread over them.
const SPREAD_ADDRS = Array.from({ length: 20 }, (_, i) => `10.77.0.${10 + i}`);

const ip = (...args) => spawnSync('ip', args, { encoding: 'utf8' });

if (!INSIDE) {
  test('LAN floods, inside namespaces of their own', (t) => {
    const base = `wobbin-lan-${process.pid}`;
    const [a, b] = [`${base}-a`, `${base}-b`];
    if (process.getuid?.() !== 0 || ip('netns', 'add', a).status !== 0) {
      t.skip('needs root and `ip netns`');
      return;
    }
    try {
      assert.equal(ip('netns', 'add', b).status, 0);
      assert.equal(ip('link', 'add', 'lana', 'netns', a, 'type', 'veth', 'peer', 'name', 'lanb', 'netns', b).status, 0);
      for (const [ns, dev, addrs] of [[a, 'lana', [APP_ADDR]], [b, 'lanb', [FLOOD_ADDR, PEER_ADDR, ...SPREAD_ADDRS]]]) {
        for (const addr of addrs) assert.equal(ip('-n', ns, 'addr', 'add', `${addr}/24`, 'dev', dev).status, 0);
        assert.equal(ip('-n', ns, 'link', 'set', 'lo', 'up').status, 0);
        assert.equal(ip('-n', ns, 'link', 'set', dev, 'up').status, 0);
      }
      // A run of its own, not a subtest of this one (node:test skips files it is asked to nest).
      const env = { ...process.env, WOBBIN_E2E_LAN_NS: a, WOBBIN_E2E_LAN_PEER_NS: b };
      delete env.NODE_TEST_CONTEXT;
      const run = spawnSync('ip', ['netns', 'exec', a, process.execPath, '--experimental-websocket', '--test', SELF], {
        env,
        stdio: 'inherit',
        timeout: 280000,
      });
      assert.equal(run.status, 0, 'the tests inside the namespace failed');
    } finally {
      ip('netns', 'del', a);
      ip('netns', 'del', b);
    }
  });
} else {
  // Runs a small sender in the senders' namespace; resolves with what it printed.
  const sender = (script, args) =>
    new Promise((resolve, reject) => {
      const child = spawn('ip', ['netns', 'exec', SENDERS, process.execPath, '-e', script, ...args], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`sender ended with ${code}`))));
    });

  // Sends datagrams from `from` to the program for `seconds`, as fast as the rate allows:
  // kind "big" is 5000 bytes of junk, kind "ids" a valid heartbeat with a new peer id each time.
  const FLOOD = `
    const dgram = require('node:dgram');
    const [from, to, kind, perSecond, seconds] = process.argv.slice(1);
    const sock = dgram.createSocket('udp4');
    sock.bind({ address: from }, () => {
      let sent = 0, n = 0;
      const end = Date.now() + Number(seconds) * 1000, start = Date.now();
      const big = Buffer.alloc(5000, 120);
      const beat = (i) => Buffer.from(JSON.stringify({ peerId: 'flood' + i, nickname: 'f', dailySteps: 1,
        activityScore: 1, movementState: 'idle', petSkin: 'cat', version: '0.1.0' }));
      const tick = () => {
        if (Date.now() >= end) { sock.close(); console.log(sent); return; }
        const due = Math.floor(((Date.now() - start) / 1000) * Number(perSecond));
        const batch = [];
        while (sent < due && batch.length < 500) { batch.push(kind === 'big' ? big : beat(n++)); sent++; }
        let left = batch.length;
        if (!left) return setTimeout(tick, 1);
        for (const b of batch) sock.send(b, 23456, to, () => { if (--left === 0) setImmediate(tick); });
      };
      tick();
    });`;

  // The "ids" flood from several addresses at once (comma-separated), taking turns.
  const SPREAD_FLOOD = `
    const dgram = require('node:dgram');
    const [froms, to, perSecond, seconds] = process.argv.slice(1);
    const addrs = froms.split(',');
    let bound = 0;
    const socks = addrs.map((a) => {
      const s = dgram.createSocket('udp4');
      s.bind({ address: a }, () => { if (++bound === addrs.length) go(); });
      return s;
    });
    function go() {
      let sent = 0, n = 0;
      const end = Date.now() + Number(seconds) * 1000, start = Date.now();
      const beat = (i) => Buffer.from(JSON.stringify({ peerId: 'flood' + i, nickname: 'f', dailySteps: 1,
        activityScore: 1, movementState: 'idle', petSkin: 'cat', version: '0.1.0' }));
      const tick = () => {
        if (Date.now() >= end) { for (const s of socks) s.close(); console.log(sent); return; }
        const due = Math.floor(((Date.now() - start) / 1000) * Number(perSecond));
        let left = 0;
        while (sent < due && left < 500) { const i = n++; left++; sent++;
          socks[i % socks.length].send(beat(i), 23456, to, () => { if (--left === 0) setImmediate(tick); }); }
        if (!left) setTimeout(tick, 1);
      };
      tick();
    }`;

  // One valid heartbeat a second from the real peer's address.
  const PEER = `
    const dgram = require('node:dgram');
    const [from, to, seconds] = process.argv.slice(1);
    const sock = dgram.createSocket('udp4');
    sock.bind({ address: from }, () => {
      const beat = Buffer.from(JSON.stringify({ peerId: 'real-peer', nickname: 'Ann', dailySteps: 5,
        activityScore: 5, movementState: 'walk', petSkin: 'cat', version: '0.1.0' }));
      let left = Number(seconds);
      const send = () => sock.send(beat, 23456, to, () => (--left > 0 ? setTimeout(send, 1000) : sock.close()));
      send();
    });`;

  const started = async () => {
    const app = await startApp();
    const pages = await app.pages(3);
    const on = await pages.social.invoke('social_start', { peerId: 'e2e-self' });
    assert.equal(on.ok, true, on.error);
    return { app, pages };
  };

  // Asks for the peers once a second: in how many answers the real peer was, and the most listed.
  const sampled = async (pages, seconds) => {
    let listed = 0;
    let most = 0;
    for (let s = 0; s < seconds; s++) {
      const r = await pages.social.invoke('social_get_peers');
      assert.equal(r.ok, true, r.error);
      if (r.value.some((p) => p.peerId === 'real-peer')) listed++;
      most = Math.max(most, r.value.length);
      await new Promise((res) => setTimeout(res, 1000));
    }
    return { listed, most };
  };

  const recvLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('social recv error: '));

  test('10,000 oversized datagrams a second: receive errors counted, a line per interval at most', async () => {
    const { app, pages } = await started();
    try {
      const flood = sender(FLOOD, [FLOOD_ADDR, APP_ADDR, 'big', '10000', '12']);
      // Commands answer while it lasts: asked once the program reports the first datagrams.
      await waitFor(() => recvLines(app.stderr).length >= 1, { timeout: 30000, what: 'the flood arriving' });
      assert.deepEqual(await pages.social.invoke('social_get_peers'), { ok: true, value: [] });
      const sent = Number(await flood);
      // The count held at the end comes one interval after the line before it.
      await waitFor(() => recvLines(app.stderr).length >= 2, { timeout: 30000, what: 'a line with a count' });
      await new Promise((r) => setTimeout(r, 11000));
      const lines = recvLines(app.stderr);
      let counted = 0;
      for (const l of lines) {
        assert.match(l, /^social recv error: Message too long \(os error 90\)( \(\d+ more like (it|these) since the last report\))?$/);
        counted += 1 + Number(/\((\d+) more like/.exec(l)?.[1] ?? 0);
      }
      console.log(`sent ${sent} oversized datagrams; ${lines.length} lines on stderr counting ${counted}`);
      assert.ok(lines.length <= 3, lines.join('\n'));
      assert.ok(counted >= 1000 && counted <= sent, `counted ${counted} of ${sent}`);
    } finally {
      await app.stop();
    }
  });

  test('a flood of distinct valid heartbeats from one address leaves a real peer listed', async () => {
    const { app, pages } = await started();
    try {
      const seconds = 20;
      const flood = sender(FLOOD, [FLOOD_ADDR, APP_ADDR, 'ids', '10000', String(seconds + 2)]);
      const peer = sender(PEER, [PEER_ADDR, APP_ADDR, String(seconds + 2)]);
      // Sampled from the moment the real peer is first listed: the two senders start together.
      await waitFor(async () => (await pages.social.invoke('social_get_peers')).value?.some((p) => p.peerId === 'real-peer'), {
        timeout: 30000,
        what: 'the real peer listed',
      });
      const { listed, most } = await sampled(pages, seconds);
      const sent = Number(await flood);
      await peer;
      console.log(`flood of ${sent} heartbeats: the real peer listed in ${listed} of ${seconds} samples; table at most ${most}`);
      assert.ok(listed >= 0.9 * seconds, `listed in ${listed} of ${seconds}`);
      assert.ok(most <= 6, `${most} peers listed`);
    } finally {
      await app.stop();
    }
  });

  test('a flood of distinct valid heartbeats from twenty addresses leaves a real peer listed', async () => {
    const { app, pages } = await started();
    try {
      const seconds = 30;
      const flood = sender(SPREAD_FLOOD, [SPREAD_ADDRS.join(','), APP_ADDR, '10000', String(seconds + 4)]);
      // The table is full of the flood before the real peer first beats.
      await waitFor(async () => (await pages.social.invoke('social_get_peers')).value?.length >= 50, {
        timeout: 30000,
        what: 'the table filled by the flood',
      });
      const peer = sender(PEER, [PEER_ADDR, APP_ADDR, String(seconds + 2)]);
      await new Promise((res) => setTimeout(res, 1500));
      const { listed, most } = await sampled(pages, seconds);
      const sent = Number(await flood);
      await peer;
      console.log(`flood of ${sent} heartbeats from 20 addresses: the real peer listed in ${listed} of ${seconds} samples; table at most ${most}`);
      assert.ok(listed >= 0.9 * seconds, `listed in ${listed} of ${seconds}`);
      assert.ok(most <= 50, `${most} peers listed`);
    } finally {
      await app.stop();
    }
  });
}
