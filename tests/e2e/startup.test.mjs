import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

const LABELS = ['pet', 'social', 'tasks'];
let app;
let pages;

before(async () => {
  app = await startApp();
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

test('the three windows exist, each page knows its label, none was shown by the core', async () => {
  assert.deepEqual(Object.keys(pages).sort(), LABELS);
  for (const label of LABELS) {
    const p = pages[label];
    assert.equal(await p.evaluate('window.__FRAMEWORK__.label'), label);
    assert.deepEqual(await p.invoke('plugin:window|get_all_windows'), { ok: true, value: LABELS });
    // Hidden when the document was created; only the pages' own calls show windows.
    assert.equal(await p.evaluate('window.__FRAMEWORK__.initialVisibility'), 'hidden', label);
  }
  // Nothing shows the task bubble at start.
  assert.deepEqual(await pages.pet.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: false });
});

test('an application command answers in every window', async () => {
  for (const label of LABELS) {
    const p = pages[label];
    assert.deepEqual(await p.invoke('set_show_over_fullscreen', { visible: true }), { ok: true, value: null });
    assert.deepEqual(await p.invoke('set_show_over_fullscreen', {}), {
      ok: false,
      error:
        'invalid args `visible` for command `set_show_over_fullscreen`: command set_show_over_fullscreen missing required key visible',
    });
    const bytes = await p.evaluate(
      `window.__FRAMEWORK__.invoke('set_show_over_fullscreen', new Uint8Array([1, 2, 3])).then(String, String)`,
    );
    assert.equal(
      bytes,
      'invalid args `visible` for command `set_show_over_fullscreen`: command set_show_over_fullscreen expected a value for key visible but the IPC call used a bytes payload',
    );
    assert.deepEqual(await p.invoke('Toggle_tasks_window'), {
      ok: false,
      error: 'Command Toggle_tasks_window not found',
    });
  }
});

test('plugin commands pass the grant check; others are refused and do nothing', async () => {
  const pet = pages.pet;
  assert.deepEqual(await pet.invoke('plugin:window|create', { label: 'x' }), {
    ok: false,
    error: 'Command plugin:window|create not allowed by ACL',
  });
  assert.deepEqual(await pet.invoke('plugin:window|destroy', { label: 'social' }), {
    ok: false,
    error: 'Command plugin:window|destroy not allowed by ACL',
  });
  assert.deepEqual(await pet.invoke('plugin:fs|write_file', { path: '/tmp/x' }), {
    ok: false,
    error: 'Command plugin:fs|write_file not allowed by ACL',
  });
  // The refused destroy left the window alone.
  assert.deepEqual(await pet.invoke('plugin:window|get_all_windows'), { ok: true, value: LABELS });
  // Granted but not built: not found.
  assert.deepEqual(await pet.invoke('plugin:menu|new'), { ok: false, error: 'Command plugin:menu|new not found' });
  assert.deepEqual(await pet.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
});

test('events reach hidden windows; emit_to reaches only its target', async () => {
  const waits = await Promise.all(LABELS.map((l) => pages[l].listenFor('e2e-all')));
  const onlyTasks = await pages.tasks.listenFor('e2e-one');
  const petProbe = `(() => { const t = window.__FRAMEWORK__; window.__one = 0;
    const id = t.registerHandler(() => { window.__one++; });
    return t.invoke('plugin:event|listen', { event: 'e2e-one', handler: id }); })()`;
  await pages.pet.evaluate(petProbe);
  assert.deepEqual(await pages.social.invoke('plugin:event|emit', { event: 'e2e-all', payload: { a: [1, 2] } }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(
    await pages.social.invoke('plugin:event|emit_to', { target: 'tasks', event: 'e2e-one', payload: 'x' }),
    { ok: true, value: null },
  );
  for (const payload of await Promise.all(waits.map((w) => w.next()))) assert.deepEqual(payload, { a: [1, 2] });
  assert.equal(await onlyTasks.next(), 'x');
  // The pet listened too and got nothing: events reach it in order, so a later one to all has
  // come after the one it missed.
  const petLater = await pages.pet.listenFor('e2e-after');
  await pages.social.invoke('plugin:event|emit', { event: 'e2e-after', payload: 1 });
  await petLater.next();
  assert.equal(await pages.pet.evaluate('window.__one'), 0);
});

test("the web engine's start-up report stays off stderr unless the user's logging rules ask for it", async () => {
  // The program's own lines still come through.
  await waitFor(() => app.stderr.includes('monitor: scan'), { what: 'a monitor line' });
  assert.doesNotMatch(app.stderr, /qt\.webenginecontext|GL Type/);
  const asked = await startApp({ env: { QT_LOGGING_RULES: 'qt.webenginecontext.info=true' } });
  try {
    await asked.pages(3);
    assert.match(asked.stderr, /qt\.webenginecontext:[^]*GL Type/);
  } finally {
    await asked.stop();
  }
});
