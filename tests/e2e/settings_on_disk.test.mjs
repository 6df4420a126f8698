// Settings and the store file as the disk sees them: a setting changed a moment before the
// program is killed is there at the next start, and a store file that is a link is said once and
// reported by the pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { privateDirs, startApp, waitFor } from './harness.mjs';

// The page's settings store, called as the views do.
const settings = (body) => `(() => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const s = pinia._s.get('settings');
  return JSON.parse(JSON.stringify((${body})(s) ?? null));
})()`;

const ready = (page) =>
  waitFor(async () => page.evaluate(`!!document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia._s.get('settings')`).catch(() => false), {
    what: 'the settings store',
  });

test('a setting changed a moment before a kill -9 is there at the next start', async () => {
  const dirs = privateDirs();
  let app = await startApp({ dirs });
  try {
    const { social } = await app.pages(3);
    await ready(social);
    const before = await social.evaluate(settings(`(s) => ({ mode: s.workspaceMode, theme: s.theme })`));
    assert.deepEqual(before, { mode: 'developer', theme: 'dark' });
    await social.evaluate(settings(`(s) => { s.applyWorkspaceMode('quiet'); s.theme = 'light'; }`));
    await new Promise((r) => setTimeout(r, 500));
    process.kill(-app.child.pid, 'SIGKILL');
    await app.exit;
    await app.stop({ keepDirs: true });

    app = await startApp({ dirs });
    const pages = await app.pages(3);
    for (const label of ['pet', 'social', 'tasks']) {
      await ready(pages[label]);
      const after = await pages[label].evaluate(settings(`(s) => ({ mode: s.workspaceMode, theme: s.theme, ai: s.monitorPrivacy.ai })`));
      assert.deepEqual(after, { mode: 'quiet', theme: 'light', ai: false }, label);
    }
  } finally {
    await app.stop();
  }
});

test('a store file that is a link is said once on standard error and reported by the pages', async () => {
  const dirs = privateDirs();
  const data = path.join(dirs.data, 'com.wobbin.app');
  mkdirSync(data, { recursive: true });
  const kept = path.join(dirs.home, 'dotfiles', 'wobbin-store.json');
  mkdirSync(path.dirname(kept));
  writeFileSync(kept, '{}');
  symlinkSync(kept, path.join(data, 'wobbin-store.json'));
  const app = await startApp({ dirs });
  try {
    await app.pages(3);
    const link = path.join(data, 'wobbin-store.json');
    const said = `store: ${link} is a link, not a file; that store is left unused and not saved`;
    await waitFor(() => app.stderr.includes(said), { what: 'the line about the link' });
    await waitFor(() => app.stderr.includes('opening the store file wobbin-store.json failed: '), {
      what: "the pages' report",
    });
    // Every page tried, and asked again as it wrote: the core said it once.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(app.stderr.split(said).length - 1, 1, app.stderr.slice(-3000));
    assert.equal(readFileSync(kept, 'utf8'), '{}');
  } finally {
    await app.stop();
  }
});
