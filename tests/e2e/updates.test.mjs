// The updater of the program built with updates on (WOBBIN_BINARY: wobbin_updates_e2e),
// against an HTTPS server of the test's own on the endpoint's loopback port, with a certificate
// from a CA of its own that the program trusts through SSL_CERT_FILE only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, copyFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from './harness.mjs';
import { loopbackCertificate, UPDATE_PORT } from './loopback_tls.mjs';

const PORT = UPDATE_PORT;
const here = path.dirname(fileURLToPath(import.meta.url));
const KEY = path.join(here, 'update_signing', 'test.key');
const dir = mkdtempSync(path.join(os.tmpdir(), 'wobbin-updates-'));
const file = (name) => path.join(dir, name);

let server;
let handle = (req, res) => res.writeHead(404).end();
const requested = [];
const held = new Set();
let open = 0; // requests not yet answered or dropped, and the most at once
let peakOpen = 0;

before(async () => {
  const tls = loopbackCertificate(dir);
  server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(tls.cert) },
    (req, res) => {
      requested.push(req.url);
      peakOpen = Math.max(peakOpen, ++open);
      res.on('close', () => open--);
      handle(req, res);
    });
  server.on('connection', (s) => {
    held.add(s);
    s.on('close', () => held.delete(s));
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(PORT, '127.0.0.1', resolve));
});

after(() => {
  for (const s of held) s.destroy();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
});

// A program file of its own for each run (the updater replaces $APPIMAGE).
const ELF_PROGRAM = Buffer.from('\x7fELF the program before the update', 'latin1');
async function start() {
  const program = file(`Wobbin-${requested.length}-${Date.now()}.AppImage`);
  writeFileSync(program, ELF_PROGRAM);
  const app = await startApp({ env: { SSL_CERT_FILE: file('ca.pem'), APPIMAGE: program } });
  return { app, program, pages: await app.pages(3) };
}

const json = (body) => (req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(body);
const manifestCount = () => requested.filter((u) => u === '/releases/latest.json').length;

test('a manifest nested 100,000 levels deep is an error at every start and the program runs on', async () => {
  handle = json(`{"version":"1.2.0","notes":${'['.repeat(100000)}${']'.repeat(100000)}}`);
  for (let run = 0; run < 3; run++) {
    const before = manifestCount();
    const { app, pages } = await start();
    try {
      // The check the pet page makes at start.
      const checked = await pages.pet.invoke('plugin:updater|check');
      assert.equal(checked.ok, false);
      assert.match(checked.error, /is nested deeper than 64 levels/);
      assert.ok(manifestCount() > before, 'the deep manifest was fetched');
      const skins = await pages.pet.invoke('list_skins');
      assert.equal(skins.ok, true, skins.error);
      assert.equal(app.child.exitCode, null, app.stderr);
      assert.equal(app.child.signalCode, null, app.stderr);
    } finally {
      await app.stop();
    }
  }
});

test('a package signed for another version is refused before it is fetched; one signed for it installs', async () => {
  const pkg = file('package.AppImage');
  writeFileSync(pkg, Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(4096, 'r')]));
  const sign = (comment) => {
    execFileSync('minisign', ['-S', '-s', KEY, '-m', pkg, '-x', `${pkg}.minisig`, '-t', comment], { stdio: 'ignore' });
    return Buffer.from(readFileSync(`${pkg}.minisig`)).toString('base64');
  };
  const offer = (signature) =>
    JSON.stringify({
      version: '9.9.9',
      platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${PORT}/pkg`, signature } },
    });
  const served = (req, res) => (req.url === '/pkg' ? res.writeHead(200).end(readFileSync(pkg)) : json(manifest)(req, res));
  let manifest = offer(sign('version 1.1.0'));
  handle = served;
  const { app, program, pages } = await start();
  try {
    const found = await pages.social.invoke('plugin:updater|check');
    assert.equal(found.ok, true, found.error);
    assert.equal(found.value.version, '9.9.9');
    const refused = await pages.social.invoke('plugin:updater|download_and_install', { rid: found.value.rid });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not signed for version 9\.9\.9: its signature's trusted comment must say "version 9\.9\.9"/);
    assert.deepEqual(readFileSync(program), ELF_PROGRAM);
    assert.equal(requested.includes('/pkg'), false);

    manifest = offer(sign('version 9.9.9'));
    const again = await pages.social.invoke('plugin:updater|check');
    const installed = await pages.social.invoke('plugin:updater|download_and_install', { rid: again.value.rid });
    assert.equal(installed.ok, true, installed.error);
    assert.deepEqual(readFileSync(program), readFileSync(pkg));
  } finally {
    await app.stop();
  }
});

test('page commands answer while eight checks wait on a server that never answers', async () => {
  handle = () => {}; // holds every request
  const before = manifestCount();
  peakOpen = open;
  const { app, pages } = await start();
  try {
    await pages.pet.evaluate(`(() => {
      window.__checks = Array.from({ length: 8 }, () => {
        const c = { settled: false };
        window.__FRAMEWORK__.invoke('plugin:updater|check', {}).finally(() => { c.settled = true; });
        return c;
      });
    })()`);
    await waitFor(() => manifestCount() >= before + 2, { timeout: 60000, what: 'checks reaching the server' });
    // Each answer and the checks still waiting are read in the page at once. A held check ends
    // only when its 30 s read times out, so every check still waits when a command that does not
    // queue behind them answers; one that had to wait for a freed worker finds fewer.
    const answered = await pages.pet.evaluate(`(async () => {
      const pending = () => window.__checks.filter((c) => !c.settled).length;
      const call = (cmd, args) => window.__FRAMEWORK__.invoke(cmd, args)
        .then(() => ({ ok: true }), (e) => ({ ok: false, error: String(e) }));
      const started = Date.now();
      const skins = await call('list_skins', {});
      const skinsPending = pending();
      const took = Date.now() - started;
      const store = await call('plugin:store|load', { path: 'while-checking.json' });
      return { skins, skinsPending, took, store, storePending: pending() };
    })()`);
    console.log(`list_skins answered in ${answered.took} ms with ${answered.skinsPending} of 8 checks pending`);
    assert.equal(answered.skins.ok, true, answered.skins.error);
    assert.equal(answered.store.ok, true, answered.store.error);
    assert.equal(answered.skinsPending, 8, JSON.stringify(answered));
    assert.equal(answered.storePending, 8, JSON.stringify(answered));
    // Only the updater's two workers reach the network; the other checks wait their turn.
    assert.ok(peakOpen <= 2, `${peakOpen} requests open at once`);
  } finally {
    for (const s of held) s.destroy();
    await app.stop();
  }
});
