// Store files the program did not leave as it wrote them: one nested far too deep, the temporary
// files of saves a killed run left behind. The program starts, runs on and keeps the bad file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { privateDirs, startApp, waitFor } from './harness.mjs';

const DEPTH = 200000;
const deepStore = '{"wobbin.settings.v1": ' + '['.repeat(DEPTH) + ']'.repeat(DEPTH) + '}';
const leftovers = ['.wobbin-store.json.Ab12Cd', '.steps.json.Zz99Yy'];

const nested = (depth) => {
  let v = [];
  for (let i = 1; i < depth; i++) v = [v];
  return v;
};

test('a store file nested 200,000 levels deep is set aside at start, three starts of three', async () => {
  const dirs = privateDirs();
  const dataDir = path.join(dirs.data, 'com.wobbin.app');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'wobbin-store.json'), deepStore);
  for (const name of leftovers) writeFileSync(path.join(dataDir, name), '{"half": ');
  try {
    for (let start = 1; start <= 3; start++) {
      const app = await startApp({ dirs });
      try {
        const pages = await app.pages(3);
        if (start === 1) {
          await waitFor(
            () => /store: could not read \S*wobbin-store\.json \(the file is nested deeper than 64 levels\); kept it as /.test(app.stderr),
            { timeout: 30000, what: 'the line that sets the file aside' },
          );
        }
        // The pages' first saves and change events follow the monitor's first updates.
        const updates = await pages.pet.collect('monitor-update');
        const seen = await waitFor(async () => (await updates.kept()).length >= 2, { what: 'two monitor updates', timeout: 60000 }).catch((e) => e);
        assert.equal(app.child.exitCode, null, `start ${start} ended:\n${app.stderr}`);
        assert.equal(app.child.signalCode, null, `start ${start} ended:\n${app.stderr}`);
        if (seen instanceof Error) throw seen;
        const opened = await pages.pet.invoke('plugin:store|load', { path: 'wobbin-store.json' });
        assert.equal(opened.ok, true, opened.error);
        // A page's arguments nested deeper than the bound are refused before they are read.
        assert.deepEqual(
          await pages.pet.invoke('plugin:store|set', { rid: opened.value, key: 'deep', value: nested(100) }),
          { ok: false, error: 'invalid IPC payload: nested deeper than 64 levels' },
        );
        assert.deepEqual(
          await pages.pet.invoke('plugin:store|set', { rid: opened.value, key: 'deep', value: nested(40) }),
          { ok: true, value: null },
        );
      } finally {
        await app.stop({ keepDirs: true });
      }
    }
    const files = readdirSync(dataDir);
    const aside = files.filter((f) => f.startsWith('wobbin-store.json.corrupt-'));
    assert.equal(aside.length, 1, files.join(' '));
    assert.equal(readFileSync(path.join(dataDir, aside[0]), 'utf8'), deepStore);
    for (const name of leftovers) assert.equal(files.includes(name), false, `${name} is still there`);
  } finally {
    rmSync(dirs.root, { recursive: true, force: true });
  }
});
