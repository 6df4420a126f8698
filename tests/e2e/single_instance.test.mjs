// One instance per user: what a crashed instance leaves behind, a marker without a receiver, a
// second launch without a link, and sign-in links of the first and of a second launch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chownSync, mkdtempSync, mkdirSync, writeFileSync, chmodSync, rmSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { BINARY, startApp, waitFor } from './harness.mjs';
import { picture } from './pages.mjs';
import { secondLaunch } from './tray_probe.mjs';

// Until the other side holds it.
function holdMarker(lock) {
  const holder = spawn('flock', ['--exclusive', lock, 'sleep', '600'], { stdio: 'ignore', detached: true });
  return waitFor(
    () =>
      new Promise((resolve) => {
        const probe = spawn('flock', ['--nonblock', lock, 'true'], { stdio: 'ignore' });
        probe.on('exit', (code) => resolve(code !== 0 && holder));
      }),
    { what: 'the marker held' },
  );
}

function runtimeDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'wobbin-si-'));
  chmodSync(dir, 0o700);
  return dir;
}

test('a socket left by an ended instance is replaced; a plain second launch brings the pet back', async () => {
  const runtime = runtimeDir();
  writeFileSync(path.join(runtime, 'com.wobbin.app-si'), 'left over');
  const app = await startApp({ env: { XDG_RUNTIME_DIR: runtime } });
  try {
    const pages = await app.pages(3);
    app.dirs.runtime = runtime;
    // The pet hidden from the tray: a second launch shows it again, and no other window, nor
    // takes focus.
    const windows = async () => {
      const out = {};
      for (const label of ['pet', 'social', 'tasks'])
        for (const what of ['is_visible', 'is_focused'])
          out[`${label} ${what}`] = (await pages.pet.invoke(`plugin:window|${what}`, { label })).value;
      return out;
    };
    await waitFor(async () => (await windows())['pet is_visible'], { what: 'the pet shown by its page' });
    await pages.pet.invoke('plugin:window|hide', { label: 'pet' });
    const before = await windows();
    assert.equal(before['pet is_visible'], false);
    const second = await secondLaunch(app, []);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(() => app.stderr.includes('single-instance: secondary launch forwarded to primary instance'), {
      what: 'the hand-over line',
    });
    assert.equal(app.child.exitCode, null);
    await waitFor(async () => (await windows())['pet is_visible'], { what: 'the pet shown again' });
    assert.deepEqual(await windows(), { ...before, 'pet is_visible': true });

    // Launched again while the pet is shown: the pet waves back, the windows stay as they are.
    const shown = await windows();
    const heard = await pages.pet.listenFor('second-launch');
    const again = await secondLaunch(app, []);
    assert.equal(again.code, 0, again.stderr);
    await heard.next();
    const waving = `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('pet').resolvedAnimationState`;
    await waitFor(async () => (await pages.pet.evaluate(waving)) === 'wave', { what: 'the pet waving' });
    await picture(pages.pet, 'second-launch-wave');
    assert.deepEqual(await windows(), shown);
  } finally {
    await app.stop();
    rmSync(runtime, { recursive: true, force: true });
  }
});

test('a marker held without a receiver: the launch runs on its own', async () => {
  const runtime = runtimeDir();
  // Another holder of the marker that never answers.
  const holder = await holdMarker(path.join(runtime, 'com.wobbin.app-si.lock'));
  const app = await startApp({ env: { XDG_RUNTIME_DIR: runtime } });
  try {
    const pages = await app.pages(3);
    assert.deepEqual(await pages.pet.invoke('set_show_over_fullscreen', { visible: true }), { ok: true, value: null });
  } finally {
    await app.stop();
    process.kill(-holder.pid, 'SIGKILL');
    rmSync(runtime, { recursive: true, force: true });
  }
});

const LINK = 'glimmet://auth/callback#access_token=TOKEN-A&refresh_token=TOKEN-B';

