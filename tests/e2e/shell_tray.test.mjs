// The shell in the real program: tray icon and menu, pet under a top-edge tray, window and tray
// commands, the second-launch hand-over with a deep link, monitor updates and quitting.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './harness.mjs';
import { startFakeClaude, writeClaudeState } from './tools.mjs';
import { startWithTray, secondLaunch } from './tray_probe.mjs';

let app;
let pages;

before(async () => {
  app = await startWithTray({ env: { LANG: 'en_US.UTF-8' } });
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

const ENGLISH_MENU = [
  { id: 'show', text: 'Show Wobbin' },
  { id: 'hide', text: 'Hide Wobbin' },
  { separator: true },
  { id: 'tasks', text: 'Control Panel' },
  { separator: true },
  { id: 'quit', text: 'Quit' },
];

function plainMenu(menu) {
  return menu.map((e) => {
    if (e.separator) return { separator: true };
    assert.equal(e.enabled, true, e.id);
    assert.equal(e.checkable, false, e.id);
    assert.equal(e.shortcut, '', e.id);
    return { id: e.id, text: e.text };
  });
}

test('the tray icon "main" shows its picture, English tooltip and six entries', async () => {
  const tray = await app.tray();
  assert.equal(tray.tooltip, 'Wobbin');
  // The embedded picture, unless the pet page's first tray frame has already replaced it.
  assert.ok([512, 44].includes(tray.iconWidth), `icon ${tray.iconWidth} wide`);
  assert.equal(tray.iconHeight, tray.iconWidth);
  assert.deepEqual(plainMenu(tray.menu), ENGLISH_MENU);
  const state = await app.probe('state');
  assert.equal(state.trays.length, 1);
});

test('the scheme is registered for the user with the link as the only argument', async () => {
  const entry = readFileSync(path.join(app.dirs.data, 'applications', 'com.wobbin.app.desktop'), 'utf8');
  assert.match(entry, /^MimeType=x-scheme-handler\/glimmet;$/m);
  assert.match(entry, new RegExp(`^Exec="${process.env.WOBBIN_BINARY.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}" %u$`, 'm'));
  assert.match(entry, /^Comment=URL:com\.wobbin\.app protocol$/m);
});

test('the pet is moved under the top-edge tray; the bubble stays hidden', async () => {
  const tray = await app.tray();
  const [tx, ty, tw, th] = tray.geometry;
  // Its left edge follows the pet's width at that moment (the arithmetic has its unit tests);
  // its top is 4 below the tray but clear of the screen's top strip, where windows have their
  // title-bar buttons (this bare X server's work area is the whole screen), and it stays left of
  // the tray's centre.
  const pos = await waitFor(
    async () => {
      const p = (await pages.pet.invoke('plugin:window|outer_position', { label: 'pet' })).value;
      return p.y === Math.max(ty + th + 4, 48) && p.x >= 0 && p.x <= tx + tw / 2 ? p : null;
    },
    { timeout: 20000, what: `pet under the tray at ${tray.geometry}` },
  );
  assert.ok(pos);
  // The pet page shows its own window (and the control panel on a first run); the shell shows none.
  assert.deepEqual(await pages.pet.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: false });
});

test('the pet page animates the tray with 44 × 44 frames of its skin', async () => {
  const sums = new Set();
  await waitFor(
    async () => {
      const tray = await app.tray();
      if (tray.iconWidth === 44 && tray.iconHeight === 44) sums.add(tray.iconByteSum);
      return sums.size >= 2;
    },
    { what: 'two different 44 × 44 tray frames' },
  );
});

test('the tray goes on playing the pet\'s animation while the pet page is frozen', async () => {
  await pages.pet.session.send('Page.setWebLifecycleState', { state: 'frozen' });
  try {
    const start = await app.tray();
    const sums = new Set();
    await waitFor(
      async () => {
        const tray = await app.tray();
        if (tray.iconWidth === 44) sums.add(tray.iconByteSum);
        return sums.size >= 2 && tray.iconChanges >= start.iconChanges + 2;
      },
      { what: 'new 44 × 44 tray frames with the pet page frozen' },
    );
  } finally {
    await pages.pet.session.send('Page.setWebLifecycleState', { state: 'active' });
  }
});

test('update_tray_icon replaces the picture; a wrong length is refused', async () => {
  // The pet page's tray frames would replace the test's picture; its page is frozen meanwhile.
  await pages.pet.session.send('Page.setWebLifecycleState', { state: 'frozen' });
  try {
    const rgba = Array.from({ length: 16 }, (_, i) => (i * 16) % 256);
    assert.deepEqual(await pages.tasks.invoke('update_tray_icon', { rgba, width: 2, height: 2 }), { ok: true, value: null });
    const tray = await app.tray();
    assert.equal(tray.iconWidth, 2);
    assert.equal(tray.iconByteSum, rgba.reduce((a, b) => a + b, 0));
    // The same picture again, as JSON or as the pages' byte frame, leaves the tray alone.
    assert.deepEqual(await pages.tasks.invoke('update_tray_icon', { rgba, width: 2, height: 2 }), { ok: true, value: null });
    const frame = (pixels) => `new Uint8Array([2, 0, 0, 0, 2, 0, 0, 0, ${pixels.join(', ')}])`;
    const sendBytes = (pixels) =>
      pages.tasks.evaluate(`window.__FRAMEWORK__.invoke('update_tray_icon', ${frame(pixels)}).then(v => v, e => 'error: ' + e)`);
    assert.equal(await sendBytes(rgba), null);
    assert.equal((await app.tray()).iconChanges, tray.iconChanges);
    // Another picture as bytes replaces it.
    const other = rgba.map((v) => 255 - v);
    assert.equal(await sendBytes(other), null);
    const replaced = await app.tray();
    assert.equal(replaced.iconChanges, tray.iconChanges + 1);
    assert.equal(replaced.iconByteSum, other.reduce((a, b) => a + b, 0));
    assert.deepEqual(await pages.tasks.invoke('update_tray_icon', { rgba: rgba.slice(1), width: 2, height: 2 }), {
      ok: false,
      error: 'rgba length 15 != expected 16',
    });
    assert.equal((await app.tray()).iconWidth, 2);
  } finally {
    await pages.pet.session.send('Page.setWebLifecycleState', { state: 'active' });
  }
});

test('play_tray_animation shows its frames in turn, draws a repeated frame once and ends keeping the picture', async () => {
  await pages.pet.session.send('Page.setWebLifecycleState', { state: 'frozen' });
  // Width 2, height 2, 1/6 s between frames, then the frames' pixels.
  const body = (...frames) => `new Uint8Array([2, 0, 0, 0, 2, 0, 0, 0, 0x0b, 0x8b, 0x02, 0, ${frames.flat().join(', ')}])`;
  const play = (...frames) =>
    pages.tasks.evaluate(`window.__FRAMEWORK__.invoke('play_tray_animation', ${body(...frames)}).then(v => v, e => 'error: ' + e)`);
  const sum = (f) => f.reduce((a, b) => a + b, 0);
  const a = Array.from({ length: 16 }, (_, i) => i);
  const b = a.map((v) => 200 - v);
  const quietFor = async (ms) => {
    const before = await app.tray();
    await new Promise((r) => setTimeout(r, ms));
    const later = await app.tray();
    return [later.iconChanges - before.iconChanges, later.iconByteSum];
  };
  try {
    assert.equal(await play(a, b), null);
    const start = await app.tray();
    const seen = new Set();
    await waitFor(
      async () => {
        const tray = await app.tray();
        seen.add(tray.iconByteSum);
        return tray.iconChanges >= start.iconChanges + 3 ? tray : null;
      },
      { what: 'the two frames in turn' },
    );
    assert.deepEqual([...seen].sort(), [sum(a), sum(b)].sort());
    // One frame shown twice in a row is drawn once.
    assert.equal(await play(b, b), null);
    await waitFor(async () => (await app.tray()).iconByteSum === sum(b), { what: 'the repeated frame' });
    assert.deepEqual(await quietFor(1000), [0, sum(b)]);
    // The end: the picture shown stays.
    assert.equal(await play(a, b), null);
    assert.equal(await pages.tasks.evaluate(`window.__FRAMEWORK__.invoke('play_tray_animation', ${body()})`), null);
    assert.equal((await quietFor(1000))[0], 0);
    assert.equal(await play(a.slice(1)), 'error: tray animation of 15 bytes is no whole number of 16-byte frames');
  } finally {
    await pages.pet.session.send('Page.setWebLifecycleState', { state: 'active' });
  }
});

test('toggle_tasks_window shows the bubble beside the pet with its anchor, then hides it', async () => {
  const anchor = await pages.tasks.listenFor('tasks-anchor-updated');
  assert.deepEqual(await pages.pet.invoke('toggle_tasks_window'), { ok: true, value: null });
  const payload = await anchor.next();
  assert.deepEqual(Object.keys(payload), ['side', 'tailLeft', 'placement']);
  assert.ok(['left', 'right'].includes(payload.side));
  assert.equal(typeof payload.tailLeft, 'number');
  // The pet stands just under the top tray, so the bubble goes below it.
  assert.equal(payload.placement, 'bottom');
  assert.deepEqual(await pages.pet.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: true });
  const pet = (await pages.pet.invoke('plugin:window|outer_position', { label: 'pet' })).value;
  const petSize = (await pages.pet.invoke('plugin:window|outer_size', { label: 'pet' })).value;
  const bubble = (await pages.pet.invoke('plugin:window|outer_position', { label: 'tasks' })).value;
  assert.equal(bubble.y, pet.y + petSize.height + 8);
  assert.equal(payload.tailLeft, Math.min(Math.max(pet.x + petSize.width / 2 - bubble.x, 46), (await pages.pet.invoke('plugin:window|outer_size', { label: 'tasks' })).value.width - 34));

  assert.deepEqual(await pages.social.invoke('sync_tasks_window_position'), { ok: true, value: payload.side });
  assert.deepEqual(await pages.pet.invoke('toggle_tasks_window'), { ok: true, value: null });
  assert.deepEqual(await pages.pet.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: false });
});

