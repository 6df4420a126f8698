// The pet in the real program shows what the tools do: idle with nothing going on, walking and
// then running while tools write, the waiting look only once a tool waits for the user, and idle
// again while the busy tool is one the user switched off. Each state is read off the renderer
// (the skin state it plays and the looks it wears) and kept as a picture.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programForFile, toolProcess, waitFor } from './harness.mjs';

const run = programForFile({ before, after });
const shots = path.join(process.env.WOBBIN_ARTEFACT_DIR ?? path.join(os.tmpdir(), 'wobbin-artefacts'), 'screenshots');
mkdirSync(shots, { recursive: true });

// What the renderer shows: the skin state, the box's look classes, the beacon's pulse.
const SHOWN = `(() => {
  const box = document.querySelector('.pet-renderer');
  if (!box) return null;
  const beacon = document.querySelector('.mini-beacon');
  return {
    state: box.dataset.state,
    looks: [...box.classList].filter((c) => c !== 'pet-renderer').sort(),
    pulse: beacon ? [...beacon.classList].find((c) => c.startsWith('pulse-')) ?? null : null,
  };
})()`;

const shown = () => run.pages.pet.evaluate(SHOWN);

async function until(want, what, timeout = 30000) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        last = await shown();
        return last && want(last) ? last : null;
      },
      { timeout, what },
    );
  } catch (e) {
    throw new Error(`${e.message}; last shown: ${JSON.stringify(last)}`);
  }
}

async function picture(name) {
  const { data } = await run.pages.pet.session.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(path.join(shots, `${name}.png`), Buffer.from(data, 'base64'));
}

// The looks that say "I need you".
const WAITING_LOOKS = ['workflow-waiting', 'workflow-intervention', 'interact-wave', 'mini-pulse-prompt', 'attention-high'];
const noWaitingLook = (s) => !WAITING_LOOKS.some((c) => s.looks.includes(c)) && s.pulse !== 'pulse-prompt';

// Transcripts of a Claude Code session and a Codex session, as the tools write them while busy,
// and Claude Code's live state at a permission prompt.
function transcripts(home) {
  // The sessions' claude: once the program has seen one (another test's), a session with none
  // running reads none.
  toolProcess('claude');
  const claudeDir = path.join(home, '.claude', 'projects', '-home-jo-shop');
  const codexDir = path.join(home, '.codex', 'sessions', '2026', '03', '01');
  mkdirSync(claudeDir, { recursive: true });
  mkdirSync(codexDir, { recursive: true });
  const claude = path.join(claudeDir, 's1.jsonl');
  const codex = path.join(codexDir, 'rollout-2026-03-01T10-00-00-s2.jsonl');
  const line = (file, record) => appendFileSync(file, JSON.stringify({ ...record, timestamp: new Date().toISOString() }) + '\n');
  return {
    claudeWrites: () =>
      line(claude, { type: 'assistant', message: { role: 'assistant', model: 'claude-sonnet', content: [{ type: 'text', text: 'Paginating the cart…' }] }, cwd: '/home/jo/shop', sessionId: 's1' }),
    // At a permission prompt Claude Code writes nothing to the transcript; its live session file
    // says that it waits.
    claudeAsks: () => {
      const sessions = path.join(home, '.claude', 'sessions');
      mkdirSync(sessions, { recursive: true });
      // The session's own claude: a state whose process is gone, or is no claude, was left behind.
      const { pid } = toolProcess('claude');
      const state = { pid, sessionId: 's1', cwd: '/home/jo/shop', status: 'waiting', waitingFor: 'permission prompt', updatedAt: Date.now() };
      writeFileSync(path.join(sessions, `${pid}.json`), JSON.stringify(state) + '\n');
    },
    codexWrites: () => line(codex, { type: 'response_item', payload: { type: 'message', role: 'assistant' } }),
  };
}

const setAiTools = (on) =>
  run.pages.social.evaluate(`(() => {
    const settings = JSON.parse(localStorage.getItem('wobbin-settings') ?? '{}');
    settings.monitorPrivacy = { ai: ${on}, git: true, process: true };
    localStorage.setItem('wobbin-settings', JSON.stringify(settings));
    return true;
  })()`);

