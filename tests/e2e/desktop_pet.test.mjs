// The pet on a small desktop (1280 × 800, openbox, a tray along the top) as a new user meets it:
// it shows at every start, stays under menus, starts clear of the panel's title bar, comes back
// when the program is started again, lands wholly on the screen when dropped; the tray's entries
// do what they say, and its Chinese menu draws Chinese without a system font for it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { value, rectOf, inside } from './window_rects.mjs';
import { startWithTray, secondLaunch } from './tray_probe.mjs';
import { readScreen, crop, colours, keepPicture, keepText, stacking, pressUntilFollowing } from './screen.mjs';

const visible = async (page, label) => value(page, 'plugin:window|is_visible', { label });
const overlap = (a, b) => ({
  left: Math.max(a.left, b.left),
  top: Math.max(a.top, b.top),
  right: Math.min(a.right, b.right),
  bottom: Math.min(a.bottom, b.bottom),
});
const empty = (r) => r.right <= r.left || r.bottom <= r.top;

// The pet is on the screen: the place it stands shows a drawing, not an empty or black patch.
async function petOnScreen(app, pet) {
  const r = await rectOf(pet, 'pet');
  const n = colours(crop(readScreen(app.screenDir), r));
  return n >= 24 ? { rect: r, colours: n } : null;
}

// Where the window of that size stands on the screen, as the X server has it: while the window
// manager moves a window, the toolkit hears of its new place only at the drop.
function placeOnScreen(x11, { left, top, right, bottom }) {
  const size = ` ${right - left}x${bottom - top}+`;
  const line = stacking(x11).map((w) => w.text.split('\n')[0]).find((t) => t.includes(size));
  const m = line?.match(/ (\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
  if (!m) throw new Error(`no window of ${size} on the screen`);
  const [w, h, x, y] = m.slice(1).map(Number);
  return { left: x, top: y, right: x + w, bottom: y + h };
}

// Index from the top of the root's children that holds a window of that geometry, or -1.
function stackIndex(x11, { left, top, right, bottom }) {
  const geometry = ` ${right - left}x${bottom - top}+${left}+${top}`;
  return stacking(x11).findIndex((w) => w.text.split('\n')[0].includes(geometry));
}

async function openTrayMenu(app, button = '1') {
  const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: app.x11Env() });
  const click = async () => {
    const tray = await app.tray();
    const [x, y, w, h] = tray.geometry;
    xdo('mousemove', String(x + Math.floor(w / 2)), String(y + Math.floor(h / 2)), 'click', button);
    return tray;
  };
  const menuShown = (timeout) =>
    waitFor(async () => {
      const t = await app.tray();
      return t.menuOpen && t.menuGeometry ? t : null;
    }, { what: `the tray menu open after button ${button}`, timeout });
  const tray = await click();
  // A user whose click opens nothing clicks again; what stood under the pointer is printed, so a
  // click the icon keeps losing shows in the log.
  const open = await menuShown(10000).catch(async () => {
    const under = xdo('getmouselocation').trim();
    const covering = stacking(app.x11Env()).filter((w) => /\+\d+\+\d+/.test(w.text.split('\n')[0])).slice(0, 8);
    console.log(`no tray menu 10 s after button ${button} at ${JSON.stringify(tray.geometry)}; pointer ${under}; ` +
      `now ${JSON.stringify((await app.tray()).geometry)}; top windows ${JSON.stringify(covering.map((w) => w.text.split('\n')[0]))}`);
    keepPicture(crop(readScreen(app.screenDir), { left: 0, top: 0, right: 1280, bottom: 200 }), `tray-no-menu-${button}.png`);
    await click();
    return menuShown(20000);
  });
  // Off the menu, so no entry is lit.
  xdo('mousemove', '200', '700');
  const [mx, my, mw, mh] = open.menuGeometry;
  return { left: mx, top: my, right: mx + mw, bottom: my + mh };
}

async function closeTrayMenu(app) {
  execFileSync('xdotool', ['key', 'Escape'], { env: app.x11Env() });
  await waitFor(async () => !(await app.tray()).menuOpen, { what: 'the tray menu closed' });
}

// The menu's picture once its drawing has settled (two reads alike).
async function settledPicture(app, rect) {
  let last = null;
  return waitFor(() => {
    const rows = crop(readScreen(app.screenDir), rect);
    const same = last && JSON.stringify(rows) === JSON.stringify(last);
    last = rows;
    return same ? rows : null;
  }, { what: 'the menu drawn', interval: 300 });
}

