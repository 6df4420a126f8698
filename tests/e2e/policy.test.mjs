import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
let pet;

before(async () => {
  app = await startApp();
  pet = await app.page('pet');
});

after(async () => {
  await app?.stop();
});

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('the served document carries its completed policy first in the head', async () => {
  const r = await pet.evaluate(`(() => {
    const first = document.head.firstElementChild;
    const styles = [...document.querySelectorAll('style[nonce]')].map(s => s.nonce);
    return { tag: first.tagName, equiv: first.httpEquiv, policy: first.content, styles,
             placeholder: document.documentElement.outerHTML.includes('__FRAMEWORK_STYLE_NONCE__') };
  })()`);
  assert.equal(r.tag, 'META');
  assert.equal(r.equiv, 'Content-Security-Policy');
  assert.equal(r.placeholder, false);
  assert.ok(r.styles.length >= 1);
  for (const n of r.styles) {
    assert.match(n, /^[0-9]+$/);
    assert.ok(r.policy.includes(`'nonce-${n}'`), r.policy);
  }
  const scriptSrc = r.policy.split(';').find((d) => d.trim().startsWith('script-src'));
  assert.match(scriptSrc, /'sha256-[A-Za-z0-9+/=]{44}'/);
});

test('foreign scripts and unnonced inline styles are refused; data: and blob: images load', async () => {
  const r = await pet.evaluate(`(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      if (e.blockedURI === 'https://example.com/x.js' || e.blockedURI === 'inline') violations.push(e.violatedDirective);
    });
    const s = document.createElement('script');
    s.src = 'https://example.com/x.js';
    const script = new Promise((res) => { s.onerror = () => res('error'); s.onload = () => res('load'); });
    document.head.appendChild(s);

    const probe = document.createElement('div');
    probe.id = 'csp-probe';
    document.body.appendChild(probe);
    const bad = document.createElement('style');
    bad.textContent = '#csp-probe { outline: 7px solid red; }';
    document.head.appendChild(bad);
    const good = document.createElement('style');
    good.nonce = document.querySelector('style[nonce]').nonce;
    good.textContent = '#csp-probe { margin-left: 3px; }';
    document.head.appendChild(good);

    const img = (src) => new Promise((res) => { const i = new Image(); i.onload = () => res('load'); i.onerror = () => res('error'); i.src = src; });
    const data = await img('data:image/png;base64,${PNG}');
    const bytes = Uint8Array.from(atob('${PNG}'), (c) => c.charCodeAt(0));
    const blob = await img(URL.createObjectURL(new Blob([bytes], { type: 'image/png' })));
    const scriptResult = await script;
    const end = Date.now() + 5000;
    while (violations.length < 2 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
    const cs = getComputedStyle(probe);
    return { script: scriptResult, data, blob, outline: cs.outlineWidth, margin: cs.marginLeft, violations: violations.sort() };
  })()`);
  assert.equal(r.script, 'error');
  assert.equal(r.outline, '0px');
  assert.equal(r.margin, '3px');
  assert.equal(r.data, 'load');
  assert.equal(r.blob, 'load');
  assert.ok(r.violations.includes('script-src-elem'), r.violations.join());
  assert.ok(r.violations.includes('style-src-elem'), r.violations.join());
});
