// Sign-in in the real program built without a sign-in service: no window has a gate, the pages
// may connect to no such service, and a callback link of the launch changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { programForFile, waitFor } from './harness.mjs';

const LINK = 'glimmet://auth/callback#access_token=a&refresh_token=r';
const run = programForFile({ before, after }, { args: [LINK] });

test('no window is gated; the control panel opens on the first-run setup', async () => {
  const { social, pet, tasks } = run.pages;
  await waitFor(async () => (await social.evaluate(`!!document.querySelector('.setup-overlay')`)) === true, { what: 'the setup' });
  for (const page of [social, pet, tasks]) assert.equal(await page.evaluate(`!!document.querySelector('[data-layer=auth]')`), false);
  assert.deepEqual(await pet.invoke('plugin:window|is_visible', { label: 'social' }), { ok: true, value: true });
});

test('the served policy of a build without deployment values names no host', async () => {
  const policy = await run.pages.social.evaluate(`document.head.firstElementChild.content`);
  const connect = policy.split(';').find((d) => d.trim().startsWith('connect-src'));
  assert.equal(connect.trim(), "connect-src 'self' ipc: http://ipc.localhost");
});

test('a callback link of the launch leaves the panel as it was', async () => {
  const { social } = run.pages;
  assert.deepEqual(await social.invoke('plugin:deep-link|get_current'), { ok: true, value: [LINK] });
  assert.equal(await social.evaluate(`!!document.querySelector('.setup-overlay') && !document.querySelector('[data-layer=auth]')`), true);
  assert.ok(['本地会话', 'Local session'].includes(await social.evaluate(`document.querySelector('.session-card strong').textContent`)));
});
