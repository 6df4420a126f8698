// The pages' own shared state in the real program: the three windows share one local storage,
// and the interface language and the skin id written in one window reach the others through
// storage events.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

let app;
let pages;

before(async () => {
  app = await startApp();
  pages = await app.pages(3);
});

after(async () => {
  await app?.stop();
});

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
  const before = await lang(pages.social);
  for (const label of ['pet', 'tasks']) assert.equal(await lang(pages[label]), before, label);
  const other = before === 'en' ? 'zh' : 'en';
  // What the language switch writes: both keys; either one moves the other pages.
  await pages.social.evaluate(`localStorage.setItem('tamiro-lang', ${js(other)})`);
  for (const label of ['pet', 'tasks']) {
    await waitFor(async () => (await lang(pages[label])).startsWith(other), { what: `${label} in ${other}` });
  }
  assert.equal(await lang(pages.social), before);
});

test('a skin id the catalogue does not hold is replaced, and the other windows follow', async () => {
  const first = 'new-idle-preview';
  const seen = { pet: await watchRequests(pages.pet), tasks: await watchRequests(pages.tasks) };

  // The control panel starts again with a skin that no longer exists: its catalogue, read from
  // the program's origin, puts the first built-in skin in its place and stores it.
  await pages.social.evaluate(`localStorage.setItem('wobbin-skin', 'no-such-skin')`);
  await pages.social.evaluate('location.reload()').catch(() => {});
  await waitFor(
    async () => (await pages.social.evaluate(`localStorage.getItem('wobbin-skin')`)) === first,
    { what: 'the replaced skin id' },
  );
  assert.equal(await pages.social.evaluate(`localStorage.getItem('tamiro-skin')`), first);

  // The others followed both writes through storage events and read each description.
  for (const label of ['pet', 'tasks']) {
    await waitFor(() => seen[label].includes(`/skins/${first}/skin.json`), { what: `${label} follows` });
    assert.ok(seen[label].includes('/skins/no-such-skin/skin.json'), label);
  }
});
