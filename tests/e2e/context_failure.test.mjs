import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

test('a failing context creation ends the program with 101 before any window', async () => {
  const app = await startApp({ env: { WOBBIN_FAIL_CONTEXT: '1' }, waitForDevTools: false });
  try {
    const { code } = await app.exit;
    assert.equal(code, 101);
    assert.match(app.stderr, /generated application context failed during its creation/);
    assert.doesNotMatch(app.stderr, /DevTools listening/);
  } finally {
    await app.stop();
  }
});
