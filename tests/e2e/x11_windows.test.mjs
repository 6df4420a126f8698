import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startApp, waitFor } from './harness.mjs';

let app;
let pages;
let x11;

before(async () => {
  app = await startApp();
  pages = await app.pages(3);
  x11 = app.x11Env();
});

after(async () => {
  await app?.stop();
});

// Mapped top-level windows of the program with the properties a window manager reads (under a
// window manager they hang inside its frames, so the whole tree is searched).
function x11Windows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env: x11 });
  const out = [];
  for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)": \("wobbin" "Wobbin"\)\s+(\d+)x(\d+)/gm)) {
    const props = execFileSync('xprop', ['-id', m[1]], { encoding: 'utf8', env: x11 });
    const info = execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8', env: x11 });
    if (!/Map State: IsViewable/.test(info)) continue;
    out.push({ title: m[2], width: Number(m[3]), height: Number(m[4]), props });
  }
  return out;
}

test('windows carry their configured attributes once shown', async () => {
  for (const label of ['pet', 'social', 'tasks']) await pages.pet.invoke('plugin:window|show', { label });
  const wins = await waitFor(() => {
    const w = x11Windows();
    return w.length >= 3 ? w : null;
  }, { what: 'three mapped windows' });
  // Every window is titled in its page's language.
  const zh = (await pages.social.evaluate('document.documentElement.lang')).startsWith('zh');
  const brand = zh ? '萤团' : 'Glimmet';
  const pet = wins.find((w) => w.title === brand && w.props.includes('_NET_WM_STATE_ABOVE'));
  const social = wins.find((w) => w.title === brand && w !== pet);
  const tasks = wins.find((w) => w.title === (zh ? '萤团任务气泡' : 'Glimmet task bubble'));
  assert.ok(pet && social && tasks, JSON.stringify(wins.map((w) => w.title)));
  for (const w of [pet, tasks]) {
    assert.match(w.props, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(w.props, /_NET_WM_STATE_ABOVE/);
    // Motif hints: decorations flag set, no decorations.
    assert.match(w.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0/);
  }
  assert.equal(tasks.width, 760);
  // 420 tall, or shorter where that keeps it off the pet (the pet page has it placed as it moves).
  assert.ok(tasks.height <= 420 && tasks.height >= 180, `${tasks.height}`);
  assert.doesNotMatch(social.props, /_NET_WM_STATE_SKIP_TASKBAR|_NET_WM_STATE_ABOVE/);
  // The configured minimum, unless the screen's work area (less a frame) is smaller.
  const min = social.props.match(/WM_NORMAL_HINTS[^]*minimum size: (\d+) by (\d+)/);
  assert.ok(min, social.props);
  const area = (await pages.social.invoke('plugin:window|primary_monitor')).value.workArea;
  assert.equal(Number(min[1]), Math.min(1180, area.right - area.left));
  assert.ok(Number(min[2]) <= 760 && Number(min[2]) >= Math.min(760, area.bottom - area.top - 60), min[0]);
  assert.match(pet.props, /WM_NORMAL_HINTS[^]*minimum size: (\d+) by (\d+)[^]*maximum size: \1 by \2/);
});
