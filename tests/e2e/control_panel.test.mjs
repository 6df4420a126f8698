// The control panel in the real program, built without a sign-in service: it opens by itself on
// the first-run setup, the setup hands over to the pet, the settings take effect, and the
// auto-start switch writes and removes the log-on entry.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { programForFile, waitFor } from './harness.mjs';

// A build without a sign-in service: the panel needs no account.
const run = programForFile({ before, after });

const click = (page, selector) =>
  page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`);
const visible = async (label) => (await run.pages.pet.invoke('plugin:window|is_visible', { label })).value;

test('the first start opens the panel on the setup, which marks the character in use', async () => {
  const social = run.pages.social;
  await waitFor(async () => (await social.evaluate(`!!document.querySelector('.setup-overlay')`)) === true, { what: 'setup' });
  await waitFor(async () => (await visible('social')) === true && (await visible('pet')) === true, { what: 'both windows' });
  assert.equal(await click(social, '[data-action="continue"]'), true);
  const inUse = await waitFor(
    () => social.evaluate(`(() => { const c = document.querySelector('.skin-card.active'); return c && { skin: c.dataset.skin, chip: c.querySelector('.chip')?.textContent }; })()`),
    { what: 'a skin card in use' },
  );
  assert.equal(inUse.skin, 'lulu-capybara-2');
  assert.ok(['当前使用', 'In Use'].includes(inUse.chip), inUse.chip);
});

test('finishing the first-run setup shows the pet and puts the panel away', async () => {
  const social = run.pages.social;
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

test('the settings change without an account; the account card says why there is none', async () => {
  const social = run.pages.social;
  await social.invoke('plugin:window|show', { label: 'social' });
  assert.equal(await click(social, '.tab[data-tab="settings"]'), true);
  const gitOn = `document.querySelector('[data-source="git"] [role="switch"]')?.getAttribute('aria-checked')`;
  await waitFor(async () => (await social.evaluate(gitOn)) === 'true', { what: 'privacy switches' });
  assert.equal(await click(social, '[data-source="git"] [role="switch"]'), true);
  await waitFor(async () => (await social.evaluate(gitOn)) === 'false', { what: 'git off' });
  const stored = JSON.parse(await social.evaluate(`localStorage.getItem('wobbin-settings')`));
  assert.equal(stored.monitorPrivacy.git, false);

  const account = await social.evaluate(`(() => { const s = document.querySelector('[data-section="account"]');
    return { notice: s.querySelector('[data-part="not-configured"]')?.textContent ?? null, signOut: !!s.querySelector('[data-action="sign-out"]') }; })()`);
  assert.equal(account.signOut, false);
  assert.match(account.notice, /这个版本不提供登录|Signing in is not offered in this version/);
  assert.equal(await visible('pet'), true);
});
