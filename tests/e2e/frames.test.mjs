// How many frames the windows draw, read from the framework's frame counter: a window draws when
// its page's picture changes, no more often than that, and never while hidden.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp, waitFor } from './harness.mjs';

let app;
let pages;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The latest counts of the framework's frame log, by window label.
function counts() {
  const line = app.stderr
    .split('\n')
    .filter((l) => l.startsWith('framework: frames drawn'))
    .at(-1);
  return line ? Object.fromEntries([...line.matchAll(/(\S+)=(\d+)/g)].map((m) => [m[1], Number(m[2])])) : null;
}

// Frames each window drew over the next `ms`, once the log has moved past the start.
async function framesOver(ms) {
  const mark = app.stderr.length;
  await waitFor(() => app.stderr.indexOf('framework: frames drawn', mark) >= 0, { what: 'a frame log line' });
  const a = counts();
  await sleep(ms);
  const tail = app.stderr.length;
  await waitFor(() => app.stderr.indexOf('framework: frames drawn', tail) >= 0, { what: 'a frame log line' });
  const b = counts();
  return Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - (a[k] ?? 0)]));
}

// Resolves in the page once it has drawn two frames from now.
const AFTER_TWO_FRAMES = `new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`;

// The next frame log line after the log's present end, as counts.
async function nextCounts() {
  const mark = app.stderr.length;
  await waitFor(() => app.stderr.indexOf('framework: frames drawn', mark) >= 0, { what: 'a frame log line' });
  return counts();
}

// Resolves once the windows have drawn nothing over five log lines in a row: what a change
// set going has ended, however late a busy machine draws it.
async function stopped() {
  let last = JSON.stringify(await nextCounts());
  let same = 0;
  await waitFor(
    async () => {
      const now = JSON.stringify(await nextCounts());
      same = now === last ? same + 1 : 0;
      last = now;
      return same >= 5;
    },
    { what: 'the windows to stop drawing', timeout: 30000, interval: 0 },
  );
}

before(async () => {
  app = await startApp({ env: { FRAMEWORK_FRAME_LOG: '100' } });
  pages = await app.pages(3);
  for (const label of ['social', 'tasks']) await pages.pet.invoke('plugin:window|hide', { label });
  // The pet's sheet is loaded and drawing.
  await waitFor(() => pages.pet.evaluate(`document.querySelector('.pet-renderer canvas')?.width > 0`), { what: 'the sprite' });
  // The looks' one-off transitions of a state change run at the display's rate for their
  // fraction of a second: the steady rate is measured once the first monitor update has set the
  // pet's state and its transitions have ended.
  await pages.pet.waitForEvent('monitor-update', { timeout: 30000 });
  // Looked at only after two frames of the page, so the update's transitions have begun.
  await waitFor(() => pages.pet.evaluate(`${AFTER_TWO_FRAMES}.then(() => document.getAnimations().every((a) => !('transitionProperty' in a)))`), {
    what: 'the start-up transitions to end',
  });
  await pages.pet.evaluate(AFTER_TWO_FRAMES);
});

after(async () => {
  await app?.stop();
});

test('the animating pet draws at the rate of its content, not at the display rate', async () => {
  const drawn = await framesOver(3000);
  // The built-in skins play 6 to 12 cells a second, and the looks step with them.
  assert.ok(drawn.pet >= 3 * 3, `pet drew ${drawn.pet} frames in 3 s`);
  assert.ok(drawn.pet <= 3 * 16, `pet drew ${drawn.pet} frames in 3 s`);
  assert.equal(drawn.tasks, 0);
  assert.equal(drawn.social, 0);
});

test('a page whose picture does not change draws no frame over 2 s', async () => {
  const pet = pages.pet;
  // The looks off, and the page's script held so the sprite stays on its cell.
  await pet.evaluate(`(() => {
    const s = document.createElement('style');
    s.id = 'still';
    s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.append(s);
  })()`);
  // Held once it has drawn with the style.
  await pet.evaluate(AFTER_TWO_FRAMES);
  await pet.session.send('Debugger.enable');
  await pet.session.send('Debugger.pause');
  try {
    await stopped();
    assert.deepEqual(await framesOver(2000), { pet: 0, social: 0, tasks: 0 });
  } finally {
    await pet.session.send('Debugger.resume');
    await pet.session.send('Debugger.disable');
    await pet.evaluate(`document.getElementById('still').remove()`);
  }
});

test('the frames are drawn without a GL driver, and nothing is said about its absence', async () => {
  // Every frame is composited in software, so the driver (under Mesa, its LLVM library and its
  // relocations: tens of megabytes) is never loaded.
  const maps = readFileSync(`/proc/${app.programPid()}/maps`, 'utf8');
  const drivers = [...new Set(maps.match(/\S*(?:\/dri\/|libGLX_mesa|libEGL_mesa|libLLVM)\S*/g) ?? [])];
  assert.deepEqual(drivers, []);
  assert.doesNotMatch(app.stderr, /OpenGL context|graphics backend/);
});

test('a hidden window draws nothing, and the pet draws again once shown', async () => {
  await pages.pet.invoke('plugin:window|hide', { label: 'pet' });
  await stopped();
  assert.deepEqual(await framesOver(2000), { pet: 0, social: 0, tasks: 0 });
  const hidden = (await nextCounts()).pet;
  await pages.pet.invoke('plugin:window|show', { label: 'pet' });
  // Drawing again once it has drawn its first frame since.
  await waitFor(async () => (await nextCounts()).pet > hidden, { what: 'the pet drawing again', timeout: 30000 });
  assert.ok((await framesOver(2000)).pet > 0);
});
