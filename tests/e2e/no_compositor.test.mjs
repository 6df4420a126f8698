// Where no compositing manager blends the windows, the clear pixels of a transparent window show
// black: the pet's window is cut to what its page draws, so that the desktop shows around the pet,
// and it is whole again while a compositing manager runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { waitFor, startApp } from './harness.mjs';
import { value, rectOf } from './window_rects.mjs';
import { readScreen, crop, colours, keepPicture } from './screen.mjs';

const x11 = (app, cmd, args) => execFileSync(cmd, args, { env: app.x11Env(), encoding: 'utf8' });

// The X window standing at the rect's corner with its size.
function windowAt(app, r) {
  for (const id of x11(app, 'xdotool', ['search', '--onlyvisible', '--name', '']).trim().split('\n')) {
    const info = x11(app, 'xwininfo', ['-id', id]);
    const n = (k) => Number(info.match(new RegExp(`${k}:\\s+(-?\\d+)`))?.[1]);
    if (n('Absolute upper-left X') === r.left && n('Absolute upper-left Y') === r.top &&
        n('Width') === r.right - r.left && n('Height') === r.bottom - r.top) return id;
  }
  return null;
}

// The extents of the window's own shape ({x, y, width, height} from its corner), or null when it
// has none: the whole window shows.
function shapeOf(app, id) {
  const m = x11(app, 'xwininfo', ['-id', id, '-shape']).match(/Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
  return m ? { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) } : null;
}

const corner = (rows) => rows.slice(0, 8).map((row) => row.slice(0, 8));

test('without a compositing manager the pet window shows the desktop where the pet draws nothing', async () => {
  const app = await startApp({ wm: 'openbox' });
  let compositor;
  try {
    const pages = await app.pages(3);
    const { pet } = pages;
    // The first-run panel fills the screen behind the pet with its own ground, which is not black.
    await waitFor(() => value(pet, 'plugin:window|is_visible', { label: 'social' }), { what: 'the first-run panel' });
    await waitFor(() => pages.social.evaluate(`!!document.querySelector('[data-view="social"]')`), { what: 'the panel mounted' });
    const r = await rectOf(pet, 'pet');

    // What lies under the pet's place, with the pet away for a moment: the same twice running.
    await value(pet, 'plugin:window|hide', { label: 'pet' });
    let last = null;
    const under = await waitFor(() => {
      const rows = corner(crop(readScreen(app.screenDir), r));
      const same = last && JSON.stringify(rows) === JSON.stringify(last);
      last = rows;
      return same ? rows : null;
    }, { what: 'the pet\'s place settled', interval: 300 });
    assert.ok(under.flat().some(([red, green, blue]) => red + green + blue > 0), 'a black ground shows no fault');
    await value(pet, 'plugin:window|show', { label: 'pet' });
    const shown = await waitFor(() => {
      const rows = crop(readScreen(app.screenDir), r);
      return colours(rows) >= 24 ? rows : null;
    }, { what: 'the pet drawn again' });
    keepPicture(shown, 'pet-without-compositor.png');
    // The window's corner, where the pet draws nothing, shows what was there before, not black.
    assert.deepEqual(corner(shown), under);

    const id = await waitFor(() => windowAt(app, r), { what: 'the pet\'s X window' });
    const cut = shapeOf(app, id);
    assert.ok(cut && cut.width < r.right - r.left && cut.height < r.bottom - r.top, JSON.stringify(cut));

    // A compositing manager blends the clear pixels itself: the window is whole while one runs.
    compositor = spawn('xcompmgr', [], { env: app.x11Env(), stdio: 'ignore' });
    await waitFor(() => shapeOf(app, id) === null, { what: 'the whole window under a compositing manager', timeout: 15000 });
    compositor.kill();
    await new Promise((resolve) => compositor.once('exit', resolve));
    compositor = null;
    await waitFor(() => shapeOf(app, id) !== null, { what: 'the window cut again', timeout: 15000 });
  } finally {
    compositor?.kill();
    await app.stop();
  }
});
