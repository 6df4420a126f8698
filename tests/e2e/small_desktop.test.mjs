// A new user's first start on small desktops under openbox with the tray along the bottom (a
// netbook's 1024 × 600 with a 40 px panel, whose work area is 1024 × 560, and 1280 × 800): where
// the pet first stands, that it keeps its corner as skins of other sizes come, that the control
// panel leaves its page most of the height in both languages, and that a click where the pet
// draws nothing reaches the window below; and, beside a panel without a tray, where the pet first
// stands. Pictures: first-start-<size>.png, first-start-no-tray-place-1024x600.png,
// panel-<size>-<lang>.png, skin-corner-<size>-<skin>.png, click-through-<size>.png.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { BINARY, startApp, waitFor } from './harness.mjs';
import { value, rectOf, inside } from './window_rects.mjs';
import { startWithTray } from './tray_probe.mjs';
import { readScreen, crop, keepPicture } from './screen.mjs';

// A panel along one edge that holds no tray, beside the program (tests/e2e/helpers/dock_panel.cpp).
const DOCK_PANEL = path.join(path.dirname(BINARY ?? '.'), 'e2e_dock_panel');

const overlaps = (a, b) => Math.max(a.left, b.left) < Math.min(a.right, b.right) && Math.max(a.top, b.top) < Math.min(a.bottom, b.bottom);

const click = async (page, selector) => {
  const done = await waitFor(
    () => page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`),
    { what: selector },
  );
  assert.equal(done, true);
};

// A part of the control panel's page on the screen: its window's inner corner plus the element's box.
async function onScreen(social, selector) {
  const inner = await value(social, 'plugin:window|inner_position', { label: 'social' });
  const box = await social.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
    return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, dpr: devicePixelRatio } : null;
  })()`);
  if (!box) return null;
  const d = box.dpr;
  return { left: inner.x + box.left * d, top: inner.y + box.top * d, right: inner.x + box.right * d, bottom: inner.y + box.bottom * d };
}

