import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Hidden for a minute, the control panel gives its page's memory back: its page is discarded and
// loads anew, as at start, once the panel is shown again. The bubble's page is kept, so a click on
// the pet draws it at once.
test('a panel hidden for a minute loads anew when shown; the bubble hidden as long is kept', async () => {
  const app = await startApp();
  try {
    const pages = await app.pages(3);
    await pages.pet.invoke('plugin:window|show', { label: 'social' });
    for (const p of [pages.social, pages.tasks]) await p.evaluate('window.__before = true');
    await pages.pet.invoke('plugin:window|hide', { label: 'social' });
    await pages.pet.invoke('plugin:window|hide', { label: 'tasks' });
    // The engine discards no page that a debugger is attached to.
    pages.social.session.close();
    pages.tasks.session.close();
    await sleep(65000);
    await pages.pet.invoke('plugin:window|show', { label: 'social' });
    const again = await app.pages(3);
    assert.equal(await again.social.evaluate('window.__before === true'), false, 'the panel shows a new document');
    assert.equal(await again.tasks.evaluate('window.__before === true'), true, 'the bubble kept its document');
    await waitFor(async () => (await again.social.evaluate(`document.querySelector('#app')?.children.length ?? 0`)) > 0, {
      what: 'the panel drawn again',
    });
    assert.deepEqual(await again.social.invoke('plugin:window|is_visible'), { ok: true, value: true });
  } finally {
    await app.stop();
  }
});
