import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

let app;
let pages;

before(async () => {
  app = await startApp();
  pages = await app.pages(3);
  // The pet page sizes its window to the skin once it has loaded; the size test below sets its
  // own size only after that, so the page's call cannot land in between.
  await waitFor(
    async () => {
      const r = await pages.pet.invoke('plugin:window|inner_size');
      return r.ok && r.value.width === 98 && r.value.height === 122;
    },
    { what: 'the pet page sizing its window' },
  );
});

after(async () => {
  await app?.stop();
});

const ok = (value) => ({ ok: true, value });

test('size and position, with their events', async () => {
  const pet = pages.pet;
  const resized = await pet.listenFor('window:resized');
  assert.deepEqual(await pet.invoke('plugin:window|set_size', { value: { type: 'Logical', width: 100, height: 150 } }), ok(null));
  assert.deepEqual(await resized.next(), { width: 100, height: 150 });
  assert.deepEqual(await pet.invoke('plugin:window|inner_size'), ok({ width: 100, height: 150 }));

  const moved = await pet.listenFor('window:moved');
  assert.deepEqual(await pet.invoke('plugin:window|set_position', { value: { type: 'Physical', x: 50, y: 60 } }), ok(null));
  assert.deepEqual(await moved.next(), { x: 50, y: 60 });
  assert.deepEqual(await pet.invoke('plugin:window|outer_position'), ok({ x: 50, y: 60 }));
  assert.deepEqual(await pet.invoke('plugin:window|scale_factor'), ok(1));

  const bad = await pet.invoke('plugin:window|set_size', { value: { type: 'Logical', width: 'wide', height: 1 } });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^invalid args `value` for command `plugin:window\|set_size`: invalid type: string "wide", expected f64$/);
});

test('monitors and the work area at a point', async () => {
  const m = await pages.social.invoke('plugin:window|primary_monitor');
  assert.equal(m.ok, true);
  assert.deepEqual(m.value.size, { width: 1280, height: 800 });
  assert.deepEqual(m.value.workArea, { left: 0, top: 0, right: 1280, bottom: 800 });
  const far = await pages.social.invoke('plugin:window|monitor_from_point', { x: 5000, y: 5000 });
  assert.deepEqual(far.value.position, { x: 0, y: 0 }); // the nearest one
  const cur = await pages.tasks.invoke('plugin:window|current_monitor');
  assert.deepEqual(cur.value.size, { width: 1280, height: 800 });
});

test('show, title and hide from another window; the page sees its visibility', async () => {
  const social = pages.social;
  assert.deepEqual(await pages.pet.invoke('plugin:window|show', { label: 'social' }), ok(null));
  assert.deepEqual(await social.invoke('plugin:window|is_visible'), ok(true));
  await waitFor(async () => (await social.evaluate('document.visibilityState')) === 'visible', { what: 'visible page' });
  assert.deepEqual(await social.invoke('plugin:window|set_title', { value: 'Wobbin 控制台' }), ok(null));
  assert.deepEqual(await pages.tasks.invoke('plugin:window|title', { label: 'social' }), ok('Wobbin 控制台'));
  assert.deepEqual(await social.invoke('plugin:window|set_theme', { value: 'dark' }), ok(null));
  assert.deepEqual(await social.invoke('plugin:window|theme'), ok('dark'));
  assert.deepEqual(await social.invoke('plugin:window|set_focus'), ok(null));
  assert.deepEqual(await social.invoke('plugin:window|hide'), ok(null));
  assert.deepEqual(await social.invoke('plugin:window|is_visible'), ok(false));
});

test('a close request is held while the page listens, and closes the window otherwise', async () => {
  const social = pages.social;
  const asked = await social.listenFor('window:close-requested');
  assert.deepEqual(await pages.pet.invoke('plugin:window|close', { label: 'social' }), ok(null));
  await asked.next();
  // The page did not confirm: the window stays, with its page.
  assert.deepEqual(await pages.pet.invoke('plugin:window|get_all_windows'), ok(['pet', 'social', 'tasks']));
  assert.equal(await social.evaluate('window.__FRAMEWORK__.label'), 'social');

  // The pet page does not listen: the close goes through and the window is gone.
  assert.equal(await pages.pet.evaluate('1'), 1);
  assert.deepEqual(await social.invoke('plugin:window|close', { label: 'pet' }), ok(null));
  await waitFor(async () => {
    const r = await social.invoke('plugin:window|get_all_windows');
    return r.ok && !r.value.includes('pet');
  }, { what: 'pet window gone' });
  const gone = await social.invoke('plugin:window|is_visible', { label: 'pet' });
  assert.deepEqual(gone, { ok: false, error: 'window pet not found' });
});
