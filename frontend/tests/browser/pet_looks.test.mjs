// Which of the pet box's looks wins when several classes apply, judged by Chromium's own cascade
// over the renderer's compiled scoped styles.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { compileStyle, parse } from 'vue/compiler-sfc';

const SCOPE = 'data-v-pet';
let browser, page;

before(async () => {
  const file = new URL('../../src/pet/render/PetRenderer.vue', import.meta.url);
  const { descriptor } = parse(await readFile(file, 'utf8'), { filename: file.pathname });
  const css = descriptor.styles.map((s) => compileStyle({ source: s.content, filename: file.pathname, id: SCOPE, scoped: true }).code).join('\n');
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
  page = await browser.newPage();
  await page.setContent(`<!doctype html><html><head><style>${css}</style></head><body></body></html>`);
});

after(async () => {
  await browser?.close();
});

// The box's computed running animation (keyframes without the scope suffix, duration, count), filter and
// transform, inside an outer box with `outer` classes.
function looks(outer, classes) {
  return page.evaluate(
    ({ outer, classes, scope }) => {
      const canvas = document.createElement('div');
      canvas.className = ['pet-canvas', ...outer].join(' ');
      canvas.setAttribute(scope, '');
      const box = document.createElement('div');
      box.className = ['pet-renderer', ...classes].join(' ');
      box.setAttribute(scope, '');
      canvas.append(box);
      document.body.append(canvas);
      const style = getComputedStyle(box);
      const result = {
        animation: [style.animationName.replace(/-pet$/, ''), style.animationDuration, style.animationIterationCount].join(' '),
        filter: style.filter,
        transform: style.transform,
      };
      canvas.remove();
      return result;
    },
    { outer, classes, scope: SCOPE },
  );
}

const cases = [
  // [what, outer classes, box classes, winning animation, the classes whose filter wins]
  ['a poke while blocked moves with the poke', ['mini-alert'], ['interact-poke', 'workflow-blocked', 'mini-pulse-urgent', 'attention-high'], 'interact-poke 0.5s 1', ['mini-pulse-urgent']],
  ['sleepy while blocked bobs with the urgent glow, not the dim look', ['mini-alert'], ['mood-sleepy', 'workflow-blocked', 'mini-pulse-urgent', 'attention-high'], 'bob 1.15s infinite', ['mini-pulse-urgent']],
  ['a pat at risk keeps the watch glow', ['mini-watch'], ['interact-pat', 'workflow-cautious', 'mini-pulse-watch', 'attention-high'], 'watch-glow 3.2s infinite', null],
  ['the watch glow wins over single art too', ['mini-watch'], ['single-art-demo', 'single-art-cautious', 'mini-pulse-watch', 'attention-high'], 'watch-glow 3.2s infinite', null],
  ['single art wins over breathing', ['mini-compact'], ['breathing', 'single-art-demo', 'single-art-idle'], 'tilt 4.8s infinite', ['single-art-demo', 'single-art-idle']],
  ['single art filter wins over a pulse', ['mini-alert'], ['single-art-demo', 'single-art-blocked', 'mini-pulse-urgent', 'workflow-blocked'], 'shake 0.55s infinite', ['single-art-demo', 'single-art-blocked']],
  ['breathing wins over the attention bob', ['mini-compact'], ['breathing', 'attention-high'], 'lift 2.5s infinite', []],
  ['the attention bob alone', ['mini-compact'], ['attention-high'], 'bob 1.8s infinite', []],
  ['a mood runs when nothing else does', ['mini-compact'], ['mood-happy'], 'lift 0.4s 3', ['mood-happy']],
  ['the workflow shadow wins over the mood filter', ['mini-focus'], ['mood-excited', 'workflow-busy'], 'shake 0.12s infinite', ['workflow-busy']],
  ['the celebrate glow wins over the success pulse', ['mini-compact'], ['interact-celebrate', 'workflow-celebrating', 'mini-pulse-success'], 'interact-celebrate 0.5s 3', ['interact-celebrate']],
  ['the active pulse over the workflow shadow', ['mini-focus'], ['workflow-busy', 'mini-pulse-active'], 'none 0s 1', ['mini-pulse-active']],
];

for (const [what, outer, classes, animation, filterOf] of cases) {
  test(what, async () => {
    const got = await looks(outer, classes);
    assert.equal(got.animation, animation);
    if (filterOf) assert.equal(got.filter, (await looks(outer, filterOf)).filter);
  });
}

test('the compact modes scale the box and the bob leaves that scale alone', async () => {
  for (const [mode, scale] of [['mini-focus', 0.96], ['mini-watch', 0.99], ['mini-alert', 1.02]]) {
    const got = await looks([mode], ['mini-pulse-prompt']);
    assert.equal(got.animation, 'bob 1.8s infinite');
    assert.equal(got.transform, `matrix(${scale}, 0, 0, ${scale}, 0, 0)`);
  }
  assert.equal((await looks(['mini-compact'], [])).transform, 'none');
});
