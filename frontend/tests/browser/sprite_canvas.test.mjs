// The sprite renderer on a real canvas in Chromium: which sheet cells it copies, frame by frame,
// read back from the pixels it drew.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import vue from '@vitejs/plugin-vue';
import { chromium } from 'playwright-core';
import { build } from 'vite';

let browser, page, dir;

// One module (and its style sheet) that mounts the renderer with props the test changes through window.spriteProps.
async function bundle() {
  // Inside the page folder, so the entry finds the page's own libraries.
  dir = await mkdtemp(fileURLToPath(new URL('../../node_modules/.sprite-test-', import.meta.url)));
  const renderer = fileURLToPath(new URL('../../src/pet/render/SpriteRenderer.vue', import.meta.url));
  const entry = join(dir, 'entry.js');
  await writeFile(
    entry,
    `import { createApp, h, reactive } from 'vue';
     import SpriteRenderer from ${JSON.stringify(renderer)};
     window.mountSprite = (props) => {
       window.spriteProps = reactive(props);
       createApp({ render: () => h(SpriteRenderer, window.spriteProps) }).mount('#app');
     };`,
  );
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: dir,
    plugins: [vue()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, target: 'chrome102', minify: false, rollupOptions: { input: entry } },
  });
  const files = (Array.isArray(out) ? out[0] : out).output;
  return {
    code: files.find((o) => o.type === 'chunk').code,
    css: files.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => o.source).join('\n'),
  };
}

before(async () => {
  const { code, css } = await bundle();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
  page = await browser.newPage();
  await page.setContent('<!doctype html><html><body><div id="app"></div></body></html>');
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ type: 'module', content: code });
  await page.waitForFunction(() => typeof window.mountSprite === 'function');
});

after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

// A sheet of 4 × 3 cells of 8 × 10 pixels; cell k is filled with red k × 20.
const makeSheet = () =>
  page.evaluate(() => {
    const sheet = document.createElement('canvas');
    sheet.width = 32;
    sheet.height = 30;
    const g = sheet.getContext('2d');
    for (let k = 0; k < 12; k++) {
      g.fillStyle = `rgb(${k * 20}, 0, 255)`;
      g.fillRect((k % 4) * 8, Math.floor(k / 4) * 10, 8, 10);
    }
    return sheet.toDataURL();
  });

// The cell the renderer's canvas shows, from its centre pixel.
const shownCell = () =>
  page.evaluate(() => {
    const c = document.querySelector('canvas.sprite-renderer');
    const [r, , b, a] = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
    return a === 255 && b === 255 ? r / 20 : null;
  });

test('draws the cells from the start frame on, one frame on a bitmap of one frame, and holds the last', async () => {
  const src = await makeSheet();
  await page.evaluate(() => {
    window.drawnCells = [];
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) {
      if (a.length === 9 && this.canvas.classList.contains('sprite-renderer')) window.drawnCells.push(a[1] / 8 + (a[2] / 10) * 4);
      return draw.apply(this, a);
    };
  });
  // Two frames a second, so every frame but the first (left at the first display frame) is seen.
  await page.evaluate(
    (src) => window.mountSprite({ src, frameWidth: 8, frameHeight: 10, frameCount: 4, columns: 4, fps: 2, startFrame: 3, loop: false }),
    src,
  );
  await page.waitForFunction(() => document.querySelector('canvas.sprite-renderer')?.width === 8);
  const look = await page.evaluate(() => {
    const c = document.querySelector('canvas.sprite-renderer');
    const s = getComputedStyle(c);
    return [c.width, c.height, s.imageRendering, s.objectFit];
  });
  assert.deepEqual(look, [8, 10, 'pixelated', 'contain']);
  // Cells 3, 4, 5, 6 run across the end of the first row; without loop it stays on cell 6.
  // Every copy is logged as it is drawn, so a slow machine cannot skip a frame between two looks.
  await page.waitForFunction(() => window.drawnCells.includes(6), null, { timeout: 15000 });
  const runs = await page.evaluate(() => window.drawnCells.filter((c, i, all) => i === 0 || all[i - 1] !== c));
  assert.deepEqual(runs.filter((c) => c !== 3), [4, 5, 6]);
  assert.equal(await shownCell(), 6);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 1200)));
  assert.equal(await shownCell(), 6);
});

test('a change of the start frame restarts on the loaded sheet', async () => {
  await page.evaluate(() => {
    Object.assign(window.spriteProps, { startFrame: 9, frameCount: 1, fps: 1 });
  });
  await page.waitForFunction(() => {
    const c = document.querySelector('canvas.sprite-renderer');
    return c.getContext('2d').getImageData(4, 5, 1, 1).data[0] === 180;
  });
  assert.equal(await shownCell(), 9);
});

test('draws the very pixels a copy from the whole decoded sheet gives, half-transparent ones too', async () => {
  // A sheet of 4 × 3 cells of 8 × 10 pixels, every pixel different, alpha from 0 to 255.
  const src = await page.evaluate(() => {
    const sheet = document.createElement('canvas');
    sheet.width = 32;
    sheet.height = 30;
    const g = sheet.getContext('2d');
    const data = g.createImageData(32, 30);
    for (let i = 0; i < 32 * 30; i++) data.data.set([(i * 37) % 256, (i * 91) % 256, (i * 13) % 256, (i * 7) % 256], i * 4);
    g.putImageData(data, 0, 0);
    return sheet.toDataURL();
  });
  const result = await page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const whole = await createImageBitmap(image);
    const reference = (cell) => {
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 10;
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = false;
      g.drawImage(whole, (cell % 4) * 8, Math.floor(cell / 4) * 10, 8, 10, 0, 0, 8, 10);
      return Array.from(g.getImageData(0, 0, 8, 10).data).join();
    };
    // What the renderer's canvas holds right after each copy, by the cell it shows.
    const seen = new Map();
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) {
      const out = draw.apply(this, a);
      if (this.canvas.classList.contains('sprite-renderer')) seen.set(seen.size, Array.from(this.getImageData(0, 0, 8, 10).data).join());
      return out;
    };
    // Cells 5 to 10: across the second and third rows, from the middle of one.
    Object.assign(window.spriteProps, { src, startFrame: 5, frameCount: 6, fps: 20, loop: false });
    await new Promise((resolve) => {
      const wait = () => (seen.size >= 6 ? resolve() : setTimeout(wait, 20));
      wait();
    });
    CanvasRenderingContext2D.prototype.drawImage = draw;
    const frames = [...seen.values()];
    // The first copies may still be of the earlier animation: compare the last six.
    return frames.slice(-6).map((pixels, i) => pixels === reference(5 + i));
  }, src);
  assert.deepEqual(result, [true, true, true, true, true, true]);
});
