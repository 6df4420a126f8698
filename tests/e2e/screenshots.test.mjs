// Pictures of the three windows in both languages, kept in the build folder (WOBBIN_ARTEFACT_DIR),
// with the checks a look at them makes: the Chinese texts draw with the carried font, no
// element's own text runs out of its box, and the bubble shows one to three tasks unscrolled.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { programForFile, waitFor } from './harness.mjs';
import { picture, reloadPages } from './pages.mjs';

const run = programForFile({ before, after });

// Elements whose own text lies outside their box (by more than a rounding), or past the
// window's right edge. Texts cut with an ellipsis on purpose are left out.
const OVERFLOWS = `(() => {
  const bad = [];
  for (const el of document.querySelectorAll('body *')) {
    const own = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (own.length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.textOverflow === 'ellipsis') continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    for (const node of own) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const t = range.getBoundingClientRect();
      const out = t.left < box.left - 2 || t.right > box.right + 2 || t.top < box.top - 2 || t.bottom > box.bottom + 2 || t.right > innerWidth + 1;
      if (out) bad.push(el.className + ': ' + node.textContent.trim().slice(0, 40));
    }
  }
  return bad;
})()`;

// How many lines the text of the element `selector` takes (0 when there is no such element).
const linesOf = (page, selector) =>
  page.evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return 0;
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  })()`);

// The fonts an element's text was drawn with.
async function fontsOf(page, selector) {
  const { root } = await page.session.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await page.session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  await page.session.send('CSS.enable');
  const { fonts } = await page.session.send('CSS.getPlatformFontsForNode', { nodeId });
  return fonts.map((f) => f.familyName);
}

const useLanguage = (lang) => reloadPages(run.pages, lang);

// Monitor updates with one to three tasks, each tool's line in the core's own words.
const TOOLS = [
  ['claude-code', 'Claude Code', 'thinking', '/home/jo/shop'],
  ['codex-cli', 'Codex CLI', 'waiting', 'Needs approval to run the migration script on staging'],
  ['cursor', 'Cursor', 'error', '这一步卡住了，需要先排障'],
];
function update(real, count) {
  const tools = TOOLS.slice(0, count);
  const error = (status) => (status === 'error' ? 'tsc exited with 2' : null);
  return {
    ...real,
    timestamp: Date.now(),
    activeProviderCount: count,
    providers: tools.map(([providerId, providerName, taskStatus, taskDescription]) => ({
      providerId, providerName, activity: 'active_medium', lastActiveTs: Date.now(), linesAdded: null, filesChanged: null,
      modelName: null, taskStatus, taskDescription, errorMessage: error(taskStatus), activeSessionCount: 1,
    })),
    activeTasks: tools.map(([tool, name, status, description]) => ({
      tool, name, status, description, progress: null, filesAffected: 0, activeSessions: 1, modelName: null, errorMessage: error(status),
    })),
    focusTask: { title: tools[0][1], detail: tools[0][3], source: tools[0][0], status: tools[0][2] },
  };
}

// Sends the update right after one of the monitor's own, so it stands for a scan's length.
async function showTasks(count) {
  const { pet, tasks } = run.pages;
  await waitFor(
    async () => {
      const real = await (await pet.listenFor('monitor-update')).next();
      await pet.invoke('plugin:event|emit', { event: 'monitor-update', payload: update(real, count) });
      return waitFor(async () => (await tasks.evaluate(`document.querySelectorAll('.task-item-ordered').length`)) === count, {
        timeout: 1500,
        what: `${count} tasks`,
      }).then(() => true, () => false);
    },
    { timeout: 60000, what: `the bubble with ${count} tasks` },
  );
}

const visible = async (label) => (await run.pages.pet.invoke('plugin:window|is_visible', { label })).value;
const click = (page, selector) => page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); b?.click(); return !!b; })()`);