test('a second launch with a glimmet link exits 0 and every page gets the link', async () => {
  const link = 'glimmet://auth/callback?state=a|b#access_token=x&refresh_token=y';
  const waits = (await Promise.all(['pet', 'social', 'tasks'].map((l) => pages[l].listenFor('deep-link://new-url')))).map(
    (l) => l.next(),
  );
  // A "|" in the folder or the link splits neither.
  const folder = path.join(app.dirs.home, 'a|b');
  mkdirSync(folder);
  const second = await secondLaunch(app, [link], { cwd: folder });
  assert.equal(second.code, 0, second.stderr);
  for (const payload of await Promise.all(waits)) assert.deepEqual(payload, [link]);
  assert.match(app.stderr, /^single-instance: secondary launch forwarded to primary instance$/m);
  assert.deepEqual(await pages.social.invoke('plugin:deep-link|get_current'), { ok: true, value: [link] });
  assert.deepEqual(await pages.pet.invoke('plugin:window|is_visible', { label: 'tasks' }), { ok: true, value: false });

  // No link, or another scheme: the line and nothing else.
  const before = app.stderr.split('single-instance: secondary').length;
  const plain = await secondLaunch(app, ['https://example.com/']);
  assert.equal(plain.code, 0, plain.stderr);
  await waitFor(() => app.stderr.split('single-instance: secondary').length === before + 1, { what: 'second line' });
  assert.deepEqual(await pages.social.invoke('plugin:deep-link|get_current'), { ok: true, value: [link] });
});

