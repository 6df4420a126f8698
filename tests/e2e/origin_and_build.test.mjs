import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

test('a page of another origin is refused every plugin command', async () => {
  const app = await startApp();
  try {
    const tasks = await app.page('tasks');
    // The debugging server's own address is an origin that is not the application's.
    await tasks.session.send('Page.navigate', { url: `http://127.0.0.1:${app.port}/json/version` });
    await waitFor(
      async () =>
        (await tasks.evaluate('location.href')).startsWith('http://127.0.0.1') &&
        (await tasks.evaluate('!!window.__FRAMEWORK__')),
      { what: 'foreign page with the transport' },
    );
    assert.deepEqual(await tasks.invoke('plugin:app|version'), {
      ok: false,
      error: 'Command plugin:app|version not allowed by ACL',
    });
    assert.deepEqual(await tasks.invoke('plugin:window|show'), {
      ok: false,
      error: 'Command plugin:window|show not allowed by ACL',
    });
    // The same command from a page of the application's origin runs.
    const pet = await app.page('pet');
    assert.deepEqual(await pet.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
  } finally {
    await app.stop();
  }
});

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
