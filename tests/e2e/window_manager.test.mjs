// The windows on a small screen (1280 × 800) under a window manager (openbox) with a tray along
// the top edge, as a new user meets them: every window inside the work area, the setup's last
// button in reach, the pet under the tray icon yet on the screen, the bubble beside the pet and
// never over it, and the pet where the user last dragged it after a restart.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './harness.mjs';
import { startWithTray } from './tray_probe.mjs';
import { pressUntilFollowing, stacking, watchRootProperties } from './screen.mjs';

let app;
let pages;

before(async () => {
  app = await startWithTray({ wm: 'openbox' });
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

const value = async (page, cmd, args) => {
  const r = await page.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
};

async function rectOf(label) {
  const p = await value(pages.pet, 'plugin:window|outer_position', { label });
  const s = await value(pages.pet, 'plugin:window|outer_size', { label });
  return { left: p.x, top: p.y, right: p.x + s.width, bottom: p.y + s.height };
}

const inside = (r, a) => r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

async function workArea() {
  const m = await value(pages.pet, 'plugin:window|primary_monitor');
  return m.workArea;
}

test('the tray strut leaves a work area below it', async () => {
  const tray = await app.tray();
  const area = await workArea();
  // The panel is 24 high (scripts/with-tray); the icon sits inside it.
  assert.deepEqual(area, { left: 0, top: 24, right: 1280, bottom: 800 });
  assert.ok(tray.geometry[1] + tray.geometry[3] <= area.top, `${tray.geometry}`);
});

test('the control panel opens inside the work area, frame and close button included', async () => {
  const area = await workArea();
  await waitFor(async () => (await value(pages.pet, 'plugin:window|is_visible', { label: 'social' })) === true, { what: 'the panel shown' });
  // The window manager frames the window a moment after it is shown.
  const r = await waitFor(async () => {
    const r = await rectOf('social');
    const inner = await value(pages.pet, 'plugin:window|inner_position', { label: 'social' });
    return inner.y > r.top && inside(r, area) ? r : null;
  }, { what: 'the framed panel inside the work area', timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await rectOf('social'))} in ${JSON.stringify(area)}`);
  });
  assert.ok(r.right - r.left <= 1280 && r.bottom - r.top <= area.bottom - area.top);
});

test("the setup's finish button is reached by the wheel", async () => {
  const { social } = pages;
  await waitFor(() => social.evaluate(`(() => { const b = document.querySelector('[data-action="continue"]'); if (b) b.click(); return !!b; })()`), { what: 'setup step 1' });
  await waitFor(() => social.evaluate(`!!document.querySelector('[data-action="finish"]')`), { what: 'setup step 2' });
  const card = await social.evaluate(`(() => { const r = document.querySelector('.setup-card').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + 40 }; })()`);
  for (let i = 0; i < 10; i++) {
    await social.session.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: card.x, y: card.y, deltaX: 0, deltaY: 400 });
  }
  const shown = await waitFor(() => social.evaluate(`(() => {
    const b = document.querySelector('[data-action="finish"]');
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= 0 && r.bottom <= innerHeight && (hit === b || b.contains(hit)) ? { bottom: r.bottom, height: innerHeight } : null;
  })()`), { what: 'the finish button in view', timeout: 5000 });
  assert.ok(shown);
});

test('the pet under a tray icon at the right end stays on the screen', async () => {
  const tray = await app.tray();
  const area = await workArea();
  const [tx, ty, tw, th] = tray.geometry;
  assert.ok(tx + tw > 1200, `the icon at the right end: ${tray.geometry}`);
  const r = await waitFor(async () => {
    const r = await rectOf('pet');
    // Below the strip where a window at the top of the work area has its title bar.
    return r.top === Math.max(ty + th + 4, area.top + 48) && r.right > tx - 10 ? r : null;
  }, { what: 'the pet under the tray', timeout: 20000 });
  assert.ok(inside(r, area), `${JSON.stringify(r)} in ${JSON.stringify(area)}`);
});

test('the bubble sits beside the pet wherever the pet stands', async () => {
  const area = await workArea();
  const { pet } = pages;
  const spots = [
    [591, 339], // the middle of the screen
    [20, 40], [1150, 40], [20, 660], [1150, 660], [591, 40], [591, 660],
  ];
  await value(pet, 'toggle_tasks_window');
  await waitFor(async () => (await value(pet, 'plugin:window|is_visible', { label: 'tasks' })) === true, { what: 'the bubble shown' });
  for (const [x, y] of spots) {
    await value(pet, 'plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x, y } });
    await value(pet, 'sync_tasks_window_position');
    const p = await rectOf('pet');
    const b = await waitFor(async () => {
      const b = await rectOf('tasks');
      return apart(b, p) ? b : null;
    }, { what: `the bubble beside the pet at ${x},${y}`, timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}: pet ${JSON.stringify(p)}, bubble ${JSON.stringify(await rectOf('tasks'))}`);
    });
    assert.ok(inside(b, area), `bubble ${JSON.stringify(b)} in ${JSON.stringify(area)}`);
  }
  await value(pet, 'toggle_tasks_window');
});