test('the launch link is read, then gone from the command line other users can read', async () => {
  const app = await startApp({ args: [LINK] });
  try {
    const pages = await app.pages(3);
    assert.deepEqual(await pages.pet.invoke('plugin:deep-link|get_current'), { ok: true, value: [LINK] });
    const cmdline = readFileSync(`/proc/${app.programPid()}/cmdline`, 'latin1');
    assert.ok(cmdline.startsWith(BINARY), cmdline);
    assert.doesNotMatch(cmdline, /TOKEN|glimmet/);
  } finally {
    await app.stop();
  }
});

test('a second launch without any display hands its link over and exits 0', async () => {
  const app = await startApp();
  try {
    const pages = await app.pages(3);
    const second = await secondLaunch(app, [LINK], { noDisplay: true });
    assert.deepEqual([second.code, second.signal], [0, null], second.stderr);
    await waitFor(
      async () => JSON.stringify((await pages.pet.invoke('plugin:deep-link|get_current')).value) === JSON.stringify([LINK]),
      { what: 'the handed-over link' },
    );
  } finally {
    await app.stop();
  }
});

test('a second launch waiting for the running instance shows its link to nobody meanwhile', async () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-si-'));
  const dirs = { runtime: runtimeDir() };
  for (const d of ['home', 'data', 'config', 'cache']) mkdirSync((dirs[d] = path.join(root, d)));
  const socket = path.join(dirs.runtime, 'com.wobbin.app-si');
  // A running instance that is slow to answer: it holds the marker and takes the message.
  const holder = await holdMarker(`${socket}.lock`);
  let peer;
  const message = new Promise((resolve) => {
    const server = net.createServer((sock) => {
      peer = sock;
      let got = '';
      sock.on('data', (d) => {
        got += d.toString();
        if (got.includes('\n')) resolve({ server, line: got });
      });
    });
    server.listen(socket);
  });
  try {
    const second = secondLaunch({ dirs }, [LINK], { noDisplay: true });
    const { server, line } = await Promise.race([
      message,
      second.then((e) => {
        throw new Error(`the launch ended without handing over: ${JSON.stringify(e)}`);
      }),
    ]);
    assert.deepEqual(JSON.parse(line).argv, [BINARY, LINK]);
    const cmdline = readFileSync(`/proc/${second.pid}/cmdline`, 'latin1');
    assert.ok(cmdline.startsWith(BINARY), cmdline);
    assert.doesNotMatch(cmdline, /TOKEN|glimmet/);
    peer.end('ok\n');
    assert.deepEqual((({ code, signal }) => ({ code, signal }))(await second), { code: 0, signal: null });
    server.close();
  } finally {
    process.kill(-holder.pid, 'SIGKILL');
    rmSync(root, { recursive: true, force: true });
    rmSync(dirs.runtime, { recursive: true, force: true });
  }
});

test('without a runtime folder, a folder another user made first in the temporary folder holds nothing back', async () => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'wobbin-squat-'));
  // Where the socket used to go: made first by another user (or, not being root, left open to all).
  const squat = path.join(tmp, `com.wobbin.app-${process.getuid()}`);
  mkdirSync(squat);
  chmodSync(squat, 0o777);
  if (process.getuid() === 0) chownSync(squat, 65534, 65534);
  const tmpdir = process.env.TMPDIR;
  process.env.TMPDIR = tmp;
  const app = await startApp({ env: { XDG_RUNTIME_DIR: '' } });
  try {
    await app.pages(3);
    app.dirs.runtime = '';
    const second = secondLaunch(app, []);
    const ended = await Promise.race([second, new Promise((resolve) => setTimeout(() => resolve(null), 30000))]);
    if (!ended) process.kill(second.pid, 'SIGKILL');
    assert.ok(ended, 'the second launch ran as an instance of its own');
    assert.equal(ended.code, 0, ended.stderr);
    await waitFor(() => app.stderr.includes('single-instance: secondary launch forwarded to primary instance'), {
      what: 'the hand-over line',
    });
    assert.doesNotMatch(app.stderr, /runs on its own/);
    assert.ok(statSync(path.join(app.dirs.data, 'com.wobbin.app', 'com.wobbin.app-si')).isSocket());
  } finally {
    if (tmpdir === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = tmpdir;
    await app.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
});