test('the pet appears at every start', async () => {
  // WOBBIN_E2E_STARTS raises the count for a longer run by hand.
  const starts = Number(process.env.WOBBIN_E2E_STARTS ?? 4);
  const seen = [];
  for (let i = 0; i < starts; i++) {
    const began = Date.now();
    const app = await startWithTray({ wm: 'openbox' });
    try {
      const { pet, social } = await app.pages(3);
      // The first-run panel behind it would fill the pet's place with colours of its own. Its page
      // shows it once more as it mounts, so it is hidden after that.
      await waitFor(() => visible(pet, 'social'), { what: 'the first-run panel' });
      await waitFor(() => social.evaluate(`!!document.querySelector('[data-view="social"]')`), { what: 'the panel page mounted' });
      await value(pet, 'plugin:window|hide', { label: 'social' });
      const shown = await waitFor(() => petOnScreen(app, pet), { what: `the pet on the screen at start ${i + 1}`, timeout: 60000, interval: 250 })
        .catch(async (e) => {
          keepPicture(crop(readScreen(app.screenDir), { left: 0, top: 0, right: 1280, bottom: 800 }), `pet-missing-start-${i + 1}.png`);
          throw e;
        });
      assert.equal(await visible(pet, 'pet'), true);
      seen.push({ start: i + 1, ms: Date.now() - began, colours: shown.colours });
      // Kept as it grows: the time from the launch to the pet on the screen, for each start.
      keepText(JSON.stringify(seen), 'pet-starts.json');
    } finally {
      await app.stop();
    }
  }
  assert.equal(seen.length, starts);
});

for (const lang of ['en', 'zh']) {
  describe(`the desktop in ${lang}`, () => {
    let app;
    let pages;
    before(async () => {
      app = await startWithTray({ wm: 'openbox', env: lang === 'zh' ? { LANG: 'zh_CN.UTF-8' } : {} });
      pages = await app.pages(3);
    });
    after(async () => {
      await app?.stop();
    });

    test("the pet's first place is below the control panel's title bar, by the tray", async () => {
      const { pet } = pages;
      const area = (await value(pet, 'plugin:window|primary_monitor')).workArea;
      const tray = await app.tray();
      const placed = await waitFor(async () => {
        const r = await rectOf(pet, 'pet');
        return r.top === area.top + 48 ? r : null;
      }, { what: 'the pet placed by the tray', timeout: 20000 });
      assert.ok(placed.right > tray.geometry[0] - 10 && inside(placed, area), JSON.stringify(placed));
      // The first-run panel is open at the top of the work area, framed by the window manager.
      const strip = await waitFor(async () => {
        if (!(await visible(pet, 'social'))) return null;
        const outer = await rectOf(pet, 'social');
        const inner = await value(pet, 'plugin:window|inner_position', { label: 'social' });
        return inner.y > outer.top ? { ...outer, bottom: inner.y } : null;
      }, { what: 'the framed control panel', timeout: 20000 });
      assert.ok(empty(overlap(placed, strip)), `pet ${JSON.stringify(placed)} on the title bar ${JSON.stringify(strip)}`);
    });

    test('the tray menu opens on either button and stands above the pet', async () => {
      const { pet } = pages;
      // Out of the way, so the pointer reaches the tray.
      await value(pet, 'plugin:window|hide', { label: 'social' });
      for (const button of ['1', '3']) {
        const menu = await openTrayMenu(app, button);
        const petRect = await rectOf(pet, 'pet');
        // The pet stands where the menu opens (it is placed under the tray icon).
        assert.ok(!empty(overlap(menu, petRect)), `menu ${JSON.stringify(menu)}, pet ${JSON.stringify(petRect)}`);
        const x11 = app.x11Env();
        const order = await waitFor(() => {
          const m = stackIndex(x11, menu), p = stackIndex(x11, petRect);
          return m >= 0 && p >= 0 ? { menu: m, pet: p } : null;
        }, { what: 'the menu and the pet among the windows' });
        assert.ok(order.menu < order.pet, `listed from the top: ${JSON.stringify(order)}`);
        if (button === '1') {
          const rows = await settledPicture(app, menu);
          keepPicture(rows, `tray-menu-${lang}.png`);
          if (lang === 'zh') {
            // Each entry drawn: 显示萤团, 隐藏萤团 and 控制面板 are three different pictures, where
            // missing glyphs would draw the same four empty boxes each time.
            const bands = inkBands(rows);
            assert.ok(bands.length >= 4, `text rows of the menu: ${bands.length}`);
            const [a, b, c] = bands.slice(0, 3).map((band) => JSON.stringify(band));
            assert.ok(a !== b && b !== c && a !== c, 'the Chinese entries draw alike: no glyphs');
          }
        }
        await closeTrayMenu(app);
      }
    });

    test('"Control Panel" shows and focuses the control panel, and leaves the bubble alone', async () => {
      const { pet } = pages;
      await value(pet, 'plugin:window|hide', { label: 'social' });
      for (let i = 0; i < 2; i++) {
        assert.deepEqual(await app.probe('activate main tasks'), { ok: true });
        await waitFor(async () => (await visible(pet, 'social')) && (await value(pet, 'plugin:window|is_focused', { label: 'social' })), {
          what: 'the control panel shown and focused',
        });
      }
      assert.equal(await visible(pet, 'tasks'), false);
      await value(pet, 'plugin:window|hide', { label: 'social' });
    });

    test('a second launch without a link brings back a hidden pet, and nothing more', async () => {
      const { pet } = pages;
      assert.deepEqual(await app.probe('activate main hide'), { ok: true });
      await waitFor(async () => !(await visible(pet, 'pet')), { what: 'the pet hidden' });
      const first = await secondLaunch(app, []);
      assert.equal(first.code, 0, first.stderr);
      await waitFor(() => petOnScreen(app, pet), { what: 'the pet back on the screen', interval: 250 });
      // Shown already: a launch changes nothing.
      const second = await secondLaunch(app, []);
      assert.equal(second.code, 0, second.stderr);
      for (const label of ['social', 'tasks']) assert.equal(await visible(pet, label), false, label);
      assert.equal(await visible(pet, 'pet'), true);
    });

    test('a pet dropped partly off the screen comes wholly inside the work area', async () => {
      const { pet } = pages;
      const area = (await value(pet, 'plugin:window|primary_monitor')).workArea;
      const xdo = (...args) => execFileSync('xdotool', args, { env: app.x11Env() });
      // Over full-screen windows (the pet follows the pointer itself) and not (the window manager moves it).
      for (const over of [true, false]) {
        await value(pet, 'set_show_over_fullscreen', { visible: over });
        await waitFor(() => petOnScreen(app, pet), { what: 'the pet shown', interval: 250 });
        await value(pet, 'plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x: 600, y: 400 } });
        const from = await waitFor(async () => {
          const r = await rectOf(pet, 'pet');
          return r.left === 600 && r.top === 400 ? r : null;
        }, { what: 'the pet at 600, 400' });
        const grab = await pet.evaluate(`(() => { const r = document.querySelector('.pet-canvas').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
        const onScreen = () => placeOnScreen(app.x11Env(), from);
        await pressUntilFollowing(xdo, onScreen, { x: from.left + grab.x, y: from.top + grab.y });
        // To the top right corner of the screen, where the pet would hang past both edges, at a
        // hand's pace.
        for (let step = 1; step <= 12; step++) {
          xdo('mousemove', String(from.left + grab.x + 60 * step), String(Math.max(0, from.top + grab.y - 40 * step)));
          await new Promise((r) => setTimeout(r, 100));
        }
        xdo('mousemove', '1279', '0');
        // Released once the pet has come to rest by the corner.
        let last = null;
        await waitFor(async () => {
          const r = onScreen();
          const still = last && r.left === last.left && r.top === last.top;
          last = r;
          return still && r.left > from.left + 300 ? r : null;
        }, { what: 'the pet carried to the corner', interval: 200, timeout: 20000 });
        xdo('mouseup', '1');
        const dropped = await waitFor(async () => {
          const r = await rectOf(pet, 'pet');
          return inside(r, area) && r.right >= area.right - 2 && r.top <= area.top + 2 ? r : null;
        }, { what: 'the pet inside the work area at its top right', timeout: 10000 }).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await rectOf(pet, 'pet'))} in ${JSON.stringify(area)} (over full screen: ${over})`);
        });
        assert.ok(inside(dropped, area));
      }
      await value(pet, 'set_show_over_fullscreen', { visible: true });
    });
  });
}

