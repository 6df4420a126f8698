// The looks stepper and a sprite stand-in on the page's frame clock in Chromium: the engine's own
// counts of style passes and animation frames, which no fake of the page can show.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { build } from 'vite';

let browser, page, cdp, dir;

// One module that holds the page's animations on the frame clock and changes a canvas at 6 frames a
// second, as the pet's sprite does.
async function bundle() {
  dir = await mkdtemp(fileURLToPath(new URL('../../node_modules/.looks-test-', import.meta.url)));
  const render = (f) => JSON.stringify(fileURLToPath(new URL(`../../src/pet/render/${f}`, import.meta.url)));
  const entry = join(dir, 'entry.js');
  await writeFile(
    entry,
    `import { pageFrameClock } from ${render('frame_clock.ts')};
     import { documentLooksStepper } from ${render('looks_stepper.ts')};
     window.startPet = () => {
       const clock = pageFrameClock();
       const looks = documentLooksStepper(document, clock);
       looks.setSpriteFps(6);
       looks.attach();
       const g = document.querySelector('canvas').getContext('2d');
       let k = 0;
       window.drawn = 0;
       const draw = (t) => {
         g.fillStyle = 'hsl(' + (k++ * 45) % 360 + ', 70%, 55%)';
         g.fillRect(0, 0, 40, 40);
         window.drawn++;
         clock.request(draw, Math.floor(t / (1000 / 6) + 1) * (1000 / 6));
       };
       clock.request(draw, 0);
       // Every animation frame the page is called back at, asked by anyone.
       window.frames = 0;
       const raf = window.requestAnimationFrame.bind(window);
       window.requestAnimationFrame = (cb) => raf((t) => (window.frames++, cb(t)));
     };`,
  );
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: dir,
    build: { write: false, target: 'chrome102', minify: false, rollupOptions: { input: entry } },
  });
  return (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk').code;
}

before(async () => {
  const code = await bundle();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
  page = await browser.newPage();
  await page.setContent(`<!doctype html><html><head><style>
      html.looks-held * { animation-play-state: paused !important; }
      @keyframes lift { 50% { transform: translateY(-2px) scale(1.03); } }
      .box { width: 40px; height: 40px; animation: lift 2.5s ease-in-out infinite; }
      .ring { width: 10px; height: 10px; animation: lift 2.4s ease-out infinite; }
    </style></head><body><div class="box"><canvas width="40" height="40"></canvas></div><div class="ring"></div></body></html>`);
  await page.addScriptTag({ type: 'module', content: code });
  await page.waitForFunction(() => typeof window.startPet === 'function');
  cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
});

after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

test('one style pass and one animation frame per drawn frame, with two held animations stepping', async () => {
  await page.evaluate(() => window.startPet());
  await page.waitForTimeout(1000);
  const m0 = await metrics();
  const [drawn0, frames0] = await page.evaluate(() => [window.drawn, window.frames]);
  await page.waitForTimeout(3000);
  const m1 = await metrics();
  const [drawn1, frames1] = await page.evaluate(() => [window.drawn, window.frames]);
  const drawn = drawn1 - drawn0;
  assert.ok(drawn >= 12, `drew ${drawn} frames in 3 s`);
  const styles = m1.RecalcStyleCount - m0.RecalcStyleCount;
  // The first and the last window's edges may split a frame's work.
  assert.ok(Math.abs(styles - drawn) <= 1, `${styles} style passes for ${drawn} frames`);
  assert.ok(frames1 - frames0 <= drawn + 1, `${frames1 - frames0} animation frames for ${drawn} frames`);
  // The held animations were moved on, not left at their start.
  const times = await page.evaluate(() => document.getAnimations().map((a) => a.currentTime));
  assert.equal(times.length, 2);
  for (const t of times) assert.ok(t > 3000, `an animation at ${t} ms`);
});
