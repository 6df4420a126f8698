// A desktop without a tray host (a bare X server here): the program says so once on standard
// error, and the control panel, which a right click on the pet opens, offers Hide/Show of the
// pet and Quit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';
import { picture, reloadPages } from './pages.mjs';

const LINE = 'tray: no tray host was found; Show/Hide and Quit are in the control panel\'s settings';

const click = (page, selector) =>
  waitFor(() => page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`), {
    what: selector,
  });

test('without a tray host the control panel hides and shows the pet and quits; the program says so once', async () => {
  const app = await startApp({ env: { LANG: 'en_US.UTF-8' } });
  try {
    const pages = await app.pages(3);
    const { pet, social } = pages;
    for (const lang of ['zh', 'en']) {
      await reloadPages(pages, lang, `localStorage.setItem('wobbin-settings', JSON.stringify({ initialSetupCompleted: true }))`);
      await social.invoke('plugin:window|show', { label: 'social' });
      await click(social, '.tab[data-tab="settings"]');
      await waitFor(() => social.evaluate(`!!document.querySelector('[data-section="no-tray"] [data-action="quit"]')`), {
        what: `${lang}: the no-tray section`,
      });
      await picture(social, `no-tray-settings-${lang}`);
    }
    const petShown = async () => (await pet.invoke('plugin:window|is_visible', { label: 'pet' })).value;
    await waitFor(petShown, { what: 'the pet shown' });
    await click(social, '[data-section="no-tray"] [data-action="toggle-pet"]');
    await waitFor(async () => (await petShown()) === false, { what: 'the pet hidden from the panel' });
    await click(social, '[data-section="no-tray"] [data-action="toggle-pet"]');
    await waitFor(petShown, { what: 'the pet shown from the panel' });
    // Four loads of the panel asked; the line came once.
    assert.equal(app.stderr.split(LINE).length - 1, 1, app.stderr);

    // The click comes after the answer: a quit that beat it would close the page's connection first.
    await social.evaluate(`(() => { const b = document.querySelector('[data-section="no-tray"] [data-action="quit"]'); setTimeout(() => b.click(), 0); return true; })()`);
    const ended = await Promise.race([app.exit, new Promise((r) => setTimeout(() => r(null), 15000))]);
    assert.deepEqual(ended, { code: 0, signal: null });
  } finally {
    await app.stop();
  }
});
