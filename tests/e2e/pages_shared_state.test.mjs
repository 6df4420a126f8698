// The pages' own shared state in the real program: the three windows share one local storage,
// and the interface language and the skin id written in one window reach the others through
// storage events.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { programForFile, waitFor } from './harness.mjs';

const run = programForFile({ before, after });

const js = (value) => JSON.stringify(value);

// The paths a page requests from now on (resource timing leaves out the program's scheme).
async function watchRequests(page) {
  const paths = [];
  page.session.listeners.add((msg) => {
    if (msg.method === 'Network.requestWillBeSent') paths.push(new URL(msg.params.request.url).pathname);
  });
  await page.session.send('Network.enable');
  return paths;
}

test('a language chosen in one window switches the others, not the writer', async () => {
  const lang = (p) => p.evaluate('document.documentElement.lang');
  const was = await lang(run.pages.social);
  for (const label of ['pet', 'tasks']) assert.equal(await lang(run.pages[label]), was, label);
  const other = was === 'en' ? 'zh' : 'en';
  // What the language switch writes: both keys; either one moves the other pages.
  await run.pages.social.evaluate(`localStorage.setItem('tamiro-lang', ${js(other)})`);
  for (const label of ['pet', 'tasks']) {
    await waitFor(async () => (await lang(run.pages[label])).startsWith(other), { what: `${label} in ${other}` });
  }
  assert.equal(await lang(run.pages.social), was);
});

test('a skin id the catalogue does not hold is replaced, and the other windows follow', async () => {
  const first = 'new-idle-preview';
  const seen = { pet: await watchRequests(run.pages.pet), tasks: await watchRequests(run.pages.tasks) };

  // The control panel starts again with a skin that no longer exists: its catalogue, read from
  // the program's origin, puts the first built-in skin in its place and stores it.
  await run.pages.social.evaluate(`localStorage.setItem('wobbin-skin', 'no-such-skin')`);
  await run.pages.social.evaluate('location.reload()').catch(() => {});
  await waitFor(
    async () => (await run.pages.social.evaluate(`localStorage.getItem('wobbin-skin')`)) === first,
    { what: 'the replaced skin id' },
  );
  assert.equal(await run.pages.social.evaluate(`localStorage.getItem('tamiro-skin')`), first);

  // The others followed both writes through storage events and read each description.
  for (const label of ['pet', 'tasks']) {
    await waitFor(() => seen[label].includes(`/skins/${first}/skin.json`), { what: `${label} follows` });
    assert.ok(seen[label].includes('/skins/no-such-skin/skin.json'), label);
  }
});

test('a close request on the bubble or the control panel only hides it, with its page kept', async () => {
  const pet = run.pages.pet;
  for (const label of ['tasks', 'social']) {
    const page = run.pages[label];
    await page.evaluate('window.__kept = 1');
    assert.deepEqual(await pet.invoke('plugin:window|show', { label }), { ok: true, value: null });
    assert.deepEqual(await pet.invoke('plugin:window|close', { label }), { ok: true, value: null });
    await waitFor(async () => (await pet.invoke('plugin:window|is_visible', { label })).value === false, {
      what: `${label} hidden`,
    });
    assert.deepEqual(await pet.invoke('plugin:window|get_all_windows'), { ok: true, value: ['pet', 'social', 'tasks'] });
    assert.equal(await page.evaluate('window.__kept'), 1, label);
  }
});
