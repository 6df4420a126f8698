import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

let app;
let pages;

before(async () => {
  app = await startApp();
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

test('the pet window shows the pet, drawn by its renderer inside the pet zone', async () => {
  const pet = pages.pet;
  const found = await waitFor(
    () =>
      pet.evaluate(`(() => {
        const box = document.querySelector('.pet-app .pet-zone .pet-center .pet-canvas');
        return box ? { sprite: box.querySelector('canvas') !== null, fab: document.querySelector('.tasks-fab') !== null } : null;
      })()`),
    { what: 'the pet renderer' },
  );
  // The default skin is a sprite sheet.
  assert.deepEqual(found, { sprite: true, fab: true });
  assert.deepEqual(await pet.invoke('plugin:window|is_visible'), { ok: true, value: true });
});

test('the pet window takes the size of the skin: 82 × 100 plus its margins', async () => {
  const size = await waitFor(
    async () => {
      const r = await pages.pet.invoke('plugin:window|inner_size');
      return r.ok && r.value.width === 98 && r.value.height === 122 ? r.value : null;
    },
    { what: 'the pet window at 98 × 122' },
  );
  assert.deepEqual(size, { width: 98, height: 122 });
});
