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

// Pointer and keys go in through the page's input pipeline, as the user's would.
const mouse = (p, type, button, x, y) =>
  p.session.send('Input.dispatchMouseEvent', { type, button, x, y, clickCount: type === 'mouseMoved' ? 0 : 1 });

async function petCentre(p) {
  return p.evaluate(`(() => {
    const r = document.querySelector('.pet-canvas canvas').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
}

test('a click on the pet pats it', async () => {
  const pet = pages.pet;
  await pet.evaluate(`(() => {
    window.__sawPat = false;
    const box = document.querySelector('.pet-renderer');
    new MutationObserver(() => { if (box.classList.contains('interact-pat')) window.__sawPat = true; })
      .observe(box, { attributes: true, attributeFilter: ['class'] });
  })()`);
  const { x, y } = await petCentre(pet);
  await mouse(pet, 'mouseMoved', 'none', x, y);
  await mouse(pet, 'mousePressed', 'left', x, y);
  await mouse(pet, 'mouseReleased', 'left', x, y);
  await waitFor(() => pet.evaluate('window.__sawPat'), { what: 'the pat' });
});

test('a right click toggles the control panel; the key "t" toggles the task bubble', async () => {
  const pet = pages.pet;
  const visible = async (label) => (await pet.invoke('plugin:window|is_visible', { label })).value;
  const { x, y } = await petCentre(pet);

  const panelBefore = await visible('social');
  await mouse(pet, 'mousePressed', 'right', x, y);
  await mouse(pet, 'mouseReleased', 'right', x, y);
  await waitFor(async () => (await visible('social')) === !panelBefore, { what: 'the control panel toggled' });

  assert.equal(await visible('tasks'), false);
  const key = (type) => pet.session.send('Input.dispatchKeyEvent', { type, key: 't', code: 'KeyT', text: type === 'keyDown' ? 't' : undefined, windowsVirtualKeyCode: 84 });
  await key('keyDown');
  await key('keyUp');
  await waitFor(async () => (await visible('tasks')) === true, { what: 'the task bubble shown' });
  await key('keyDown');
  await key('keyUp');
  await waitFor(async () => (await visible('tasks')) === false, { what: 'the task bubble hidden' });

  // Shown, the bubble has the focus: its own "t" puts it away again.
  await key('keyDown');
  await key('keyUp');
  await waitFor(async () => (await visible('tasks')) === true, { what: 'the task bubble shown again' });
  const bubbleKey = (type) =>
    pages.tasks.session.send('Input.dispatchKeyEvent', { type, key: 't', code: 'KeyT', text: type === 'keyDown' ? 't' : undefined, windowsVirtualKeyCode: 84 });
  await bubbleKey('keyDown');
  await bubbleKey('keyUp');
  await waitFor(async () => (await visible('tasks')) === false, { what: 'the task bubble hidden by its own "t"' });
});
