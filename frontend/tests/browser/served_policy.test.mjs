// The built pages in Chromium under the policy the framework serves them with: a fresh style
// nonce, the module hashes in script-src, no inline scripts or styles otherwise, no eval.
// WOBBIN_PAGES_DIST names the built folder; CHROMIUM the browser.
import assert from 'node:assert/strict';
import { createHash, randomInt } from 'node:crypto';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const dist = process.env.WOBBIN_PAGES_DIST;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

let server, browser, origin, skins;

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
  // Skin descriptions the pages may read, served under /skins/ like the built-in ones.
  skins = await mkdtemp(join(tmpdir(), 'wobbin-skins-'));
  server = createServer(async (req, res) => {
    // Like the framework's server, a path that names no file answers the page document.
    let file = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let body = await readFile(join(dist, file))
      .catch(() => (file.startsWith('/skins/') ? readFile(join(skins, file.slice('/skins/'.length))) : null))
      .catch(() => null);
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
  if (skins) await rm(skins, { recursive: true, force: true });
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
        // The store answers a key's look-up as the framework does: [value, exists].
        invoke: (cmd) => Promise.resolve(cmd === 'plugin:store|get' ? [null, false] : null),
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

test('the page brings no provider-reply bridge of its own and leaves the host\'s in place', async () => {
  const bridgeOf = async (hostFunction) => {
    const page = await browser.newPage();
    await page.addInitScript((own) => {
      window.__FRAMEWORK__ = { label: 'pet', invoke: (cmd) => Promise.resolve(cmd === 'plugin:store|get' ? [null, false] : null), registerHandler: () => 1, unregisterHandler: () => {} };
      if (own) window.dispatchWobbinProviderReply = () => ({ accepted: true, bridgeName: 'host' });
    }, hostFunction);
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector('[data-view="pet"]', { timeout: 15000 });
    const seen = await page.evaluate(() =>
      typeof window.dispatchWobbinProviderReply === 'function'
        ? window.dispatchWobbinProviderReply({ bridgePayload: { target: { providerName: 'x' } }, request: {} })?.bridgeName
        : null,
    );
    await page.close();
    return seen;
  };
  assert.equal(await bridgeOf(false), null);
  assert.equal(await bridgeOf(true), 'host');
});

// A framework stand-in for one window of a shared profile: the label, and list_skins answering
// `skinIds`; every other command answers null.
async function windowPage(context, label, skinIds, problems) {
  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push(`${label} error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`${label} console: ${m.text()}`));
  await page.addInitScript(
    ({ l, ids }) => {
      document.addEventListener('securitypolicyviolation', (e) =>
        console.error(`refused ${e.violatedDirective} ${e.blockedURI}`),
      );
      window.__FRAMEWORK__ = {
        label: l,
        invoke: (cmd) =>
          Promise.resolve(
            cmd === 'list_skins' ? ids.map((id) => ({ id, builtin: true })) : cmd === 'plugin:store|get' ? [null, false] : null,
          ),
        registerHandler: () => 1,
        unregisterHandler: () => {},
      };
    },
    { l: label, ids: skinIds },
  );
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector(`[data-view="${label}"]`, { timeout: 15000 });
  return page;
}

const readSkin = (id) => (page) =>
  page.waitForFunction(
    (path) => performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === path),
    `/skins/${id}/skin.json`,
    { timeout: 15000 },
  );

test('the skin id and the language chosen in one window reach the others', async () => {
  const description = { name: 'Fixture', format: 'sprite', size: { width: 82, height: 100 }, animations: { idle: { file: 'a.png' } } };
  await mkdir(join(skins, 'fixture-a'), { recursive: true });
  await writeFile(join(skins, 'fixture-a', 'skin.json'), '\uFEFF' + JSON.stringify(description));
  const context = await browser.newContext();
  const problems = [];
  const pet = await windowPage(context, 'pet', [], problems);
  const tasks = await windowPage(context, 'tasks', [], problems);
  // The control panel's catalogue holds only the fixture, so it makes that the current skin.
  const social = await windowPage(context, 'social', ['fixture-a'], problems);
  await readSkin('fixture-a')(social);
  assert.equal(await social.evaluate(() => localStorage.getItem('wobbin-skin')), 'fixture-a');
  await Promise.all([pet, tasks].map(readSkin('fixture-a')));

  const lang = (page) => page.evaluate(() => document.documentElement.lang);
  const before = await lang(social);
  const other = before === 'en' ? 'zh' : 'en';
  await social.evaluate((l) => localStorage.setItem('tamiro-lang', l), other);
  for (const page of [pet, tasks]) {
    await page.waitForFunction((l) => document.documentElement.lang.startsWith(l), other, { timeout: 15000 });
  }
  // The writer gets no storage event of its own.
  assert.equal(await lang(social), before);
  assert.deepEqual(problems, []);
  await context.close();
});
