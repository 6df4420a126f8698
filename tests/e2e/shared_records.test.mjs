// The records the three windows share, in the real program: a decision made in the bubble is
// the pet window's too and survives a restart of the page, a privacy switch turned in the
// control panel holds in the pet and bubble windows, and an unchanged monitor picture writes
// nothing again.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { programForFile, toolProcess, waitFor } from './harness.mjs';

// Only the Claude Code provider: once its session folder exists no source is missing, and the
// bubble's first item is the waiting task's.
const resources = mkdtempSync(path.join(os.tmpdir(), 'wobbin-e2e-resources-'));
mkdirSync(path.join(resources, 'providers'));
const shipped = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'resources', 'providers');
copyFileSync(path.join(shipped, 'claude-code.toml'), path.join(resources, 'providers', 'claude-code.toml'));
after(() => rmSync(resources, { recursive: true, force: true }));

const run = programForFile({ before, after }, { env: { WOBBIN_RESOURCE_DIR: resources } });

const INTERVENTIONS = 'wobbin.intervention.v1';
const RECORD_KEYS = ['wobbin.monitor.v1', 'wobbin.tasks.v1', INTERVENTIONS, 'wobbin.workflow.v2'];

// A Claude Code session at a permission prompt: the transcript ends with the tool call, and the
// live session file says that it waits. The monitor reports it waiting.
function writeWaitingSession(home) {
  const folder = path.join(home, '.claude', 'projects', '-home-jo-shop');
  mkdirSync(folder, { recursive: true });
  const at = new Date(Date.now() - 1000).toISOString();
  const lines = [
    { type: 'user', message: { role: 'user', content: 'deploy the shop' }, uuid: 'u1', timestamp: at, cwd: '/home/jo/shop', sessionId: 's1' },
    { type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', name: 'Bash', input: { command: 'make deploy' } }] }, uuid: 'u2', timestamp: at, sessionId: 's1' },
  ];
  writeFileSync(path.join(folder, 's1.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  const sessions = path.join(home, '.claude', 'sessions');
  mkdirSync(sessions, { recursive: true });
  // The session's own claude: a state whose process is gone, or is no claude, was left behind.
  const { pid } = toolProcess('claude');
  const state = { pid, sessionId: 's1', cwd: '/home/jo/shop', status: 'waiting', waitingFor: 'permission prompt', updatedAt: Date.now() };
  writeFileSync(path.join(sessions, `${pid}.json`), JSON.stringify(state) + '\n');
}

// A store of the page's own Pinia, read or called as its views do; the answer as plain JSON
// (a reactive proxy does not travel over the debugging protocol).
const store = (id, body) => `(() => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const s = pinia._s.get(${JSON.stringify(id)});
  return JSON.parse(JSON.stringify((${body})(s) ?? null));
})()`;

const openItems = (page) =>
  page.evaluate(
    store(
      'intervention',
      `(s) => s.activeInterventions.map((i) => ({ id: i.id, status: i.status, actions: i.actions.map((a) => a.id), states: i.actions.map((a) => a.execution.state) }))`,
    ),
  );

const storedStatus = (page, id) =>
  page.evaluate(`(() => {
    const e = JSON.parse(localStorage.getItem(${JSON.stringify(INTERVENTIONS)}) ?? 'null');
    return e?.payload?.items?.find((i) => i.id === ${JSON.stringify(id)})?.status ?? null;
  })()`);

// From now on, counts the page's writes of each key of local storage.
const countWrites = (page) =>
  page.evaluate(`(() => {
    const counts = {};
    window.__writes = counts;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      counts[key] = (counts[key] ?? 0) + 1;
      return setItem.call(this, key, value);
    };
  })()`);

// Watches the store file: each new content is one save, each record whose value moved one set.
function watchStoreFile(file) {
  const seen = { saves: 0, sets: 0 };
  let last = existsSync(file) ? readFileSync(file, 'utf8') : '';
  const timer = setInterval(() => {
    const now = existsSync(file) ? readFileSync(file, 'utf8') : '';
    if (now === last) return;
    const before = last ? JSON.parse(last) : {};
    let after;
    try {
      after = JSON.parse(now);
    } catch {
      return; // caught mid-write; the next look sees it whole
    }
    seen.saves++;
    for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
      if (JSON.stringify(before[key]) !== JSON.stringify(after[key])) seen.sets++;
    }
    last = now;
  }, 25);
  return { seen, stop: () => clearInterval(timer) };
}

const updates = async (page, n) => {
  for (let i = 0; i < n; i++) await page.waitForEvent('monitor-update', { timeout: 30000 });
};

test('a hold chosen in the bubble is the pet window\'s too: nothing reached the tool, so the item stays open through updates and a restart', async () => {
  const { pet, tasks } = run.pages;
  writeWaitingSession(run.app.dirs.home);
  const isTask = (i) => i.id.startsWith('monitor:') && !i.id.startsWith('monitor:source:');
  const item = await waitFor(async () => (await openItems(pet)).find(isTask) ?? null, {
    timeout: 40000,
    what: 'the waiting task as an intervention in the pet window',
  });
  // The bubble shows the pet window's item, and its hold button.
  await waitFor(async () => (await openItems(tasks)).some((i) => i.id === item.id), { what: 'the item in the bubble' });
  const hold = item.actions.find((id) => id.endsWith('-hold'));
  assert.ok(hold, JSON.stringify(item));
  // The bubble's buttons hand their action to the window's monitor bridge; the first shown
  // item may be another one, so the hold goes through that bridge directly.
  const answer = await tasks.evaluate(`(() => {
    const root = document.querySelector('#app')._vnode.component;
    const bridge = Object.getOwnPropertySymbols(root.provides)
      .map((k) => root.provides[k])
      .find((v) => v && typeof v.handleInterventionAction === 'function');
    return bridge.handleInterventionAction(${JSON.stringify(item.id)}, ${JSON.stringify(hold)}, { holdReason: null })
      .then((r) => (r === null ? 'no decision' : r.status));
  })()`);
  // A hold reaches nothing here: no decision, the action marked as not sent.
  assert.equal(answer, 'no decision');
  const holdState = async (page) => {
    const found = (await openItems(page)).find((i) => i.id === item.id);
    return found ? found.states[found.actions.indexOf(hold)] : 'gone';
  };
  // The other window hears of it through the shared storage; a loaded machine may take its time.
  await waitFor(async () => (await holdState(pet)) === 'not_sent', {
    timeout: 15000,
    interval: 20,
    what: 'the hold in the pet window',
  });
  // Two monitor updates later the hold still stands, in memory and in storage.
  await updates(pet, 2);
  assert.equal(await holdState(pet), 'not_sent');
  assert.ok(['pending', 'presented'].includes(await storedStatus(pet, item.id)));

  // The pet page starts again and reads the hold back.
  await pet.evaluate('location.reload()').catch(() => {});
  await waitFor(async () => (await pet.evaluate(`document.readyState === 'complete' && !!document.querySelector('#app')?.__vue_app__`).catch(() => false)), {
    what: 'the pet page again',
  });
  await updates(pet, 2);
  assert.equal(await holdState(pet), 'not_sent');
  assert.equal(await holdState(tasks), 'not_sent');
});

test('a privacy switch turned in the control panel holds in the pet and bubble windows', async () => {
  const { pet, tasks, social } = run.pages;
  const git = (page) => page.evaluate(store('settings', '(s) => s.monitorPrivacy.git'));
  for (const page of [pet, tasks, social]) assert.equal(await git(page), true);
  await social.evaluate(store('settings', `(s) => s.setMonitorSourceEnabled('git', false)`));
  for (const page of [pet, tasks]) await waitFor(async () => (await git(page)) === false, { timeout: 15000, interval: 20, what: 'git off' });
  // The pet filters its next pictures with it: git is named among the disabled sources.
  const disabled = (page) => page.evaluate(store('monitor', '(s) => s.monitorHealth.disabledSources ?? []'));
  await waitFor(async () => (await disabled(pet)).length > 0, { what: 'git disabled in the pet' });
  assert.deepEqual(await disabled(tasks), await disabled(pet));
  await social.evaluate(store('settings', `(s) => s.setMonitorSourceEnabled('git', true)`));
  for (const page of [pet, tasks]) await waitFor(async () => (await git(page)) === true, { timeout: 15000, interval: 20, what: 'git on' });
});

test('with an unchanged monitor picture no window writes a record again', async () => {
  const pages = Object.values(run.pages);
  // The waiting session's score still climbs; without it the picture stands still. Let it
  // settle, then count a minute of updates.
  rmSync(path.join(run.app.dirs.home, '.claude'), { recursive: true, force: true });
  // The lull after work holds the streak for 45 s before the pet is idle again.
  await waitFor(async () => (await run.pages.pet.evaluate(store('monitor', `(s) => [s.movement, s.score]`)))?.join() === 'idle,0', {
    timeout: 90000,
    interval: 500,
    what: 'the monitor idle again',
  });
  await updates(run.pages.pet, 2);
  for (const page of pages) await countWrites(page);
  const file = watchStoreFile(path.join(run.app.dirs.data, 'com.wobbin.app', 'wobbin-store.json'));
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, 60000));
  file.stop();
  const minutes = (Date.now() - started) / 60000;
  const counts = {};
  for (const [label, page] of Object.entries(run.pages)) counts[label] = await page.evaluate('window.__writes');
  console.log(
    `store file per minute: ${(file.seen.sets / minutes).toFixed(1)} records set, ${(file.seen.saves / minutes).toFixed(1)} saves; ` +
      `local storage writes: ${JSON.stringify(counts)}`,
  );
  for (const [label, c] of Object.entries(counts)) {
    // Only the pet window writes the shared records, and an unchanged one not at all.
    for (const key of RECORD_KEYS) assert.ok((c[key] ?? 0) <= (label === 'pet' ? 1 : 0), `${label} wrote ${key} ${c[key]} times`);
  }
  assert.ok(file.seen.saves <= 1, JSON.stringify(file.seen));
});