// The pet's first place: inside the work area at its bottom right corner, where a tray along the
// bottom ends (or a panel without a tray lies), and off the setup card and the panel's title bar.
// With a tray, the pet stands 4 px above its icon once the icon has its place; a tray host that
// had not embedded the icon by the delayed placement leaves it on the area's bottom edge, the
// corner all the same. On a loaded machine that placement comes late: a place counts once it has
// held for two seconds.
async function firstPlaceByTheCorner(app, { pet, social }, area, desk, picture, trayTop = null) {
  const bottoms = [area.bottom, ...(trayTop === null ? [] : [Math.min(area.bottom, trayTop - 4)])];
  let held = null;
  let since = 0;
  const placed = await waitFor(async () => {
    const r = await rectOf(pet, 'pet');
    if (!(inside(r, area) && bottoms.includes(r.bottom) && r.right >= area.right - 8)) return (held = null);
    if (JSON.stringify(r) !== JSON.stringify(held)) [held, since] = [r, Date.now()];
    return Date.now() - since >= 2000 ? r : null;
  }, { what: 'the pet in the bottom right corner', timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}: pet ${JSON.stringify(await rectOf(pet, 'pet'))}, area ${JSON.stringify(area)}`);
  });
  await waitFor(() => social.evaluate(`!!document.querySelector('.setup-card')`), { what: 'the setup card' });
  const card = await onScreen(social, '.setup-card');
  const outer = await rectOf(pet, 'social');
  const inner = await value(pet, 'plugin:window|inner_position', { label: 'social' });
  const titleBar = { ...outer, bottom: inner.y };
  keepPicture(crop(readScreen(app.screenDir), { left: 0, top: 0, right: desk.width, bottom: desk.height }), picture);
  assert.ok(!overlaps(placed, card), `pet ${JSON.stringify(placed)} on the setup card ${JSON.stringify(card)}`);
  assert.ok(!overlaps(placed, titleBar), `pet ${JSON.stringify(placed)} on the title bar ${JSON.stringify(titleBar)}`);
  return placed;
}

for (const desk of [
  { size: '1024x600', width: 1024, height: 600, tray: 40 },
  { size: '1280x800', width: 1280, height: 800, tray: 24 },
]) {
  describe(`${desk.size} with the tray along the bottom`, () => {
    let app;
    let pages;
    let area;
    before(async () => {
      app = await startWithTray({
        wm: 'openbox',
        env: { WOBBIN_XVFB_SIZE: desk.size, WOBBIN_TRAY_EDGE: 'bottom', WOBBIN_TRAY_HEIGHT: String(desk.tray) },
      });
      pages = await app.pages(3);
      await app.tray();
      area = await waitFor(async () => {
        const a = (await value(pages.pet, 'plugin:window|primary_monitor')).workArea;
        return a.bottom === desk.height - desk.tray ? a : null;
      }, { what: 'the work area above the panel' });
    });
    after(async () => {
      await app?.stop();
    });

    test('the pet starts inside the work area by the tray, clear of the setup card and the title bar', async () => {
      const tray = await app.tray();
      await firstPlaceByTheCorner(app, pages, area, desk, `first-start-${desk.size}.png`, tray.geometry[1]);
    });

    test('skins of other sizes keep the pet at its corner', async () => {
      const { pet, social } = pages;
      const start = await rectOf(pet, 'pet');
      await click(social, '.setup-overlay [data-action="continue"]');
      const skins = await waitFor(async () => {
        const ids = await social.evaluate(`[...document.querySelectorAll('.setup-overlay [data-skin]')].map((b) => b.dataset.skin)`);
        return ids.length > 1 ? ids : null;
      }, { what: 'the setup skins' });
      const active = await social.evaluate(`document.querySelector('.setup-overlay .skin-card.active')?.dataset.skin`);
      const sizes = new Set();
      for (const id of [...skins.filter((s) => s !== active), active]) {
        const before = await rectOf(pet, 'pet');
        await click(social, `.setup-overlay [data-skin="${id}"]`);
        // A skin of the same size changes nothing; the next one is picked once this one has come.
        await new Promise((r) => setTimeout(r, 600));
        const now = await rectOf(pet, 'pet');
        sizes.add(`${now.right - now.left}x${now.bottom - now.top}`);
        keepPicture(crop(readScreen(app.screenDir), { left: area.right - 320, top: area.bottom - 320, right: area.right, bottom: area.bottom }),
          `skin-corner-${desk.size}-${id}.png`);
        assert.ok(inside(now, area), `${id}: ${JSON.stringify(now)} outside ${JSON.stringify(area)}`);
        assert.equal(now.right, start.right, `${id}: right edge (from ${JSON.stringify(before)} to ${JSON.stringify(now)})`);
        assert.equal(now.bottom, start.bottom, `${id}: bottom edge`);
      }
      assert.ok(sizes.size > 1, `the skins came in one size only: ${[...sizes]}`);
      // Back on the first skin, the pet stands exactly where it started.
      assert.deepEqual(await waitFor(async () => {
        const r = await rectOf(pet, 'pet');
        return r.left === start.left && r.top === start.top ? r : null;
      }, { what: 'the pet back at its first place' }), start);
    });

    test("the control panel's page keeps most of the panel's height, in both languages", async () => {
      const { pet, social } = pages;
      await click(social, '.setup-overlay [data-action="finish"]');
      await waitFor(async () => !(await social.evaluate(`!!document.querySelector('.setup-overlay')`)), { what: 'the setup done' });
      // Finishing hides the panel; it is opened again as the user would, once that has happened.
      await waitFor(async () => !(await value(pet, 'plugin:window|is_visible', { label: 'social' })), { what: 'the panel hidden' });
      await value(pet, 'plugin:window|show', { label: 'social' });
      await waitFor(async () => value(pet, 'plugin:window|is_visible', { label: 'social' }), { what: 'the panel shown' });
      for (const lang of ['en', 'zh']) {
        await waitFor(async () => {
          if ((await social.evaluate(`document.documentElement.lang || ''`)).startsWith(lang)) return true;
          const switched = await social.evaluate(`(() => { const b = document.querySelector('[data-action="lang"]'); if (!b) return false; b.click(); return true; })()`);
          await new Promise((r) => setTimeout(r, 300));
          return switched && (await social.evaluate(`document.documentElement.lang || ''`)).startsWith(lang);
        }, { what: `the panel in ${lang}` });
        const panel = await rectOf(pet, 'social');
        assert.ok(inside(panel, area), `panel ${JSON.stringify(panel)} outside ${JSON.stringify(area)}`);
        const m = await waitFor(() => social.evaluate(`(() => {
          const c = document.querySelector('.workspace-shell .content').getBoundingClientRect();
          return { top: c.top, bottom: c.bottom, height: c.height, window: innerHeight };
        })()`), { what: 'the page content' });
        await new Promise((r) => setTimeout(r, 500));
        keepPicture(crop(readScreen(app.screenDir), panel), `panel-${desk.size}-${lang}.png`);
        assert.ok(m.height >= 0.6 * m.window, `${lang}: content ${m.height} of ${m.window} px`);
        assert.ok(m.top >= 0 && m.bottom <= m.window + 0.5, `${lang}: content ${JSON.stringify(m)}`);
      }
    });

    test('a click where the pet draws nothing reaches the window below', async () => {
      const { pet, social } = pages;
      const petRect = await rectOf(pet, 'pet');
      const panel = await rectOf(pet, 'social');
      assert.ok(inside(petRect, panel), `the panel ${JSON.stringify(panel)} lies under the pet ${JSON.stringify(petRect)}`);
      const xdo = (...args) => execFileSync('xdotool', args, { env: app.x11Env() });
      await social.evaluate(`(() => {
        window.__presses = [];
        addEventListener('mousedown', (e) => window.__presses.push([e.screenX, e.screenY]), true);
      })()`);
      await pet.evaluate(`(() => {
        window.__presses = [];
        addEventListener('mousedown', (e) => window.__presses.push([e.screenX, e.screenY]), true);
      })()`);
      const canvas = await pet.evaluate(`(() => { const r = document.querySelector('.pet-canvas').getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()`);
      // The top left corner, outside the sprite's box, and then the middle of the sprite.
      const corner = { x: petRect.left + 2, y: petRect.top + 2 };
      assert.ok(corner.x < petRect.left + canvas.left && corner.y < petRect.top + canvas.top, JSON.stringify(canvas));
      xdo('mousemove', String(corner.x), String(corner.y), 'click', '1');
      await waitFor(async () => (await social.evaluate('window.__presses')).length === 1, { what: 'the press on the panel under the pet' });
      keepPicture(crop(readScreen(app.screenDir), { left: petRect.left - 80, top: petRect.top - 80, right: petRect.right, bottom: petRect.bottom }),
        `click-through-${desk.size}.png`);
      assert.equal((await pet.evaluate('window.__presses')).length, 0);
      const middle = { x: Math.round(petRect.left + (canvas.left + canvas.right) / 2), y: Math.round(petRect.top + (canvas.top + canvas.bottom) / 2) };
      xdo('mousemove', String(middle.x), String(middle.y), 'click', '1');
      await waitFor(async () => (await pet.evaluate('window.__presses')).length === 1, { what: 'the press on the pet' });
      assert.equal((await social.evaluate('window.__presses')).length, 1);
      xdo('mousemove', '10', '10');
    });
  });
}

// A panel that holds no tray (as a desktop whose tray host gives Qt no place for the icon): the
// pet goes by the panel, to the primary monitor's corner on its side.
describe('1024x600 with a bottom panel and no place for the tray icon', () => {
  const desk = { size: '1024x600', width: 1024, height: 600 };
  let app;
  before(async () => {
    app = await startApp({
      wm: 'openbox',
      env: { WOBBIN_XVFB_SIZE: desk.size },
      binary: DOCK_PANEL,
      args: ['bottom', '40', BINARY],
    });
  });
  after(async () => {
    await app?.stop();
  });

  test('the pet starts in the bottom right corner of the work area', async () => {
    const pages = await app.pages(3);
    // Where it stands as soon as its page runs: placed before the pages show it, not first at the
    // configured (600, 400) over the setup card.
    const first = await rectOf(pages.pet, 'pet');
    const area = await waitFor(async () => {
      const a = (await value(pages.pet, 'plugin:window|primary_monitor')).workArea;
      return a.bottom === desk.height - 40 ? a : null;
    }, { what: 'the work area above the panel' });
    const placed = await firstPlaceByTheCorner(app, pages, area, desk, 'first-start-no-tray-place-1024x600.png');
    assert.deepEqual([placed.right, placed.bottom], [area.right, area.bottom]);
    assert.deepEqual(first, placed);
  });
});