test("the pet's place after a drag is kept across a restart", async () => {
  const x11 = app.x11Env();
  const xdo = (...args) => execFileSync('xdotool', args, { env: x11 });
  await value(pages.pet, 'plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x: 300, y: 300 } });
  // Pressed on the pet and held, the page starts a move of its window.
  const from = await rectOf('pet');
  const grab = await pages.pet.evaluate(`(() => { const r = document.querySelector('.pet-canvas').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
  await pressUntilFollowing(xdo, () => rectOf('pet'), { x: from.left + grab.x, y: from.top + grab.y });
  // Where the pet lands depends on how late the move began on a busy machine; what counts is that
  // it followed the pointer well away and came to rest there.
  let step = 0;
  let last = null;
  await waitFor(async () => {
    step = Math.min(step + 1, 20);
    xdo('mousemove', String(from.left + grab.x + 40 * step), String(from.top + grab.y + 10 * step));
    const r = await rectOf('pet');
    const rests = step === 20 && last && r.left === last.left && r.top === last.top;
    last = r;
    return rests && r.left >= from.left + 200 && r.top >= from.top + 50 ? r : null;
  }, { what: 'the pet following the pointer', timeout: 60000, interval: 100 });
  xdo('mouseup', '1');
  // Dropped, the pet comes inside the work area, and the store writes its place shortly after
  // the last change: its place is read once the file holds it.
  const area = await workArea();
  const file = path.join(app.dirs.data, 'com.wobbin.app', 'windows.json');
  const dropped = await waitFor(async () => {
    const r = await rectOf('pet');
    const stored = JSON.parse(readFileSync(file, 'utf8')).pet;
    return inside(r, area) && stored?.x === r.left && stored?.y === r.top ? r : null;
  }, { what: 'the dropped place stored', timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e.message}: pet ${JSON.stringify(await rectOf('pet'))}, ${existsSync(file) ? readFileSync(file, 'utf8') : 'no file'}`);
  });
  const dirs = app.dirs;
  await app.stop({ keepDirs: true });
  app = await startWithTray({ wm: 'openbox', dirs });
  pages = await app.pages(3);
  // Past the moment the pet would be placed under the tray: that comes a moment after the
  // start, before the monitor's second update, which is one interval after its first.
  await app.tray();
  const updates = await pages.pet.collect('monitor-update');
  await waitFor(async () => (await updates.kept()).length >= 2, { what: 'two monitor updates', timeout: 60000 });
  const back = await rectOf('pet');
  assert.deepEqual([back.left, back.top], [dropped.left, dropped.top]);
});

test('with "Show Over Fullscreen" on, a focused full-screen window stays below the pet', async () => {
  const x11 = app.x11Env();
  // The stored setting is on by default; the pet page has sent it at its start.
  assert.equal(JSON.parse(await pages.pet.evaluate(`localStorage.getItem('wobbin-settings')`)).showOverFullscreen, true);
  await value(pages.pet, 'set_show_over_fullscreen', { visible: true });
  const pet = await rectOf('pet');
  const size = `${pet.right - pet.left}x${pet.bottom - pet.top}`;
  const cover = spawn('/usr/bin/python3', ['-c', [
    'import tkinter as t',
    "r = t.Tk(); r.title('fullscreen-cover'); r.configure(bg='#ff00ff')",
    "r.attributes('-fullscreen', True); r.focus_force(); r.mainloop()",
  ].join('\n')], { env: x11, stdio: 'ignore' });
  const root = await watchRootProperties(x11);
  // Top-down places of the full-screen window and of the pet in the stacking.
  const places = () => {
    const s = stacking(x11);
    const coverAt = s.findIndex((w) => w.text.includes('"fullscreen-cover"'));
    const petAt = s.findIndex((w) => w.text.includes('("wobbin" "Wobbin")') && w.text.includes(` ${size}+`) && /萤团|Glimmet/.test(w.text));
    return { s, coverAt, petAt };
  };
  // The pet goes back above a window stacked over it once it sees the change.
  const petAbove = (what) =>
    waitFor(() => {
      const { coverAt, petAt } = places();
      return petAt >= 0 && petAt < coverAt ? { coverAt, petAt } : null;
    }, { what, timeout: 30000 }).catch((e) => {
      const { coverAt, petAt } = places();
      throw new Error(`${e.message}: ${JSON.stringify({ petAt, coverAt })}`);
    });
  try {
    await waitFor(() => {
      const { s, coverAt, petAt } = places();
      const active = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8', env: x11 });
      const state = coverAt >= 0 ? execFileSync('xprop', ['-name', 'fullscreen-cover', '_NET_WM_STATE'], { encoding: 'utf8', env: x11 }) : '';
      const coverId = coverAt >= 0 ? Number(s[coverAt].text.match(/(0x[0-9a-f]+) "fullscreen-cover"/)?.[1] ?? s[coverAt].id) : -1;
      const focused = Number(active.match(/0x[0-9a-f]+/)?.[0]) === coverId;
      return coverAt >= 0 && petAt >= 0 && /FULLSCREEN/.test(state) && focused;
    }, { what: 'the focused full-screen window', timeout: 30000 });
    const order = await petAbove('the pet above the focused full-screen window');
    // Listed from the top: the pet comes first.
    assert.ok(order.petAt < order.coverAt, JSON.stringify(order));
    // Still so after the full-screen window is raised once more, once the window manager has
    // restacked for it.
    const from = root.at();
    execFileSync('xdotool', ['search', '--name', 'fullscreen-cover', 'windowraise'], { env: x11 });
    await waitFor(() => root.changed('_NET_CLIENT_LIST_STACKING', from), { what: 'the window manager restacking', timeout: 30000 });
    const { coverAt, petAt } = await petAbove('the pet above the raised full-screen window');
    assert.ok(petAt >= 0 && petAt < coverAt, JSON.stringify({ petAt, coverAt }));
  } finally {
    root.stop();
    cover.kill();
  }
});
