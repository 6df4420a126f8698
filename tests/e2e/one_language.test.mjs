// Every view of the three windows in each language and theme: no text of the other language
// shows, except the texts that come in the monitor's records (the core writes them in Chinese)
// and names (languages, tools, skins). Pictures of each view are kept with the others.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { programForFile, waitFor } from './harness.mjs';
import { picture, reloadPages } from './pages.mjs';

const run = programForFile({ before, after });

const visible = async (label) => (await run.pages.pet.invoke('plugin:window|is_visible', { label })).value;
const click = (page, selector) =>
  page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true; })()`);
const present = (page, selector) => page.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);

// Every text the page draws (text nodes and the tooltip, picture and field texts of drawn
// elements), and every text of the monitor's and the tasks' records it keeps: what came from the
// core or from this test's updates.
const DRAWN = `(() => {
  const drawn = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  // Only the control panel's document title is its window's title.
  const texts = document.querySelector('[data-view="social"]') ? [document.title] : [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    if (text !== '' && n.parentElement && drawn(n.parentElement)) texts.push(text);
  }
  for (const el of document.querySelectorAll('[title], [alt], [placeholder], [aria-label]'))
    if (drawn(el)) for (const a of ['title', 'alt', 'placeholder', 'aria-label']) if (el.getAttribute(a)) texts.push(el.getAttribute(a).trim());
  const records = [];
  const collect = (v) => {
    if (typeof v === 'string') records.push(v.trim());
    else if (v && typeof v === 'object') for (const x of Object.values(v)) collect(x);
  };
  for (const key of ['wobbin.monitor.v1', 'wobbin.tasks.v1']) {
    try { collect(JSON.parse(localStorage.getItem(key) ?? 'null')); } catch {}
  }
  return { texts, records };
})()`;

// Names that read the same in either language.
const NAMES = {
  // The other language's own name on the language switches, the Chinese skin's name, and the
  // product's two names side by side.
  en: ['中文', '中', '噜噜', 'Glimmet / 萤团'],
  zh: ['English', 'English UI', 'EN', 'AI', 'Git', 'CLI', 'Claude', 'Codex', 'Cursor', 'Glimmet / 萤团', 'CL', 'CX', 'CU', 'OC', 'AC', 'OP', 'GT',
    'Vuda zu', 'Zivudi Rivivur', 'Boba', 'Doraemon', 'EVE', 'Dude Dozezuz', 'Tiko'],
};
const CJK = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
const LATIN_WORD = /[A-Za-z]{2,}/;

const records = new Set();
function strings(value, into) {
  if (typeof value === 'string') into.add(value.trim());
  else if (value && typeof value === 'object') for (const v of Object.values(value)) strings(v, into);
}

// The texts of the page that are in the other language, once the record texts and names are
// taken out of them.
async function foreignTexts(page, lang) {
  const first = await page.evaluate(DRAWN);
  // The records may be written a moment after the page drew them.
  await new Promise((r) => setTimeout(r, 1200));
  const second = await page.evaluate(DRAWN);
  for (const r of [...first.records, ...second.records]) if (r.length > 1) records.add(r);
  const known = [...records, ...NAMES[lang]].sort((a, b) => b.length - a.length);
  const bad = [];
  for (const text of first.texts) {
    let rest = text;
    for (const k of known) if (k !== '' && rest.includes(k)) rest = rest.split(k).join(' ');
    // The version ("v1.0.0") is no word.
    const foreign = lang === 'en' ? CJK.test(rest) : LATIN_WORD.test(rest.replace(/\bv\d[\d.]*/g, ''));
    if (foreign) bad.push(text);
  }
  return [...new Set(bad)];
}

// The language, theme and setup state every page starts with, then all three pages reloaded.
const start = (lang, theme, { setup }) =>
  reloadPages(
    run.pages,
    lang,
    `localStorage.setItem('wobbin-theme', '${theme}');
     const s = JSON.parse(localStorage.getItem('wobbin-settings') ?? '{}');
     s.initialSetupCompleted = ${!setup};
     localStorage.setItem('wobbin-settings', JSON.stringify(s))`,
  );

// A desk with a task in every status, risks, a focus and five tools, in the words a core or a
// tool would send.
const TASKS = [
  ['claude-code', 'Claude Code', 'thinking', 'Refactor the payment module'],
  ['codex-cli', 'Codex CLI', 'waiting', '需要确认是否运行迁移脚本'],
  ['cursor', 'Cursor', 'error', 'Build failed in CI'],
  ['opencode', 'OpenCode', 'generating', ''],
  ['git-status', 'Git', 'running', ''],
  ['autoclaw', 'AutoClaw', 'completed', 'Release notes written'],
];
function desk(real) {
  const now = Date.now();
  return {
    ...real,
    timestamp: now,
    activeProviderCount: 1,
    providers: [
      {
        providerId: 'claude-code', providerName: 'Claude Code', activity: 'active_medium', lastActiveTs: now, linesAdded: null, filesChanged: null,
        modelName: null, taskStatus: 'thinking', taskDescription: 'Refactor the payment module', errorMessage: null, activeSessionCount: 1,
      },
    ],
    activeTasks: TASKS.map(([tool, name, status, description]) => ({
      tool, name, status, description, progress: null, filesAffected: 0, activeSessions: 1, modelName: null,
      errorMessage: status === 'error' ? 'tsc exited with 2' : null,
    })),
    riskItems: [{ level: 'high', title: 'Pipeline red', detail: 'The main branch fails its checks', source: 'cursor' }],
    focusTask: { title: 'Claude Code', detail: 'Refactor the payment module', source: 'claude-code', status: 'thinking' },
  };
}

async function showDesk() {
  const { pet, tasks } = run.pages;
  await waitFor(
    async () => {
      const real = await (await pet.listenFor('monitor-update')).next();
      strings(real, records);
      const update = desk(real);
      strings(update, records);
      await pet.invoke('plugin:event|emit', { event: 'monitor-update', payload: update });
      return waitFor(async () => (await tasks.evaluate(`document.querySelectorAll('.task-item-ordered').length`)) === 4, {
        timeout: 1500,
        what: 'the desk',
      }).then(() => true, () => false);
    },
    { timeout: 60000, what: 'the bubble with the desk' },
  );
}

async function check(page, lang, name) {
  await picture(page, name);
  assert.deepEqual(await foreignTexts(page, lang), [], `${name}: texts of the other language`);
}

for (const lang of ['en', 'zh']) {
  for (const theme of ['dark', 'light']) {
    test(`${lang}, ${theme}: every view in one language`, async () => {
      const { pet, tasks, social } = run.pages;
      const setup = theme === 'dark';
      await start(lang, theme, { setup });
      const name = (view) => `walk-${lang}-${theme}-${view}`;

      if (setup) {
        await waitFor(() => visible('social'), { what: 'the control panel shown for the setup' });
        await waitFor(() => present(social, '.setup-overlay [data-action="continue"]'), { what: 'setup step 1' });
        await check(social, lang, name('setup-1'));
        await click(social, '[data-action="continue"]');
        await waitFor(() => social.evaluate(`!!document.querySelector('.skin-card.active img')?.complete`), { what: 'setup step 2' });
        await check(social, lang, name('setup-2'));
        await click(social, '[data-action="finish"]');
        await waitFor(async () => (await visible('social')) === false, { what: 'the panel put away' });
      }

      await social.invoke('plugin:window|show', { label: 'social' });
      await waitFor(() => visible('social'), { what: 'the control panel shown' });
      await click(social, '.tab[data-tab="assets"]');
      await waitFor(() => social.evaluate(`(() => { const i = [...document.querySelectorAll('.skin-tile img')]; return i.length > 0 && i.every((x) => x.complete); })()`), {
        what: 'the gallery',
      });
      await check(social, lang, name('assets'));
      await click(social, '.tab[data-tab="settings"]');
      await waitFor(() => present(social, '[data-section="account"]'), { what: 'settings' });
      await check(social, lang, name('settings'));
      await click(social, '.tab[data-tab="about"]');
      await waitFor(() => present(social, '.update-check'), { what: 'about' });
      await click(social, '.update-check');
      await waitFor(() => present(social, '.update-not-configured'), { what: 'the update answer' });
      await check(social, lang, name('about'));
      await social.invoke('plugin:window|hide', { label: 'social' });

      if (!(await visible('tasks'))) await pet.invoke('toggle_tasks_window');
      await waitFor(() => visible('tasks'), { what: 'the bubble shown' });
      await showDesk();
      // An intervention's button run shows its state word.
      await click(tasks, 'button.action-pill:not([disabled])');
      await new Promise((r) => setTimeout(r, 300));
      await check(tasks, lang, name('tasks'));
      await pet.invoke('toggle_tasks_window');

      await pet.evaluate(`document.querySelector('.pet-app').dispatchEvent(new MouseEvent('mouseenter')); true`);
      // The tester's button, switched on, then its popover.
      await picture(pet, name('pet-hover'));
      assert.deepEqual(await foreignTexts(pet, lang), [], 'the pet under the pointer');
      if (!(await present(pet, '.dev-toggle-fab.active'))) await click(pet, '.dev-toggle-fab');
      await waitFor(() => present(pet, '.dev-toggle-fab.active'), { what: 'the tester on' });
      await click(pet, '.dev-toggle-fab.active');
      await waitFor(() => present(pet, '.dev-state-popover'), { what: 'the tester open' });
      await check(pet, lang, name('pet'));
    });
  }
}
