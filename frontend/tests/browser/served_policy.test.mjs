// The built pages in Chromium under the policy the framework serves them with: a fresh style
// nonce, the module hashes in script-src, no inline scripts or styles otherwise, no eval.
// WOBBIN_PAGES_DIST names the built folder; CHROMIUM the browser.
import assert from 'node:assert/strict';
import { createHash, randomInt } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const dist = process.env.WOBBIN_PAGES_DIST;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

let server, browser, origin;

async function scriptHashes() {
  const names = (await readdir(join(dist, 'assets'))).filter((n) => n.endsWith('.js')).sort();
  const hashes = [];
  for (const n of names) {
    const digest = createHash('sha256').update(await readFile(join(dist, 'assets', n))).digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  return hashes;
}

before(async () => {
  assert.ok(dist, 'WOBBIN_PAGES_DIST is not set');
  const hashes = (await scriptHashes()).join(' ');
  // The build writes the framework's placeholder as the style element's nonce.
  const placeholder = (await readFile(join(dist, 'index.html'), 'utf8')).match(/<style nonce="([^"]+)"/)[1];
  server = createServer(async (req, res) => {
    // Like the framework's server, a path that names no file answers the page document.
    let file = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let body = await readFile(join(dist, file)).catch(() => null);
    if (body === null) {
      file = '/index.html';
      body = await readFile(join(dist, file));
    }
    const headers = { 'content-type': types[extname(file)] ?? 'application/octet-stream' };
    if (file === '/index.html') {
      const nonce = String(randomInt(2 ** 47));
      body = body.toString('utf8').replaceAll(placeholder, nonce);
      headers['content-security-policy'] =
        `default-src 'self'; script-src 'self' ${hashes}; style-src 'self' 'unsafe-inline' 'nonce-${nonce}'; ` +
        `img-src 'self' data: blob:; connect-src 'self';`;
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

for (const label of ['pet', 'tasks', 'social']) {
  test(`the "${label}" window mounts its view with nothing refused`, async () => {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`error: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    await page.addInitScript((l) => {
      document.addEventListener('securitypolicyviolation', (e) =>
        console.error(`refused ${e.violatedDirective} ${e.blockedURI}`),
      );
      window.__FRAMEWORK__ = {
        label: l,
        invoke: () => Promise.resolve(null),
        registerHandler: () => 1,
        unregisterHandler: () => {},
      };
    }, label);
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector(`[data-view="${label}"]`, { timeout: 15000 });
    // The document's own style element carries the nonce, so its rule applies.
    const rules = await page.evaluate(() => document.querySelector('head > style')?.sheet?.cssRules.length ?? 0);
    assert.equal(rules, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a style attribute from markup is refused, one set by script applies', async () => {
  const page = await browser.newPage();
  await page.goto(`${origin}/index.html`);
  // Parsed style attributes are refused; styles set through the style object still apply.
  const widths = await page.evaluate(() => {
    const box = document.createElement('div');
    document.body.append(box);
    box.insertAdjacentHTML('beforeend', '<div style="display: block; width: 37px"></div>');
    const parsed = getComputedStyle(box.lastElementChild).width;
    box.lastElementChild.style.width = '41px';
    return [parsed, getComputedStyle(box.lastElementChild).width];
  });
  assert.notEqual(widths[0], '37px');
  assert.equal(widths[1], '41px');
  await page.close();
});
