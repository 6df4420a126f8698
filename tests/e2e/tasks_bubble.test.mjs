// The task bubble in the real program: toggled open from the pet, it shows its view with the
// tools the monitor found, and its tail follows the anchor the core sends it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programForFile, toolProcess, waitFor } from './harness.mjs';
import { picture, reloadPages } from './pages.mjs';
import { startFakeClaude, writeClaudeState } from './tools.mjs';

// An xdg-open of the test's own on the program's PATH: it writes down what it was asked to open.
const opener = mkdtempSync(path.join(os.tmpdir(), 'wobbin-opener-'));
const opened = path.join(opener, 'opened');
writeFileSync(path.join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(path.join(opener, 'xdg-open'), 0o755);
after(() => rmSync(opener, { recursive: true, force: true }));

const run = programForFile({ before, after }, { env: { PATH: `${opener}:${process.env.PATH}` } });

// A Claude Code session that was just busy, as its transcript lies in the home folder, and its
// claude: once the program has seen a claude (another test's, on this machine), a session with
// none running reads none.
function writeClaudeSession(home) {
  toolProcess('claude');
  const folder = path.join(home, '.claude', 'projects', '-home-jo-shop');
  mkdirSync(folder, { recursive: true });
  const now = new Date().toISOString();
  const lines = [
    { type: 'user', message: { role: 'user', content: 'paginate the cart' }, uuid: 'u1', timestamp: now, cwd: '/home/jo/shop', sessionId: 's1' },
  ];
  writeFileSync(path.join(folder, 's1.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

const visible = async (page) => (await page.invoke('plugin:window|is_visible', { label: 'tasks' })).value;

// The pages reloaded in a language, the social window out of the way and the bubble shown.
async function showBubble(lang) {
  const { pet, tasks, social } = run.pages;
  await reloadPages({ pet, tasks, social }, lang);
  await pet.invoke('plugin:window|hide', { label: 'social' });
  if (!(await visible(pet))) await pet.invoke('toggle_tasks_window');
  await waitFor(() => visible(pet), { what: 'the bubble shown' });
}

// What read() gives once ready() takes it; on a timeout, the error says what was last read.
async function readUntil(read, ready, what) {
  let last = null;
  return waitFor(
    async () => {
      last = await read();
      return ready(last) ? last : null;
    },
    { timeout: 30000, what },
  ).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  });
}

test('toggling the bubble shows its view with the monitor\'s tools', async () => {
  const { pet, tasks } = run.pages;
  writeClaudeSession(run.app.dirs.home);
  const watching = () => tasks.evaluate(`document.querySelector('.watching-line')?.textContent ?? ''`);
  await waitFor(async () => (await watching()).includes('Claude Code'), { timeout: 30000, what: 'Claude Code in the bubble' });

  assert.equal(await visible(pet), false);
  const anchor = await tasks.listenFor('tasks-anchor-updated');
  assert.deepEqual(await pet.invoke('toggle_tasks_window'), { ok: true, value: null });
  await waitFor(() => visible(pet), { what: 'the bubble shown' });
  const { tailLeft, placement } = await anchor.next();
  const tailAt = () => tasks.evaluate(`document.querySelector('.bubble-tail').style.left`);
  await waitFor(async () => (await tailAt()) === `${tailLeft}px`, { what: `the tail at ${tailLeft}` });

  const shown = await tasks.evaluate(`(() => {
    const view = document.querySelector('[data-view="tasks"]');
    const tail = view?.querySelector('.bubble-tail');
    return {
      card: !!view?.querySelector('.npc-bubble.structured-panel'),
      chips: [...view.querySelectorAll('.chip')].map((c) => c.textContent.trim()),
      placement: [...view.classList].find((c) => c.startsWith('placement-')),
      tailEdge: [...tail.classList].find((c) => c.startsWith('tail-')),
    };
  })()`);
  assert.equal(shown.card, true);
  assert.ok(shown.chips.some((c) => /工具|\btools?\b/.test(c)), JSON.stringify(shown.chips));
  // The tail stands on the edge that faces the pet.
  assert.equal(shown.placement, `placement-${placement}`);
  assert.equal(shown.tailEdge, placement === 'top' ? 'tail-bottom' : 'tail-top');
  assert.ok((await watching()).includes('Claude Code'));

  assert.deepEqual(await pet.invoke('toggle_tasks_window'), { ok: true, value: null });
  await waitFor(async () => (await visible(pet)) === false, { what: 'the bubble hidden' });
});

test('"Open details" on the busy session\'s suggestion shows its details in the bubble and opens no other window', async () => {
  const { pet, tasks } = run.pages;
  writeClaudeSession(run.app.dirs.home);
  // The first-run setup shows the panel at start; out of the way first.
  assert.deepEqual(await pet.invoke('plugin:window|hide', { label: 'social' }), { ok: true, value: null });
  const details = `[...document.querySelectorAll('.action-button')].find((b) => /查看详情|Open details/.test(b.textContent))`;
  await waitFor(() => tasks.evaluate(`!!${details}`), { timeout: 30000, what: 'the "Open details" button' });
  await tasks.evaluate(`${details}.click(), true`);
  await waitFor(() => tasks.evaluate(`!!document.querySelector('.emphasis-card .task-details dd')`), { what: 'the details in the bubble' });
  assert.equal((await pet.invoke('plugin:window|is_visible', { label: 'social' })).value, false);
  assert.equal(await tasks.evaluate(`${details}.querySelector('.action-state')?.textContent ?? null`), null);
});

test('two sessions, one waiting: the bubble counts both, names the folder, says where to answer and offers no approval', async (t) => {
  const { tasks } = run.pages;
  const tool = startFakeClaude(run.app.dirs);
  t.after(() => tool.kill('SIGKILL'));
  // Only these two: the transcript the tests above left is a session too. One waits for a yes in
  // shop, the other runs a command in blog.
  const home = run.app.dirs.home;
  rmSync(path.join(home, '.claude', 'projects'), { recursive: true, force: true });
  const shop = path.join(run.app.dirs.root, 'jo', 'shop');
  mkdirSync(shop, { recursive: true });
  writeClaudeState(home, tool.pid, 'shop', shop, 'waiting', { waitingFor: 'permission prompt' });
  writeClaudeState(home, tool.pid, 'blog', '/home/jo/blog', 'busy');
  for (const lang of ['zh', 'en']) {
    await showBubble(lang);
    const read = () =>
      tasks.evaluate(`(() => {
        const view = document.querySelector('[data-view="tasks"]');
        const answer = view.querySelector('.hero-answer');
        const box = answer?.getBoundingClientRect();
        return {
          meta: view.querySelector('.progress-card .card-meta')?.textContent.trim() ?? '',
          folders: [...view.querySelectorAll('.task-folder')].map((e) => e.textContent.trim()),
          folderWhole: [...view.querySelectorAll('.task-folder')].every((e) => e.scrollWidth <= e.clientWidth),
          answer: answer?.textContent.trim() ?? '',
          answerInView: !!box && box.top >= 0 && box.bottom <= window.innerHeight && view.querySelector('.npc-bubble').scrollTop === 0,
          buttons: [...view.querySelectorAll('button.action-pill .action-label')].map((e) => e.textContent.trim()),
        };
      })()`);
    const shown = await readUntil(
      read,
      (r) => r.meta.startsWith('2 ') && r.folders.includes('shop') && r.answer.includes('shop'),
      `${lang}: the two sessions in the bubble`,
    );
    await picture(tasks, `bubble-two-sessions-${lang}`);
    assert.equal(shown.folderWhole, true, JSON.stringify(shown));
    assert.equal(shown.answerInView, true, JSON.stringify(shown));
    assert.deepEqual(
      shown.buttons.filter((b) => /批准|先暂停|重试|Approve|Hold|Retry/.test(b)),
      [],
      JSON.stringify(shown.buttons),
    );
    assert.equal(shown.buttons[0], lang === 'zh' ? '打开它的文件夹' : 'Open its folder', JSON.stringify(shown.buttons));
  }
  // The first button opens the waiting session's folder; a page's own path is refused.
  await tasks.evaluate(`document.querySelector('[data-action="open-folder"]').click(), true`);
  await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8') === `${shop}\n`, { what: 'the folder handed to xdg-open' });
  const refused = await tasks.invoke('open_session_folder', { folder: run.app.dirs.home });
  assert.deepEqual(refused, { ok: false, error: `not the folder of a session that waits: ${run.app.dirs.home}` });
});

test('two sessions wait at once: each has a row of its own naming its folder', async (t) => {
  const { tasks } = run.pages;
  const tool = startFakeClaude(run.app.dirs);
  t.after(() => tool.kill('SIGKILL'));
  const home = run.app.dirs.home;
  rmSync(path.join(home, '.claude', 'sessions'), { recursive: true, force: true });
  writeClaudeState(home, tool.pid, 'shop', '/home/jo/shop', 'waiting', { waitingFor: 'permission prompt' });
  writeClaudeState(home, tool.pid, 'blog', '/home/jo/blog', 'waiting', { waitingFor: 'permission prompt' });
  writeClaudeState(home, tool.pid, 'docs', '/home/jo/docs', 'busy');
  await showBubble('en');
  const read = () =>
    tasks.evaluate(`(() => {
      const view = document.querySelector('[data-view="tasks"]');
      const rows = [...view.querySelectorAll('.task-item-ordered')];
      return {
        meta: view.querySelector('.progress-card .card-meta')?.textContent.trim() ?? '',
        rows: rows.map((r) => ({
          name: r.querySelector('.task-name')?.textContent.trim() ?? '',
          folder: r.querySelector('.task-folder')?.textContent.trim() ?? '',
          waiting: r.classList.contains('status-waiting'),
        })),
        more: [...view.querySelectorAll('.task-sessions')].map((e) => e.textContent.trim()),
        chips: [...view.querySelectorAll('.chip')].map((e) => e.textContent.trim()),
      };
    })()`);
  // The monitor may read the three state files over more than one poll: wait until all three are in.
  const shown = await readUntil(
    read,
    (r) => r.meta.startsWith('3 ') && r.rows.filter((row) => row.waiting).length === 2 && r.more.length === 1,
    'two waiting rows in the bubble',
  );
  await picture(tasks, 'bubble-two-waiting-en');
  const waiting = shown.rows.filter((r) => r.waiting);
  assert.deepEqual(waiting.map((r) => r.folder).sort(), ['blog', 'shop'], JSON.stringify(shown));
  assert.ok(waiting.every((r) => r.name === 'Claude Code'), JSON.stringify(shown));
  assert.ok(shown.chips.includes('2 waiting'), JSON.stringify(shown.chips));
  // The busy third session is the one more at work beside the two rows.
  assert.deepEqual(shown.more, ['1 more session at work'], JSON.stringify(shown));
  // A waiting row's details offer to open its session's folder.
  const rowButton = await tasks.evaluate(`(() => {
    const row = [...document.querySelectorAll('.task-item-ordered.status-waiting')][1];
    row.click();
    return new Promise((done) =>
      requestAnimationFrame(() => {
        const button = row.querySelector('[data-action="open-row-folder"]');
        button?.scrollIntoView({ block: 'nearest' });
        done(button?.title ?? '');
      }),
    );
  })()`);
  assert.ok(['/home/jo/shop', '/home/jo/blog'].includes(rowButton), rowButton);
  await picture(tasks, 'bubble-waiting-row-details-en');
  // The core takes the second wait's folder as one a waiting session works in (here it is no
  // folder on this machine), and still no other.
  assert.deepEqual(await tasks.invoke('open_session_folder', { folder: '/home/jo/blog' }), { ok: false, error: 'no such folder: /home/jo/blog' });
  assert.deepEqual(await tasks.invoke('open_session_folder', { folder: '/home/jo/docs' }), {
    ok: false,
    error: 'not the folder of a session that waits: /home/jo/docs',
  });
});
