// One instance per user: what a crashed instance leaves behind, a marker without a receiver, a
// second launch without a link, and sign-in links of the first and of a second launch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, chmodSync, rmSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BINARY, startApp, waitFor } from './harness.mjs';
import { secondLaunch } from './tray_probe.mjs';

function runtimeDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'wobbin-si-'));
  chmodSync(dir, 0o700);
  return dir;
}

test('a socket left by an ended instance is replaced; a plain second launch leaves one line', async () => {
  const runtime = runtimeDir();
  writeFileSync(path.join(runtime, 'com.wobbin.app-si'), 'left over');
  const app = await startApp({ env: { XDG_RUNTIME_DIR: runtime } });
  try {
    await app.pages(3);
    app.dirs.runtime = runtime;
    const second = await secondLaunch(app, []);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(() => app.stderr.includes('single-instance: secondary launch forwarded to primary instance'), {
      what: 'the hand-over line',
    });
    assert.equal(app.child.exitCode, null);
  } finally {
    await app.stop();
    rmSync(runtime, { recursive: true, force: true });
  }
});

test('a marker held without a receiver: the launch runs on its own', async () => {
  const runtime = runtimeDir();
  const lock = path.join(runtime, 'com.wobbin.app-si.lock');
  // Another holder of the marker that never answers.
  const holder = spawn('flock', ['--exclusive', lock, 'sleep', '600'], { stdio: 'ignore', detached: true });
  await waitFor(
    () =>
      new Promise((resolve) => {
        const probe = spawn('flock', ['--nonblock', lock, 'true'], { stdio: 'ignore' });
        probe.on('exit', (code) => resolve(code !== 0));
      }),
    { what: 'the marker held' },
  );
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
