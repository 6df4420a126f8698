import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp, waitFor } from './harness.mjs';

// A page of a web site the test serves itself, as any site a window could be sent to.
async function foreignSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>another site</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

test('a page of another origin is refused every command, the application\'s and the plugins\'', async () => {
  const app = await startApp();
  const site = await foreignSite();
  try {
    const tasks = await app.page('tasks');
    await tasks.session.send('Page.navigate', { url: site.url });
    await waitFor(
      async () =>
        (await tasks.evaluate('location.href')) === site.url && (await tasks.evaluate('!!window.__FRAMEWORK__')),
      { what: 'foreign page with the transport' },
    );
    const steps = { date: '2026-12-16', steps: 10, peakScore: 1.5, activeMinutes: 3 };
    const calls = [
      ['list_skins', {}],
      ['remove_skin', { skinId: 'nobody' }],
      ['save_steps', steps],
      ['load_step_history', {}],
      ['no_such_command', {}],
      ['plugin:app|version', {}],
      ['plugin:window|show', {}],
      ['plugin:event|listen', { event: 'x', handler: 1 }],
    ];
    for (const [cmd, args] of calls)
      assert.deepEqual(await tasks.invoke(cmd, args), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
    // The refused save never ran: the application's own page finds no steps for that day.
    const pet = await app.page('pet');
    const day = await pet.invoke('load_steps', { date: steps.date });
    assert.equal(day.ok, true);
    assert.equal(day.value, null);
    // The same commands from a page of the application's origin run.
    assert.deepEqual(await pet.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
    assert.equal((await pet.invoke('list_skins')).ok, true);
  } finally {
    site.close();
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
