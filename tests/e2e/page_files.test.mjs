import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, symlinkSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, waitFor } from './harness.mjs';

// A resource folder of the test's: a file, a folder, and a link that leads out of it.
let app;
let pages;
let res;
let outside;

before(async () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-files-'));
  res = path.join(root, 'resources');
  outside = path.join(root, 'outside');
  mkdirSync(path.join(res, 'providers'), { recursive: true });
  mkdirSync(outside);
  writeFileSync(path.join(res, 'providers', 'note.txt'), 'inside\nsecond line\n');
  writeFileSync(path.join(outside, 'secret.txt'), 'secret');
  symlinkSync(path.join(outside, 'secret.txt'), path.join(res, 'link-out'));
  app = await startApp({ env: { WOBBIN_RESOURCE_DIR: res } });
  app.extraRoot = root;
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
  if (app?.extraRoot) rmSync(app.extraRoot, { recursive: true, force: true });
});

test('every window reads the resource folder and nothing outside it', async () => {
  const inside = path.join(res, 'providers', 'note.txt');
  for (const label of ['pet', 'social', 'tasks']) {
    const p = pages[label];
    assert.deepEqual(await p.invoke('plugin:fs|read_text_file', { path: inside }), { ok: true, value: 'inside\nsecond line\n' });
    assert.deepEqual(await p.invoke('plugin:fs|exists', { path: 'providers/note.txt', options: { baseDir: 'Resource' } }), {
      ok: true,
      value: true,
    });
  }
  const p = pages.pet;
  const listing = await p.invoke('plugin:fs|read_dir', { path: res });
  assert.deepEqual(listing.value.map((e) => e.name), ['link-out', 'providers']);
  const data = path.join(app.dirs.data, 'com.wobbin.app');
  for (const refused of [
    path.join(outside, 'secret.txt'),
    path.join(res, 'link-out'),
    path.join(res, 'providers', '..', '..', 'outside', 'secret.txt'),
    path.join(data, 'skins', 'any', 'skin.json'),
  ]) {
    assert.deepEqual(await p.invoke('plugin:fs|read_text_file', { path: refused }), {
      ok: false,
      error: `forbidden path: ${refused}`,
    });
  }
  // Lines through a reader, closed by its number.
  const rid = (await p.invoke('plugin:fs|read_text_file_lines', { path: inside })).value;
  const lines = [];
  for (;;) {
    const r = await p.invoke('plugin:fs|read_text_file_lines_next', { rid });
    if (r.value === null) break;
    lines.push(r.value);
  }
  assert.deepEqual(lines, ['inside', 'second line']);
  assert.deepEqual(await p.invoke('plugin:resources|close', { rid }), { ok: true, value: null });
  assert.deepEqual(await pages.social.invoke('plugin:resources|close', { rid }), {
    ok: false,
    error: `resource id ${rid} is invalid`,
  });
  // Writing is no command of the pages.
  assert.deepEqual(await p.invoke('plugin:fs|write_text_file', { path: inside, data: 'x' }), {
    ok: false,
    error: 'Command plugin:fs|write_text_file not allowed by ACL',
  });
});

test('a FIFO is refused at once, a window holds at most 128 open files, and they go with its page', async () => {
  const p = pages.social;
  const fifo = path.join(res, 'fifo');
  execFileSync('mkfifo', [fifo]);
  // More reads than there are workers: none waits on the FIFO, and a plain read still answers.
  const reads = await p.evaluate(
    `Promise.all(Array.from({ length: 12 }, () => window.__FRAMEWORK__.invoke('plugin:fs|read_text_file', ` +
      `{ path: ${JSON.stringify(fifo)} }).then(() => 'read', (e) => String(e))))`,
  );
  assert.deepEqual(reads, Array(12).fill(`failed to read ${fifo}: not a regular file or folder`));
  const inside = path.join(res, 'providers', 'note.txt');
  assert.equal((await p.invoke('plugin:fs|read_text_file', { path: inside })).ok, true);

  const openAll = (page, n) =>
    page.evaluate(
      `Promise.all(Array.from({ length: ${n} }, () => window.__FRAMEWORK__.invoke('plugin:fs|open', ` +
        `{ path: ${JSON.stringify(inside)} }).then(() => 'ok', (e) => String(e))))`,
    );
  assert.deepEqual(await openAll(p, 128), Array(128).fill('ok'));
  assert.deepEqual(await p.invoke('plugin:fs|open', { path: inside }), {
    ok: false,
    error: 'too many open files: a window may hold at most 128 at once',
  });
  assert.deepEqual(await openAll(pages.tasks, 1), ['ok']);  // each window has its own
  // A reloaded page starts with none.
  await p.evaluate('window.__old_document = true');
  await p.session.send('Page.reload', {});
  await waitFor(
    () =>
      p
        .evaluate(`!window.__old_document && document.readyState === 'complete' && !!window.__FRAMEWORK__`)
        .catch(() => false),
    { what: 'the reloaded page' },
  );
  await waitFor(() => p.invoke('plugin:fs|exists', { path: inside }).then((r) => r.ok), { what: 'a first answer' });
  assert.deepEqual(await openAll(p, 128), Array(128).fill('ok'));
});

test('the open dialog shows the toolkit dialog with its title, and the page goes on answering', async () => {
  const p = pages.pet;
  await p.evaluate(`void (window.__dialog = window.__FRAMEWORK__.invoke('plugin:dialog|open', { options: { title: 'Wobbin e2e pick' } }))`);
  const env = app.x11Env();
  const ids = await waitFor(
    () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Wobbin e2e pick'], { env, timeout: 5000 })
          .toString()
          .trim();
      } catch {
        return null;
      }
    },
    { what: 'the dialog window' },
  );
  assert.ok(ids.length > 0);
  // The dialog waits for the user without holding up the program.
  assert.deepEqual(await p.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: false });
});