test('while a tool waits the tray waves and its tooltip names the tool and folder; it is plain again after', async (t) => {
  const tool = startFakeClaude(app.dirs);
  t.after(() => tool.kill('SIGKILL'));
  const tooltip = async (want) =>
    waitFor(async () => ((await app.tray()).tooltip === want ? true : null), { timeout: 30000, what: `the tooltip "${want}"` });
  // The frames the tray shows over a few seconds.
  const frames = async () => {
    const sums = new Set();
    const until = Date.now() + 3000;
    while (Date.now() < until) {
      const tray = await app.tray();
      if (tray.iconWidth === 44) sums.add(tray.iconByteSum);
      await new Promise((r) => setTimeout(r, 100));
    }
    return sums;
  };
  const before = await frames();
  writeClaudeState(app.dirs.home, tool.pid, 'shop', '/home/jo/shop', 'waiting', { waitingFor: 'permission prompt' });
  await tooltip('Wobbin: Claude Code is waiting for you in shop');
  const waving = await frames();
  assert.ok([...waving].some((sum) => !before.has(sum)), `the waving frames ${[...waving]} against ${[...before]}`);
  writeClaudeState(app.dirs.home, tool.pid, 'shop', '/home/jo/shop', 'idle');
  await tooltip('Wobbin');
});

test('the pages receive monitor updates', async () => {
  const update = await pages.social.waitForEvent('monitor-update', { timeout: 20000 });
  assert.ok(Array.isArray(update.providers));
  assert.equal(typeof update.score, 'number');
});

test('quit in the tray menu ends the program with status 0, also after an import met a named pipe', async () => {
  // A skin folder whose description is a named pipe: refused at once, nothing left waiting.
  const skin = path.join(app.dirs.root, 'pipe-skin');
  mkdirSync(skin);
  execFileSync('mkfifo', [path.join(skin, 'skin.json')]);
  assert.deepEqual(await pages.pet.invoke('import_skin_from_dir', { sourceDir: skin }), {
    ok: true,
    value: { success: false, skin_id: '', message: '无法读取 skin.json: not a regular file' },
  });
  assert.deepEqual(await app.probe('activate main quit'), { ok: true });
  const exit = await app.exit;
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.doesNotMatch(app.stderr, /terminate called|Segmentation|Aborted/);
});