const timers = [];
after(() => timers.forEach(clearInterval));

test('idle, walk, run and waiting each show their own skin state and looks; with AI tools off the pet stays idle', { timeout: 240000 }, async () => {
  const { pet } = run.pages;
  const idle = await until((s) => s.state === 'idle' && s.looks.includes('breathing'), 'the idle pet');
  assert.ok(noWaitingLook(idle), JSON.stringify(idle));
  await picture('pet-idle');

  // The AI tools switched off: a Claude Code session writes, and the pet does not move.
  await setAiTools(false);
  const tools = transcripts(run.app.dirs.home);
  tools.claudeWrites();
  timers.push(setInterval(tools.claudeWrites, 1500));
  const updates = await pet.listenFor('monitor-update');
  // Updates keep coming whatever they say: bound the wait, so a reading that never turns busy says so.
  for (const end = Date.now() + 90000; ; ) {
    const u = await updates.next();
    if (u.movement !== 'idle' && u.providers.some((p) => p.providerId === 'claude-code' && p.activity !== 'inactive')) break;
    assert.ok(Date.now() < end, `no busy Claude Code reading within 90 s: ${JSON.stringify(u.providers)}`);
  }
  // One more scan, so the pages have taken the busy update in.
  await updates.next();
  const quiet = await shown();
  assert.equal(quiet.state, 'idle', JSON.stringify(quiet));
  assert.ok(!quiet.looks.some((c) => c.startsWith('moving-')), JSON.stringify(quiet));
  assert.ok(noWaitingLook(quiet), JSON.stringify(quiet));
  await picture('pet-ai-off');

  // Switched on again: the busy tool walks the pet, with no waiting look.
  await setAiTools(true);
  const walking = await until((s) => s.state === 'walk', 'the walking pet', 15000);
  assert.ok(walking.looks.includes('moving-walk') && walking.looks.includes('workflow-busy'), JSON.stringify(walking));
  assert.ok(noWaitingLook(walking), JSON.stringify(walking));
  await picture('pet-walk');

  // A second busy tool lengthens the streak: the pet runs.
  tools.codexWrites();
  timers.push(setInterval(tools.codexWrites, 1500));
  const running = await until((s) => s.state === 'run', 'the running pet', 90000);
  assert.ok(running.looks.includes('moving-run'), JSON.stringify(running));
  assert.ok(noWaitingLook(running), JSON.stringify(running));
  await picture('pet-run');

  // Claude Code asks for permission: the waiting look within one scan or two.
  clearInterval(timers.shift());
  tools.claudeAsks();
  const waiting = await until((s) => s.state === 'wave' && s.looks.includes('workflow-waiting'), 'the waiting look', 12000);
  assert.equal(waiting.pulse, 'pulse-prompt', JSON.stringify(waiting));
  await picture('pet-waiting');
});

test('the pat draws its hearts with the carried emoji font', async () => {
  const { pet } = run.pages;
  await pet.evaluate(`(() => {
    const box = document.querySelector('.pet-canvas canvas').getBoundingClientRect();
    window.__centre = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    return true;
  })()`);
  const { x, y } = await pet.evaluate('window.__centre');
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
    await pet.session.send('Input.dispatchMouseEvent', { type, button: type === 'mouseMoved' ? 'none' : 'left', x, y, clickCount: type === 'mouseMoved' ? 0 : 1 });
  await waitFor(() => pet.evaluate(`document.querySelector('.pet-effects .particle') !== null`), { what: 'the pat particles' });
  const { root } = await pet.session.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await pet.session.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.pet-effects .particle' });
  await pet.session.send('CSS.enable');
  const { fonts } = await pet.session.send('CSS.getPlatformFontsForNode', { nodeId });
  assert.deepEqual(
    fonts.map((f) => ({ family: f.familyName, custom: f.isCustomFont })),
    [{ family: 'Noto Color Emoji', custom: true }],
  );
  await picture('pet-pat');
});
