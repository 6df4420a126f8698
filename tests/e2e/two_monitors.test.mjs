// Two monitors side by side under openbox, 1280 × 800 and 1024 × 600 with their tops aligned, and a
// panel along the bottom of the smaller one only (tests/e2e/helpers: monitors.cpp, dock_panel.cpp):
// each monitor's work area leaves out the panels on it and only those, and a pet dropped over the
// panel comes back above it, on the monitor it was dropped on; the pet first stands in the primary
// monitor's corner. Picture: two-monitors-drop.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { BINARY, startApp, waitFor } from './harness.mjs';
import { value, rectOf, inside } from './window_rects.mjs';
import { readScreen, crop, keepPicture, pressUntilFollowing } from './screen.mjs';

const helper = (name) => path.join(path.dirname(BINARY ?? '.'), name);
const LEFT = { left: 0, top: 0, right: 1280, bottom: 800 };
const RIGHT = { left: 1280, top: 0, right: 2304, bottom: 600 };
const PANEL = 40;

let app;
let pages;

before(async () => {
  app = await startApp({
    wm: 'openbox',
    env: { WOBBIN_XVFB_SIZE: '2304x800' },
    binary: helper('e2e_monitors'),
    args: ['1280x800+0+0,1024x600+1280+0', helper('e2e_dock_panel'), 'bottom', String(PANEL), '1024x600+1280+0', BINARY],
  });
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

const edges = (m) => ({ left: m.position.x, top: m.position.y, right: m.position.x + m.size.width, bottom: m.position.y + m.size.height });

test('each monitor leaves out the panels on it, and only those', async () => {
  const monitors = await waitFor(async () => {
    const all = await value(pages.pet, 'plugin:window|available_monitors');
    return all.length === 2 ? all : null;
  }, { what: 'two monitors' });
  const byLeft = Object.fromEntries(monitors.map((m) => [m.position.x, m]));
  assert.deepEqual(edges(byLeft[0]), LEFT);
  assert.deepEqual(edges(byLeft[1280]), RIGHT);
  const workarea = execFileSync('xprop', ['-root', '_NET_WORKAREA'], { env: app.x11Env(), encoding: 'utf8' }).trim();
  assert.deepEqual(byLeft[0].workArea, LEFT, `the window manager's: ${workarea}`);
  assert.deepEqual(byLeft[1280].workArea, { ...RIGHT, bottom: RIGHT.bottom - PANEL }, `the window manager's: ${workarea}`);
});

test('a pet dropped over the panel comes back above it, on that monitor', async () => {
  const { pet } = pages;
  await waitFor(async () => value(pet, 'plugin:window|is_visible', { label: 'social' }), { what: 'the first-run panel' });
  await value(pet, 'plugin:window|hide', { label: 'social' });
  // Its first place, once it has it: the primary monitor's corner (no tray gives a place here),
  // bottom right as no panel lies on that monitor.
  await waitFor(async () => {
    const r = await rectOf(pet, 'pet');
    return r.right === LEFT.right && r.bottom === LEFT.bottom ? r : null;
  }, { what: "the pet's first place" });
  // The pet follows the pointer itself, as it does over full-screen windows.
  await value(pet, 'set_show_over_fullscreen', { visible: true });
  await value(pet, 'plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x: 1700, y: 200 } });
  const from = await waitFor(async () => {
    const r = await rectOf(pet, 'pet');
    return r.left === 1700 && r.top === 200 ? r : null;
  }, { what: 'the pet at 1700, 200' });
  const grab = await pet.evaluate(`(() => { const r = document.querySelector('.pet-canvas').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
  const xdo = (...args) => execFileSync('xdotool', args, { env: app.x11Env() });
  await pressUntilFollowing(xdo, () => rectOf(pet, 'pet'), { x: from.left + grab.x, y: from.top + grab.y });
  // Down to the panel, where the pet hangs over it and past the monitor's bottom.
  for (let step = 1; step <= 8; step++) {
    xdo('mousemove', String(from.left + grab.x + 10 * step), String(from.top + grab.y + 50 * step));
    await new Promise((r) => setTimeout(r, 100));
  }
  await waitFor(async () => (await rectOf(pet, 'pet')).bottom > RIGHT.bottom - PANEL + 20, { what: 'the pet over the panel' }).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await rectOf(pet, 'pet'))}`);
  });
  xdo('mouseup', '1');
  const area = { ...RIGHT, bottom: RIGHT.bottom - PANEL };
  const dropped = await waitFor(async () => {
    const r = await rectOf(pet, 'pet');
    return inside(r, area) && r.bottom === area.bottom ? r : null;
  }, { what: 'the pet above the panel', timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await rectOf(pet, 'pet'))}`);
  });
  keepPicture(crop(readScreen(app.screenDir), { left: 0, top: 0, right: 2304, bottom: 800 }), 'two-monitors-drop.png');
  assert.ok(dropped.left >= RIGHT.left, JSON.stringify(dropped));
});