for (const lang of ['zh', 'en']) {
  test(`${lang}: the bubble shows one to three tasks without scrolling, every text in its box`, async () => {
    const { pet, tasks } = run.pages;
    await useLanguage(lang);
    // Near the top of the 800-pixel screen, where the whole bubble fits below the pet: in the
    // middle it would be shortened to stay off the pet.
    await pet.invoke('plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x: 600, y: 40 } });
    if (!(await visible('tasks'))) await pet.invoke('toggle_tasks_window');
    await waitFor(() => visible('tasks'), { what: 'the bubble shown' });
    await pet.invoke('sync_tasks_window_position');
    for (const count of [1, 2, 3]) {
      await showTasks(count);
      const fit = await tasks.evaluate(`(() => {
        const card = document.querySelector('.npc-bubble'), main = document.querySelector('.main-column');
        return { card: card.scrollHeight <= card.clientHeight, tasks: main.scrollHeight <= main.clientHeight };
      })()`);
      await picture(tasks, `tasks-${lang}-${count}`);
      assert.deepEqual(fit, { card: true, tasks: true }, `${count} tasks`);
      assert.deepEqual(await tasks.evaluate(OVERFLOWS), [], `${count} tasks`);
    }
    if (lang === 'zh') assert.deepEqual(await fontsOf(tasks, '.identity .name'), ['Noto Sans CJK SC']);
    await picture(pet, `pet-${lang}`);

    // Above the pet and below it, the tail stands out of the card toward the pet.
    for (const [y, placement] of [[400, 'top'], [20, 'bottom']]) {
      await pet.invoke('plugin:window|set_position', { label: 'pet', value: { type: 'Logical', x: 600, y } });
      await pet.invoke('sync_tasks_window_position');
      await waitFor(() => tasks.evaluate(`!!document.querySelector('.placement-${placement}')`), { what: `the bubble ${placement}` });
      const shown = await tasks.evaluate(`(() => {
        const tail = document.querySelector('.bubble-tail').getBoundingClientRect();
        const card = document.querySelector('.npc-bubble').getBoundingClientRect();
        return Math.round(${placement === 'top' ? 'tail.bottom - card.bottom' : 'card.top - tail.top'});
      })()`);
      await picture(tasks, `tasks-${lang}-3-${placement}`);
      assert.ok(shown >= 12, `${placement}: ${shown} px of the tail show`);
    }
    await pet.invoke('toggle_tasks_window');
  });
}

for (const lang of ['zh', 'en']) {
  test(`${lang}: the first-run setup in the control panel`, async () => {
    const { social } = run.pages;
    await useLanguage(lang);
    await waitFor(() => visible('social'), { what: 'the control panel shown' });
    await waitFor(() => social.evaluate(`!!document.querySelector('.setup-overlay [data-action="continue"]')`), { what: 'setup' });
    await picture(social, `social-${lang}-setup-1`);
    assert.deepEqual(await social.evaluate(OVERFLOWS), []);
    // The step chip stays one pill, however long its text in the language.
    assert.equal(await linesOf(social, '.setup-progress'), 1, 'step 1 chip');
    await click(social, '[data-action="continue"]');
    await waitFor(() => social.evaluate(`!!document.querySelector('.skin-card.active img')?.complete`), { what: 'the skin in use' });
    await picture(social, `social-${lang}-setup-2`);
    assert.deepEqual(await social.evaluate(OVERFLOWS), []);
    assert.equal(await linesOf(social, '.setup-progress'), 1, 'step 2 chip');
    if (lang === 'zh') assert.deepEqual(await fontsOf(social, '.setup-card h2'), ['Noto Sans CJK SC']);
  });
}

for (const lang of ['en', 'zh']) {
  test(`${lang}: the control panel's workspace and settings once set up`, async () => {
    const { social } = run.pages;
    if (await social.evaluate(`!!document.querySelector('.setup-overlay')`)) {
      await waitFor(() => click(social, '[data-action="finish"]'), { what: 'finish' });
      await waitFor(async () => (await visible('social')) === false, { what: 'the panel put away' });
    }
    await useLanguage(lang);
    await social.invoke('plugin:window|show', { label: 'social' });
    await waitFor(() => visible('social'), { what: 'the control panel shown' });
    await click(social, '.tab[data-tab="assets"]');
    await waitFor(() => social.evaluate(`document.querySelectorAll('.skin-market img, [data-view="social"] .tile img').length > 0 || true`));
    await picture(social, `social-${lang}-assets`);
    assert.deepEqual(await social.evaluate(OVERFLOWS), []);
    await click(social, '.tab[data-tab="settings"]');
    await waitFor(() => social.evaluate(`!!document.querySelector('[data-section="account"]')`), { what: 'settings' });
    await social.evaluate(`document.querySelector('[data-section="account"]').scrollIntoView({ block: 'center' }); true`);
    await picture(social, `social-${lang}-settings`);
    assert.deepEqual(await social.evaluate(OVERFLOWS), []);
  });
}
