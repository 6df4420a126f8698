// A Qt platform without X11 (offscreen, as a headless session or a test runner has it): the
// program starts and runs without the X11 stacking, and says so once.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';
import { picture } from './pages.mjs';

let app;
let pages;

before(async () => {
  app = await startApp({ env: { QT_QPA_PLATFORM: 'offscreen' } });
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

test('the pages run on the offscreen platform, and the missing X11 stacking is said once', async () => {
  const { pet } = pages;
  await waitFor(async () => (await pet.invoke('plugin:window|is_visible', { label: 'pet' })).value === true, {
    what: 'the pet shown',
  });
  // Each change of the setting asks for the stacking again; a drag asks for the pointer.
  for (const visible of [false, true, false, true]) {
    assert.deepEqual(await pet.invoke('set_show_over_fullscreen', { visible }), { ok: true, value: null });
  }
  const drag = await pet.invoke('plugin:window|start_dragging', { label: 'pet' });
  assert.equal(drag.ok, false);
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(app.child.exitCode, null, app.stderr);
  assert.equal(app.child.signalCode, null, app.stderr);
  // What the pet page draws there (screenshots/offscreen-pet.png).
  await picture(pet, 'offscreen-pet');
  const said = app.stderr.split('\n').filter((l) => l.includes('no X11 display'));
  assert.deepEqual(said, ['no X11 display (platform offscreen): windows are not kept above full-screen windows']);
});
