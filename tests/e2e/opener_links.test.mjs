import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './harness.mjs';

// A stand-in for the system's handler: it writes down each address it is given.
let app;
let pet;
let record;

before(async () => {
  const bin = path.join(process.env.TMPDIR ?? '/tmp', `opener-bin-${process.pid}`);
  mkdirSync(bin, { recursive: true });
  record = path.join(bin, 'opened');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  app = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
  pet = await app.page('pet');
});

after(async () => {
  await app?.stop();
});

const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);

test('link clicks that leave the page go to the system handler; the others stay', async () => {
  const cases = [
    { name: 'target _blank', href: 'https://example.invalid/blank', target: '_blank', opens: true },
    { name: 'plain click on a link that leaves', href: 'https://example.invalid/plain', opens: true },
    { name: 'plain click on a link within the page', href: '#section', opens: false },
    { name: 'Ctrl', href: 'http://example.invalid/ctrl', ctrlKey: true, opens: true },
    { name: 'Shift on a mail link', href: 'mailto:shift@example.invalid', shiftKey: true, opens: true },
    { name: 'tel with target _blank', href: 'tel:+4930123', target: '_blank', opens: true },
    { name: 'inside the link', href: 'https://example.invalid/inner', target: '_blank', inner: true, opens: true },
    { name: 'Alt', href: 'https://example.invalid/alt', target: '_blank', altKey: true, opens: false },
    { name: 'Meta', href: 'https://example.invalid/meta', target: '_blank', metaKey: true, opens: false },
    { name: 'middle button', href: 'https://example.invalid/middle', target: '_blank', button: 1, opens: false },
    { name: 'handled by the page', href: 'https://example.invalid/handled', target: '_blank', handled: true, opens: false },
    { name: 'file scheme', href: 'file:///etc/passwd', target: '_blank', opens: false },
  ];
  const before = await pet.evaluate('location.href');
  for (const c of cases) {
    await pet.evaluate(`(() => {
      const c = ${JSON.stringify(c)};
      const a = document.createElement('a');
      a.href = c.href;
      if (c.target) a.target = c.target;
      a.textContent = 'link';
      const span = document.createElement('span');
      a.appendChild(span);
      if (c.handled) a.addEventListener('click', (e) => e.preventDefault());
      // Registered after the framework's handler, so it runs last and only keeps the page here.
      const keep = (e) => e.preventDefault();
      window.addEventListener('click', keep);
      document.body.appendChild(a);
      (c.inner ? span : a).dispatchEvent(new MouseEvent('click', {
        bubbles: true, cancelable: true, composed: true, button: c.button ?? 0,
        ctrlKey: !!c.ctrlKey, shiftKey: !!c.shiftKey, altKey: !!c.altKey, metaKey: !!c.metaKey,
      }));
      window.removeEventListener('click', keep);
      a.remove();
    })()`);
  }
  const expected = cases.filter((c) => c.opens).map((c) => c.href);
  await waitFor(() => opened().length >= expected.length, { what: 'the handler to be started for each link' });
  // A refused one would have arrived by the time a later call is answered.
  await pet.invoke('plugin:opener|open_url', { url: 'https://example.invalid/last' });
  await waitFor(() => opened().includes('https://example.invalid/last'), { what: 'the last address' });
  assert.deepEqual(opened().filter((u) => !u.endsWith('/last')).sort(), expected.sort());
  assert.equal(await pet.evaluate('location.href'), before);
});

test('the opener takes what its scope allows and refuses the rest', async () => {
  for (const url of ['https://example.invalid/s', 'http://example.invalid/s', 'mailto:a@example.invalid', 'tel:+4930']) {
    assert.deepEqual(await pet.invoke('plugin:opener|open_url', { url }), { ok: true, value: null }, url);
  }
  for (const url of ['file:///etc/passwd', 'glimmet://auth?x=1', 'javascript:alert(1)']) {
    assert.deepEqual(await pet.invoke('plugin:opener|open_url', { url }), {
      ok: false,
      error: `not allowed to open url ${url}`,
    });
  }
  await waitFor(() => opened().includes('tel:+4930'), { what: 'the tel: address' });
  assert.ok(!opened().some((u) => u.startsWith('file:') || u.startsWith('glimmet:')));
});
