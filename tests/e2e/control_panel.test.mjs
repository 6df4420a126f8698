// The control panel in the real program: the first-run setup hands over to the pet, and the
// settings view's auto-start switch writes and removes the log-on entry.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { signInStored } from './auth_session.mjs';
import { programForFile, waitFor } from './harness.mjs';

// The panel is behind the sign-in gate: once the program runs, its page starts signed in.
const run = programForFile({ before: (start) => before(async () => { await start(); await signedIn(); }), after });

async function signedIn() {
  await signInStored(run.pages.social);
  await waitFor(async () => (await run.pages.social.evaluate(`document.querySelector('.session-card strong')?.textContent`)) === 'tester@example.com', {
    what: 'signed-in panel',
  });
}

const click = (page, selector) =>
  page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`);
const visible = async (label) => (await run.pages.pet.invoke('plugin:window|is_visible', { label })).value;

test('finishing the first-run setup shows the pet and puts the panel away', async () => {
  const social = run.pages.social;
  await waitFor(async () => (await social.evaluate(`!!document.querySelector('.setup-overlay')`)) === true, { what: 'setup' });
  assert.equal(await click(social, '[data-action="continue"]'), true);
  await waitFor(() => click(social, '[data-action="finish"]'), { what: 'finish button' });
  await waitFor(async () => (await visible('pet')) === true && (await visible('social')) === false, { what: 'hand-over' });
  const stored = JSON.parse(await social.evaluate(`localStorage.getItem('wobbin-settings')`));
  assert.equal(stored.initialSetupCompleted, true);
  assert.equal(await social.evaluate(`!!document.querySelector('.setup-overlay')`), false);
});

test('the auto-start switch writes the log-on entry and takes it away', async () => {
  const social = run.pages.social;
  const entry = path.join(run.app.dirs.config, 'autostart', 'com.wobbin.app.desktop');
  const switchOn = `document.querySelector('[data-control="autostart"] [role="switch"]')?.getAttribute('aria-checked')`;
  assert.equal(await click(social, '.tab[data-tab="settings"]'), true);
  await waitFor(async () => (await social.evaluate(switchOn)) === 'false', { what: 'settings view' });

  assert.equal(await click(social, '[data-control="autostart"] [role="switch"]'), true);
  await waitFor(async () => (await social.evaluate(switchOn)) === 'true', { what: 'switch on' });
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]\n/);
  assert.ok(text.includes(`Exec="${process.env.WOBBIN_BINARY}"\n`), text);
  assert.deepEqual(await social.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });

  assert.equal(await click(social, '[data-control="autostart"] [role="switch"]'), true);
  await waitFor(async () => (await social.evaluate(switchOn)) === 'false', { what: 'switch off' });
  assert.equal(existsSync(entry), false);
});
