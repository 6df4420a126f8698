// Every view of the three windows in each language and theme: no text of the other language
// shows, except names (languages, tools, skins) and, outside the bubble, the texts that come in
// the monitor's records. The bubble shows the core's Chinese texts in English on an English
// page; only a tool's own words come as they are. Pictures of each view are kept with the others.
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
// core or from this test's updates, and the user's nickname.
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
  // The user's nickname is a name in either language.
  try { const nickname = JSON.parse(localStorage.getItem('wobbin-settings') ?? 'null')?.nickname; if (nickname) records.push(nickname.trim()); } catch {}
  return { texts, records };
})()`;

// Names that read the same in either language.
const NAMES = {
  // The other language's own name on the language switches.
  en: ['中文', '中'],
  zh: ['English', 'English UI', 'EN', 'AI', 'Git', 'CLI', 'Claude', 'Codex', 'Cursor', 'CL', 'CX', 'CU', 'OC', 'AC', 'OP', 'GT',
    'Vuda zu', 'Zivudi Rivivur', 'Boba', 'Doraemon', 'EVE', 'Dude Dozezuz', 'Tiko', 'Lulu', 'wobbin-demo'],
};
const CJK = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
const LATIN_WORD = /[A-Za-z]{2,}/;

const records = new Set();
// What this test's updates say in a tool's own words: shown as they came in either language.
const toolWords = new Set();
function strings(value, into) {
  if (typeof value === 'string') into.add(value.trim());
  else if (value && typeof value === 'object') for (const v of Object.values(value)) strings(v, into);
}

// The texts of the page that are in the other language, once the record texts and names are
// taken out of them.
async function foreignTexts(page, lang) {
  const drawn = await page.evaluate(DRAWN);
  const bubble = page === run.pages.tasks && lang === 'en';
  const take = (kept) => {
    for (const r of kept) if (r.length > 1) records.add(r);
  };
  const foreign = () => {
    const known = [...(bubble ? toolWords : records), ...NAMES[lang]].sort((a, b) => b.length - a.length);
    const bad = [];
    for (const text of drawn.texts) {
      let rest = text;
      for (const k of known) if (k !== '' && rest.includes(k)) rest = rest.split(k).join(' ');
      // The version ("v1.0.0") is no word.
      const other = lang === 'en' ? CJK.test(rest) : LATIN_WORD.test(rest.replace(/\bv\d[\d.]*/g, ''));
      if (other) bad.push(text);
    }
    return [...new Set(bad)];
  };
  take(drawn.records);
  let bad = foreign();
  // The records may be written a moment after the page drew them: a drawn text of the other
  // language passes once a record holds it.
  if (bad.length > 0 && !bubble) {
    await waitFor(
      async () => {
        take((await page.evaluate(DRAWN)).records);
        bad = foreign();
        return bad.length === 0;
      },
      { timeout: 10000, interval: 250, what: 'the records of the drawn texts' },
    ).catch(() => {});
  }
  return bad;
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

// The desk in the bubble, then whatever `then` does to it, again from a fresh update until
// `then` holds: the core's own next update takes the desk away.
async function showDesk(then = async () => true, timeout = 60000) {
  const { pet, tasks } = run.pages;
  await waitFor(
    async () => {
      const real = await (await pet.listenFor('monitor-update')).next();
      strings(real, records);
      const update = desk(real);
      strings(update, records);
      for (const [, , , description] of TASKS) if (description) toolWords.add(description);
      await pet.invoke('plugin:event|emit', { event: 'monitor-update', payload: update });
      return waitFor(async () => (await tasks.evaluate(`document.querySelectorAll('.task-item-ordered').length`)) === 4, {
        timeout: 1500,
        what: 'the desk',
      }).then(then, () => false);
    },
    { timeout, what: 'the bubble with the desk' },
  );
}

// An intervention's details open in the bubble. The window that keeps the interventions takes
// the desk a moment after the bubble shows it, and its buttons come with it.
async function runButton() {
  const { tasks } = run.pages;
  const button = 'button.action-pill:not([disabled])';
  const shown = await waitFor(() => present(tasks, button), { timeout: 2500, what: 'the buttons of the intervention' }).then(() => true, () => false);
  if (!shown || !(await click(tasks, button))) return false;
  return waitFor(() => present(tasks, '.emphasis-card .task-details'), {
    timeout: 5000,
    what: 'the details of the intervention',
  }).then(() => true, () => false);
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
      // The intervention's details open; tried again from a fresh desk when the core's next
      // update takes the desk away first.
      await showDesk(runButton);
      await check(tasks, lang, name('tasks'));
      await pet.invoke('toggle_tasks_window');

      await pet.evaluate(`document.querySelector('.pet-app').dispatchEvent(new MouseEvent('mouseenter')); true`);
      // Under the pointer, then the tester switched on and its popover.
      await picture(pet, name('pet-hover'));
      assert.deepEqual(await foreignTexts(pet, lang), [], 'the pet under the pointer');
      // The tester is offered only once the developer switch is on.
      assert.equal(await present(pet, '.dev-toggle-fab:not(.active)'), false);
      if (!(await present(pet, '.dev-toggle-fab.active')))
        await pet.evaluate(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'D', ctrlKey: true, shiftKey: true, cancelable: true })), true`);
      await waitFor(() => present(pet, '.dev-toggle-fab.active'), { what: 'the tester on' });
      await click(pet, '.dev-toggle-fab.active');
      await waitFor(() => present(pet, '.dev-state-popover'), { what: 'the tester open' });
      await check(pet, lang, name('pet'));
    });
  }
}

