// The tray in Chinese (LANG beginning with "zh"), and its items acting on the windows.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { startWithTray } from './tray_probe.mjs';

let app;
let pages;

before(async () => {
  app = await startWithTray({ env: { LANG: 'zh_CN.UTF-8' } });
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

test('the menu and tooltip are Chinese', async () => {
  const tray = await app.tray();
  assert.equal(tray.tooltip, '萤团');
  assert.deepEqual(
    tray.menu.map((e) => (e.separator ? '-' : `${e.id}:${e.text}`)),
    ['show:显示萤团', 'hide:隐藏萤团', '-', 'tasks:控制面板', '-', 'quit:退出'],
  );
});

test('a left or a right button press on the icon opens the menu', async () => {
  const tray = await app.tray();
  const { display, xauthority } = await app.probe('state');
  const env = { ...process.env, DISPLAY: display, XAUTHORITY: xauthority };
  const xdo = (...args) => execFileSync('xdotool', args, { env });
  // The first-run control panel covers the screen; out of the way, the pointer reaches the tray.
  // Its own page shows it once more when it mounts, so it is hidden only after that.
  await waitFor(async () => (await pages.pet.invoke('plugin:window|is_visible', { label: 'social' })).value, {
    what: 'control panel shown by the pet page',
  });
  await waitFor(() => pages.social.evaluate(`!!document.querySelector('[data-view="social"]')`), {
    what: 'control panel page mounted',
  });
  assert.deepEqual(await pages.pet.invoke('plugin:window|hide', { label: 'social' }), { ok: true, value: null });
  const [x, y, w, h] = tray.geometry;
  for (const button of ['1', '3']) {
    xdo('mousemove', String(x + Math.floor(w / 2)), String(y + Math.floor(h / 2)), 'click', button);
    await waitFor(async () => (await app.tray()).menuOpen, { what: `menu open after button ${button}` });
    xdo('key', 'Escape');
    await waitFor(async () => !(await app.tray()).menuOpen, { what: 'menu closed' });
  }
});

test('"show", "hide" and "控制面板" act on the pet and the control panel', async () => {
  const visible = async (label) => (await pages.pet.invoke('plugin:window|is_visible', { label })).value;
  const until = (label, want) => waitFor(async () => (await visible(label)) === want, { what: `${label} ${want}` });
  assert.deepEqual(await app.probe('activate main show'), { ok: true });
  await until('pet', true);
  assert.deepEqual(await app.probe('activate main hide'), { ok: true });
  await until('pet', false);
  assert.deepEqual(await app.probe('activate main show'), { ok: true });
  await until('pet', true);
  await pages.pet.invoke('plugin:window|hide', { label: 'social' });
  await until('social', false);
  assert.deepEqual(await app.probe('activate main tasks'), { ok: true });
  await until('social', true);
  assert.equal(await visible('tasks'), false);
});

test('the pages switched to English leave the tray in the language LANG chose', async () => {
  const before = await app.tray();
  const clicked = await pages.social.evaluate(`(() => {
    const b = document.querySelector('[data-control="language"] [data-value="en"]');
    if (b) b.click();
    return !!b;
  })()`);
  assert.equal(clicked, true);
  // Every page follows the choice...
  for (const label of ['pet', 'social', 'tasks'])
    await waitFor(async () => (await pages[label].evaluate('document.documentElement.lang')) === 'en', { what: label });
  // ...the tray does not: its menu and tooltip keep the language of the start.
  const after = await app.tray();
  assert.deepEqual([after.tooltip, after.menu], [before.tooltip, before.menu]);
  assert.equal(after.tooltip, '萤团');
});

test('quit ends the program with status 0', async () => {
  assert.deepEqual(await app.probe('activate main quit'), { ok: true });
  assert.deepEqual(await app.exit, { code: 0, signal: null });
});
