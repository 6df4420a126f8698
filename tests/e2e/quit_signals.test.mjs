// A logout (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) ends the program as Quit
// does: settings changed through the pages a moment before are there at the next start, and
// the store files are written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './harness.mjs';

const click = async (page, selector) => {
  const done = await waitFor(
    () => page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`),
    { what: selector },
  );
  assert.equal(done, true);
};

// Every kind of setting the pages keep, changed as a user changes them.
async function changeEverySetting(pages) {
  const social = pages.social;
  await waitFor(() => social.evaluate(`!!document.querySelector('.setup-overlay')`), { what: 'first-run setup' });
  await click(social, '.setup-overlay [data-control="language"] [data-value="en"]');
  await click(social, '.setup-overlay [data-action="continue"]');
  await click(social, '.setup-overlay [data-control="mode"] [data-value="focus"]');
  await click(social, '.setup-overlay [data-control="theme"] [data-value="light"]');
  await click(social, '.setup-overlay [data-skin="eve"]');
  await click(social, '.setup-overlay [data-action="finish"]');
  await social.invoke('plugin:window|show', { label: 'social' });
  await click(social, '.tab[data-tab="settings"]');
  await click(social, '[data-source="git"] [role="switch"]');
  await click(social, '[data-control="fullscreen"] [role="switch"]');
  await social.evaluate(`(() => { const i = document.querySelector('[data-field="nickname"]');
    i.value = 'Quitter'; i.dispatchEvent(new Event('input')); })()`);
}

const EXPECTED_SETTINGS = {
  nickname: 'Quitter',
  showOverFullscreen: false,
  monitorPrivacy: { ai: true, git: false, process: false },
  preferredLang: 'en',
  initialSetupCompleted: true,
  workspaceMode: 'focus',
};

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} right after the changes: a restart finds every setting and the store file`, async () => {
    const first = await startApp();
    let second;
    try {
      const pages = await first.pages(3);
      const opened = await pages.pet.invoke('plugin:store|load', { path: 'e2e-quit.json', options: { autoSave: false } });
      assert.equal(opened.ok, true, opened.error);
      await changeEverySetting(pages);
      await pages.pet.invoke('plugin:store|set', { rid: opened.value, key: 'signal', value: signal });
      process.kill(first.programPid(), signal);
      const ended = await Promise.race([first.exit, new Promise((r) => setTimeout(() => r('still running'), 60000))]);
      assert.deepEqual(ended, { code: 0, signal: null }, first.stderr);
      assert.match(first.stderr, new RegExp(`framework: ${signal}: quitting\\n`));
      const dataDir = path.join(first.dirs.data, 'com.wobbin.app');
      assert.deepEqual(JSON.parse(readFileSync(path.join(dataDir, 'e2e-quit.json'), 'utf8')), { signal });
      await first.stop({ keepDirs: true });

      second = await startApp({ dirs: first.dirs });
      const social = (await second.pages(3)).social;
      const stored = await social.evaluate(`({
        settings: JSON.parse(localStorage.getItem('wobbin-settings')),
        lang: localStorage.getItem('wobbin-lang'),
        theme: localStorage.getItem('wobbin-theme'),
        skin: localStorage.getItem('wobbin-skin'),
        tab: localStorage.getItem('wobbin-active-tab'),
      })`);
      const { socialEnabled, ...settings } = stored.settings;
      assert.deepEqual(settings, EXPECTED_SETTINGS);
      assert.deepEqual([stored.lang, stored.theme, stored.skin, stored.tab], ['en', 'light', 'eve', 'settings']);
      // And the panel shows them: no setup again, the settings view with the choices marked.
      const shown = await waitFor(
        () =>
          social.evaluate(`(() => {
            const active = (c) => document.querySelector('[data-panel="settings"] [data-control="' + c + '"] .active')?.dataset.value;
            return document.querySelector('[data-panel="settings"]') && {
              setup: !!document.querySelector('.setup-overlay'),
              language: active('language'), theme: active('theme'), mode: active('mode'),
              nickname: document.querySelector('[data-field="nickname"]').value,
            };
          })()`),
        { what: 'the settings view' },
      );
      assert.deepEqual(shown, { setup: false, language: 'en', theme: 'light', mode: 'focus', nickname: 'Quitter' });
    } finally {
      if (second) await second.stop();
      else await first.stop();
    }
  });
}
