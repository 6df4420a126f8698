// The carried font in Chromium on a machine that has no font for Chinese: the pages' Chinese
// texts draw with the font the build cut, loaded from the pages' own origin under a policy that
// allows fonts from there only. WOBBIN_PAGES_DIST names the built folder; CHROMIUM the browser.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const dist = process.env.WOBBIN_PAGES_DIST;
const NO_CJK_FONTS = fileURLToPath(new URL('../../../tests/e2e/no_cjk_fonts.conf', import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.otf': 'font/otf' };

let server, browser, origin;

before(async () => {
  assert.ok(dist, 'WOBBIN_PAGES_DIST is not set');
  server = createServer(async (req, res) => {
    const file = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const body = await readFile(join(dist, file)).catch(() => null);
    if (body === null) return void res.writeHead(404).end();
    // The served policy's own rule for fonts: default-src 'self'.
    res
      .writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'content-security-policy': "default-src 'self'; style-src 'self' 'unsafe-inline'" })
      .end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
    env: { ...process.env, FONTCONFIG_FILE: NO_CJK_FONTS },
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function panelPage(lang = 'zh') {
  const page = await browser.newPage();
  await page.addInitScript((lang) => {
    localStorage.setItem('wobbin-lang', lang);
    window.__FRAMEWORK__ = { label: 'social', invoke: (cmd) => Promise.resolve(cmd === 'plugin:store|get' ? [null, false] : null), registerHandler: () => 1, unregisterHandler: () => {} };
  }, lang);
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('[data-view="social"] .brand-name', { timeout: 15000 });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

// The fonts Chromium drew an element's text with, by family.
async function drawnWith(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts;
}

test('a Chinese text of the dictionary draws with the carried font, not as boxes', async () => {
  const page = await panelPage();
  assert.equal(await page.textContent('.brand-name'), '萤团');
  assert.deepEqual(
    (await drawnWith(page, '.brand-name')).map((f) => ({ family: f.familyName, custom: f.isCustomFont, glyphs: f.glyphCount })),
    [{ family: 'Noto Sans CJK SC', custom: true, glyphs: 2 }],
  );

  // Drawn widths of the same text: full-width glyphs of the carried font, and what the engine
  // draws without it.
  const widths = await page.evaluate(() => {
    const measure = (family) => {
      const span = document.createElement('span');
      span.textContent = '像素角色库';
      span.style.font = `20px ${family}`;
      document.body.append(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    };
    return { carried: measure('"Wobbin Sans"'), without: measure('sans-serif') };
  });
  assert.equal(widths.carried, 100);
  assert.notEqual(widths.without, 100);
  await page.close();
});

test('both faces come from the pages\u2019 origin: regular text and bold headings', async () => {
  const page = await panelPage();
  const loaded = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => e.name)
      .filter((n) => n.includes('/fonts/')),
  );
  assert.deepEqual(loaded.sort(), [`${origin}/fonts/wobbin-sans-bold.otf`, `${origin}/fonts/wobbin-sans-regular.otf`]);
  const faces = await page.evaluate(() => [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`).sort());
  // The emoji face loads only where the pet's effects draw.
  assert.deepEqual(faces, ['Wobbin Emoji normal unloaded', 'Wobbin Sans 1 549 loaded', 'Wobbin Sans 550 1000 loaded']);
  await page.close();
});

test('controls draw in the same font as the rest of the page', async () => {
  const page = await panelPage();
  const families = await page.evaluate(() =>
    ['body', '.lang-switch', '.tab', '.hub-ready'].map((s) => getComputedStyle(document.querySelector(s)).fontFamily),
  );
  assert.equal(new Set(families).size, 1, families.join(' | '));
  assert.ok(families[0].startsWith('"Wobbin Sans"'), families[0]);
  const input = await page.evaluate(() => {
    const el = document.createElement('input');
    document.body.append(el);
    return getComputedStyle(el).fontFamily;
  });
  assert.equal(input, families[0]);
  await page.close();
});

test('English sets its apostrophes and quotes narrow, Chinese keeps them full width', async () => {
  // Drawn width of a text in the page's own font, inside a button as well as in plain text.
  const widths = (page) =>
    page.evaluate(() =>
      ['span', 'button'].map((tag) => {
        const measure = (text) => {
          const el = document.createElement(tag);
          el.textContent = text;
          el.style.font = 'inherit';
          el.style.fontSize = '20px';
          el.style.padding = '0';
          el.style.border = '0';
          document.body.append(el);
          const width = el.getBoundingClientRect().width;
          el.remove();
          return width;
        };
        return { curly: measure('Glimmet\u2019s'), straight: measure("Glimmet's"), quotes: measure('\u201c\u201d') };
      }),
    );
  const en = await panelPage('en');
  for (const w of await widths(en)) {
    assert.ok(Math.abs(w.curly - w.straight) < 2, `"Glimmet\u2019s" ${w.curly} px against ${w.straight} px`);
    assert.ok(w.quotes < 20, `two quotes ${w.quotes} px`);
  }
  await en.close();
  const zh = await panelPage('zh');
  for (const w of await widths(zh)) assert.equal(w.quotes, 40);
  await zh.close();
});