// The menu's rows of text as ink masks (a pixel darker than its row's ground), one per entry; the
// thin separator lines are left out.
function inkBands(rows) {
  // Inside the menu's frame.
  const ink = rows.slice(3, -3).map((full) => {
    const row = full.slice(3, -3);
    const ground = mostCommon(row);
    return row.map((p) => (lum(ground) - lum(p) > 60 ? 1 : 0));
  });
  const bands = [];
  let start = -1;
  ink.forEach((row, y) => {
    const any = row.some((v) => v);
    if (any && start < 0) start = y;
    if ((!any || y === ink.length - 1) && start >= 0) {
      const end = any ? y + 1 : y;
      if (end - start >= 6) bands.push(trim(ink.slice(start, end)));
      start = -1;
    }
  });
  return bands;
}

const lum = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;

function mostCommon(row) {
  const count = new Map();
  for (const p of row) {
    const k = p.join(',');
    count.set(k, (count.get(k) ?? 0) + 1);
  }
  return [...count.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
}

// A mask cut to the columns that hold ink, so the same drawing compares equal wherever it stands.
function trim(mask) {
  const cols = mask[0].map((_, x) => mask.some((row) => row[x]));
  const first = cols.indexOf(true), last = cols.lastIndexOf(true);
  return mask.map((row) => row.slice(first, last + 1).join(''));
}
