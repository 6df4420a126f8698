// The monitor's picture reaches the store file: once a "monitor-update" has arrived, the pages'
// monitor record lies in "wobbin-store.json" in the application data folder.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { programForFile, waitFor } from './harness.mjs';

const run = programForFile({ before, after });

const KEY = 'wobbin.monitor.v1';

const isEnvelope = (e) =>
  e && e.version === 1 && Number.isFinite(e.savedAt) && typeof e.payload === 'object' && e.payload !== null;

test('after the first monitor update the store file holds the monitor record', async () => {
  const file = path.join(run.app.dirs.data, 'com.wobbin.app', 'wobbin-store.json');
  const update = await run.pages.pet.waitForEvent('monitor-update', { timeout: 30000 });
  assert.equal(typeof update.timestamp, 'number');

  // The page saved it through its local storage first.
  const local = await waitFor(
    async () => {
      const text = await run.pages.pet.evaluate(`localStorage.getItem(${JSON.stringify(KEY)})`);
      const e = text && JSON.parse(text);
      return isEnvelope(e) && e.payload.lastUpdate > 0 ? e : null;
    },
    { what: 'the monitor record in local storage' },
  );
  assert.ok(['sprint', 'run', 'walk', 'idle'].includes(local.payload.movement), local.payload.movement);
  assert.equal('workflowJudgment' in local.payload, false);

  const stored = await waitFor(
    () => {
      if (!existsSync(file)) return null;
      const e = JSON.parse(readFileSync(file, 'utf8'))[KEY];
      return isEnvelope(e) && e.payload.lastUpdate > 0 ? e : null;
    },
    { timeout: 15000, what: `${KEY} in wobbin-store.json` },
  );
  assert.equal(typeof stored.payload.monitorHealth, 'object');
  assert.ok(Array.isArray(stored.payload.providers));
});
