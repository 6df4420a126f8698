import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

test('a failing build ends the program with its message', async () => {
  // The data folder cannot be made under a device file, so the pages' storage cannot either.
  const app = await startApp({ waitForDevTools: false, env: { XDG_DATA_HOME: '/dev/null' } });
  try {
    const { code } = await app.exit;
    assert.equal(code, 101);
    assert.match(app.stderr, /^error while building Wobbin: failed to create the app data dir \/dev\/null\/com\.wobbin\.app: /m);
  } finally {
    await app.stop();
  }
});
