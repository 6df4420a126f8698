// Sign-in in the real program: the control panel is covered by the sign-in gate while nobody is
// signed in, the other windows are not, a callback link of the launch is taken, and a stored
// session is restored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { signInStored } from './auth_session.mjs';
import { programForFile, waitFor } from './harness.mjs';

const LINK = 'glimmet://auth/callback#access_token=only-one-token';
const run = programForFile({ before, after }, { args: [LINK] });

const gateText = (page, part) =>
  page.evaluate(`document.querySelector('[data-layer=auth] [data-part=${part}]')?.textContent.trim() ?? null`);

test('the control panel shows the sign-in form; the pet and the bubble have no gate', async () => {
  const { social, pet, tasks } = run.pages;
  await waitFor(async () => (await social.evaluate(`!!document.querySelector('[data-layer=auth] form')`)) === true, {
    what: 'the sign-in form',
  });
  assert.equal(await social.evaluate(`document.querySelector('[data-layer=auth] h1').textContent`), '登录后开始使用');
  for (const page of [pet, tasks]) assert.equal(await page.evaluate(`!!document.querySelector('[data-layer=auth]')`), false);
});

test('a callback link of the launch without both tokens is refused in the control panel', async () => {
  const { social } = run.pages;
  assert.deepEqual(await social.invoke('plugin:deep-link|get_current'), { ok: true, value: [LINK] });
  await waitFor(async () => (await gateText(social, 'alert')) === '登录回调缺少会话令牌。', { what: 'the refusal' });
});

test('a stored session is restored when the page loads: the gate goes away', async () => {
  const { social } = run.pages;
  await signInStored(social, 'tester@example.com');
  await waitFor(async () => (await social.evaluate(`document.querySelector('.session-card strong')?.textContent`)) === 'tester@example.com', {
    what: 'the signed-in panel',
  });
  assert.equal(await social.evaluate(`!!document.querySelector('[data-layer=auth]')`), false);
});