// What the core writes in each state the bubble can show, in its own (Chinese) words.
const STATES = [
  { state: 'idle', badge: ['Idle', '空闲'], tasks: [], message: '现在没有明显的工作流信号。', next: '暂时不用管我，开工后我会自己冒出来。' },
  {
    state: 'working', badge: ['Working', '进行中'], tasks: [['claude-code', 'Claude Code', 'running', '正在执行工具：Bash']],
    message: '工作流还在推进，我继续替你盯着。', next: '现在先别频繁切任务，等这一轮信号收束。',
  },
  {
    state: 'waiting', badge: ['Waiting', '待确认'], tasks: [['claude-code', 'Claude Code', 'waiting', '等待用户确认 · wobbin-demo']],
    message: '有 1 个任务在等你确认。', next: '先回复等待确认的那一项，别让整条工作流挂着。',
    risks: [{ level: 'medium', title: 'Claude Code 在等确认', detail: '等待用户批准或确认', source: 'claude-code' }],
  },
  {
    state: 'blocked', badge: ['Blocked', '受阻'], tasks: [['codex-cli', 'Codex CLI', 'error', '工具执行失败：Bash']],
    message: '有 1 个活跃任务卡住了，先处理阻塞项。', next: '先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。',
    risks: [{ level: 'high', title: 'Codex CLI 卡住了', detail: '当前任务报错，需要先处理。', source: 'codex-cli' }],
  },
  {
    state: 'done', badge: ['Done', '已完成'], tasks: [['claude-code', 'Claude Code', 'completed', '任务已完成']],
    message: '有 1 个任务刚收尾，适合顺手复盘一下。', next: '先检查刚收尾的改动和输出，再决定提交、继续还是回滚。',
  },
];

function stateUpdate(real, s) {
  return {
    ...real,
    timestamp: Date.now(),
    workflowMessage: s.message,
    nextAction: s.next,
    developerSummary: s.message,
    activeTasks: s.tasks.map(([tool, name, status, description]) => ({
      tool, name, status, description, progress: null, filesAffected: 0, activeSessions: 1, modelName: null,
      errorMessage: status === 'error' ? '工具执行失败：Bash' : null,
    })),
    riskItems: s.risks ?? [],
    focusTask: null,
  };
}

for (const lang of ['en', 'zh']) {
  test(`${lang}: the bubble in every state, after its buttons and with its details open`, async () => {
    const { pet, tasks } = run.pages;
    await start(lang, 'light', { setup: false });
    if (!(await visible('tasks'))) await pet.invoke('toggle_tasks_window');
    await waitFor(() => visible('tasks'), { what: 'the bubble shown' });
    for (const s of STATES) {
      const badge = s.badge[lang === 'en' ? 0 : 1];
      await waitFor(
        async () => {
          const real = await (await pet.listenFor('monitor-update')).next();
          const update = stateUpdate(real, s);
          // The tools' and folders' names are names in either language.
          strings(update, records);
          await pet.invoke('plugin:event|emit', { event: 'monitor-update', payload: update });
          return waitFor(
            async () =>
              (await tasks.evaluate(`document.querySelectorAll('.task-item-ordered').length`)) === s.tasks.length &&
              (await tasks.evaluate(`document.querySelector('.hero-badge')?.textContent.trim()`)) === badge,
            { timeout: 1500, what: `the ${s.state} bubble` },
          ).then(() => true, () => false);
        },
        { timeout: 60000, what: `the bubble ${s.state}, its badge ${badge}` },
      );
      if (s.state === 'waiting') {
        // Nothing carries an approval to the tool: the bubble says where to answer, first.
        await waitFor(() => present(tasks, '.hero-answer'), { what: 'where to answer' });
        const note = await tasks.evaluate(`document.querySelector('.hero-answer').textContent`);
        assert.match(note, /wobbin-demo/);
        assert.doesNotMatch(await tasks.evaluate('document.body.innerText'), /succeeded|已完成|已暂挂/);
      }
      if (s.tasks.length > 0) {
        await click(tasks, '.task-item-ordered');
        await waitFor(() => present(tasks, '.task-item-ordered .task-details'), { what: 'a task row\'s details' });
      }
      await check(tasks, lang, `bubble-${lang}-${s.state}`);
    }
    await pet.invoke('toggle_tasks_window');
  });
}
