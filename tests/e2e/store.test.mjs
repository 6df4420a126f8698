import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { privateDirs, startApp, waitFor } from './harness.mjs';

let app;
let pages;
let dataDir;

// Started under a umask that lets everyone read, over a data folder an older version left open.
before(async () => {
  const dirs = privateDirs();
  mkdirSync(path.join(dirs.data, 'com.wobbin.app'), { mode: 0o755 });
  chmodSync(path.join(dirs.data, 'com.wobbin.app'), 0o755);
  const umask = process.umask(0);
  try {
    app = await startApp({ dirs });
  } finally {
    process.umask(umask);
  }
  dataDir = path.join(app.dirs.data, 'com.wobbin.app');
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

const read = (name) => readFileSync(path.join(dataDir, name), 'utf8');

test('the windows share one store per file, and save writes its indented form', async () => {
  const opened = await pages.pet.invoke('plugin:store|load', { path: 'e2e.json', options: { autoSave: false } });
  assert.equal(opened.ok, true, opened.error);
  const rid = opened.value;
  assert.deepEqual(await pages.pet.invoke('plugin:store|set', { rid, key: 'k', value: { b: [1, 2.5], a: null } }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await pages.social.invoke('plugin:store|load', { path: 'e2e.json' }), { ok: true, value: rid });
  assert.deepEqual(await pages.tasks.invoke('plugin:store|get', { rid, key: 'k' }), {
    ok: true,
    value: [{ a: null, b: [1, 2.5] }, true],
  });
  assert.equal(existsSync(path.join(dataDir, 'e2e.json')), false);
  assert.deepEqual(await pages.social.invoke('plugin:store|save', { rid }), { ok: true, value: null });
  assert.equal(read('e2e.json'), '{\n  "k": {\n    "a": null,\n    "b": [\n      1,\n      2.5\n    ]\n  }\n}');
});

test('the data folder, the store files and the link entry are the user\'s alone', async () => {
  const { value: rid } = await pages.pet.invoke('plugin:store|load', { path: 'mode.json' });
  await pages.pet.invoke('plugin:store|set', { rid, key: 'k', value: 1 });
  assert.deepEqual(await pages.pet.invoke('plugin:store|save', { rid }), { ok: true, value: null });
  const mode = (p) => (statSync(p).mode & 0o7777).toString(8);
  assert.equal(mode(dataDir), '700');
  assert.equal(mode(path.join(dataDir, 'mode.json')), '600');
  const applications = path.join(app.dirs.data, 'applications');
  await waitFor(() => existsSync(path.join(applications, 'com.wobbin.app.desktop')), { what: 'the link entry' });
  assert.equal(mode(applications), '700');
  assert.equal(mode(path.join(applications, 'com.wobbin.app.desktop')), '600');
});

test('a change reaches the file by itself shortly after', async () => {
  const { value: rid } = await pages.pet.invoke('plugin:store|load', { path: 'auto.json' });
  await pages.pet.invoke('plugin:store|set', { rid, key: 'n', value: 7 });
  await waitFor(() => existsSync(path.join(dataDir, 'auto.json')) && read('auto.json') === '{\n  "n": 7\n}', {
    timeout: 10000,
    what: 'the automatic save',
  });
});

test('an unreadable file is kept aside and the store starts empty', async () => {
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'broken.json'), '{"half":');
  const opened = await pages.pet.invoke('plugin:store|load', { path: 'broken.json' });
  assert.equal(opened.ok, true, opened.error);
  assert.deepEqual(await pages.pet.invoke('plugin:store|length', { rid: opened.value }), { ok: true, value: 0 });
  const aside = readdirSync(dataDir).filter((f) => f.startsWith('broken.json.corrupt-'));
  assert.equal(aside.length, 1);
  assert.equal(read(aside[0]), '{"half":');
  assert.match(app.stderr, /store: could not read .*broken\.json .*; kept it as /);
});

test('a path outside the data folder is refused', async () => {
  const r = await pages.pet.invoke('plugin:store|load', { path: '../../outside.json' });
  assert.equal(r.ok, false);
  assert.match(r.error, /^invalid store path \.\.\/\.\.\/outside\.json/);
});

test('a page cannot plant a skin or reach the web engine\'s files through the store', async () => {
  for (const name of ['skins/evil/skin.json', 'webview/evil.json', 'skins']) {
    const r = await pages.pet.invoke('plugin:store|load', { path: name });
    assert.equal(r.ok, false, name);
    assert.match(r.error, /^invalid store path /, name);
  }
  assert.equal(existsSync(path.join(dataDir, 'skins', 'evil')), false);
  const skins = await pages.pet.invoke('list_skins');
  assert.equal(skins.ok, true, skins.error);
  assert.ok(!JSON.stringify(skins.value).includes('evil'));
  // The pages' own store file opens where it always lay.
  assert.equal((await pages.pet.invoke('plugin:store|load', { path: 'wobbin-store.json' })).ok, true);
});
