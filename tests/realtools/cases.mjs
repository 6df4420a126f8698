// The monitor against the real Claude Code and Codex CLI (the pinned packages of tests/realtools):
// each tool runs in a terminal, driven by keys as a user drives it, against the stand-in model
// server, while the real program watches the same HOME, in the situations of a working day: an
// ordinary turn, two sessions at once, a long command, a silent model, Esc, an API error. For
// every phase of a case the reading must be right within one scan of the tool's change and stay
// right, on both routes: the shipped descriptions (the tools' own files) and the README's hooks.
// Every case, tool and route runs beside the others, each with its own program in a process
// namespace of its own (the process fallback would otherwise see the other cases' tools).
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from '../e2e/harness.mjs';
import { ProcessSpace, ToolRun, REPO } from './tools.mjs';
import { ERROR_TEXT, PROMPT, SCRIPTS } from './model-server.mjs';

const SHIPPED = path.join(REPO, 'resources/providers');
// One scan is 3 s; the reading of a change may take one whole scan and the scan's own time.
const ONE_SCAN_MS = 4000;
const MARK_SLACK_MS = 1000;
const BUSY = ['thinking', 'generating', 'running'];
const DONE = ['completed', 'idle'];
const MOVEMENT_RANK = { idle: 0, walk: 1, run: 2, sprint: 3 };
// How long a state is held or watched.
const HOLD = { idle: 6000, waiting: 12000, done: 30000 };
const STAGGER_MS = 5000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the monitor says of the tool: its main reading, else its process fallback's.
function readingOf(update, tool) {
  const main = update.providers.find((p) => p.providerId === tool);
  const fallback = update.providers.find((p) => p.providerId === `${tool}-process`);
  const p = main?.taskStatus ? main : fallback?.taskStatus ? fallback : main ?? fallback;
  return {
    status: p?.taskStatus ?? 'none',
    count: p?.activeSessionCount ?? 0,
    text: p?.taskDescription ?? '',
    error: p?.errorMessage ?? '',
    movement: update.movement,
    workflow: update.workflowState ?? '',
    focus: update.focusTask?.source ?? '',
  };
}

// Whether one reading is what the phase wants: the status, and where the phase says so the
// number of sessions at work, the pet moving, the waiting text naming the folder, the error text,
// the workflow's state and the tool its focus names.
function fits(phase, r) {
  return (
    phase.want.includes(r.status) &&
    (phase.count === undefined || r.count === phase.count) &&
    (!phase.moving || r.movement !== 'idle') &&
    (!phase.names || r.text.includes(phase.names)) &&
    (!phase.error || r.error.includes(phase.error)) &&
    (!phase.workflow || r.workflow === phase.workflow) &&
    (!phase.focus || r.focus === phase.focus)
  );
}

const shown = (r) => `${r.status}/${r.count}${r.movement === 'idle' ? ' still' : ''}${r.error ? ` "${r.error.slice(0, 40)}"` : ''}`;

// A phase is right when, from some update on, every update of the phase reads right, and the
// first of them came at most one scan after the tool's files changed (a hook, for one, writes
// only once the command it reports has finished). Delays count from the tool's change.
// A reading in the last second of a phase that already fits the next one came from the next
// phase: the moment of the tool's change is known to a fraction of a second only.
function judge(updates, tool, phase, from, to, writes, next = null, route = 'default') {
  // A phase may be about the other tool of the case.
  const early = (u) => next && u.at >= to - MARK_SLACK_MS && fits(next, readingOf(u.payload, next.of ?? tool));
  const inPhase = updates.filter((u) => u.at >= from && u.at < to && !early(u));
  const readings = inPhase.map((u) => readingOf(u.payload, phase.of ?? tool));
  let k = readings.length;
  while (k > 0 && fits(phase, readings[k - 1])) k--;
  // The first write of the change, waited for at most two seconds. On the hook route each event
  // is a line of its own, written by a hook the tool starts when it likes (seconds late on a
  // loaded machine, and the prompt's PermissionRequest after PreToolUse): there the change is the
  // last line written before the reading turned right.
  const firstRight = k < readings.length ? inPhase[k].at : null;
  const hookLine = route === 'hooks' && firstRight !== null ? writes.findLast((w) => w >= from && w <= firstRight) : undefined;
  const written = hookLine ?? writes.find((w) => w >= from && w < Math.min(to, from + 2000)) ?? from;
  const delay = k < readings.length ? (inPhase[k].at - from) / 1000 : null;
  // The readings as they changed, not every update.
  const changes = [];
  readings.forEach((r, i) => {
    const s = shown(r);
    if (changes.at(-1)?.s !== s) changes.push({ s, at: (inPhase[i].at - from) / 1000 });
  });
  return {
    right: delay !== null && inPhase[k].at - written <= ONE_SCAN_MS * (phase.scans ?? 1),
    delay,
    length: (to - from) / 1000,
    written: (written - from) / 1000,
    readings: changes.map((c) => `${c.at.toFixed(1)}s ${c.s}`),
  };
}

// The modification times of the files a route reads, as seen by polling them.
function watchWrites(dirs) {
  const seen = new Set();
  const poll = () => {
    for (const d of dirs) for (const f of filesBelow(d, /\.jsonl?$/)) {
      try {
        seen.add(Math.floor(statSync(f).mtimeMs));
      } catch {}
    }
  };
  const timer = setInterval(poll, 100);
  return {
    stop: () => (clearInterval(timer), poll(), [...seen].sort((a, b) => a - b)),
    firstAfter: (t) => (poll(), [...seen].filter((w) => w >= t).sort((a, b) => a - b)[0] ?? null),
  };
}

const WATCHED = {
  'claude-code:default': ['.claude/projects', '.claude/sessions'],
  'codex-cli:default': ['.codex/sessions'],
  'claude-code:hooks': ['.local/state/wobbin/hooks/claude-code'],
  'codex-cli:hooks': ['.local/state/wobbin/hooks/codex-cli'],
};

// ---- what each route's files must look like; a tool that changed them fails here by name ----

const jsonLines = (file) =>
  readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => {
      try {
        return JSON.parse(l);
      } catch {
        return { unparsed: l.slice(0, 120) };
      }
    });

function filesBelow(dir, re) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesBelow(p, re));
    else if (re.test(e.name)) out.push(p);
  }
  return out;
}

const SHAPES = {
  // Read at the permission prompt, then once the turn is over.
  'claude-code:default': {
    atPrompt(run) {
      const problems = [];
      const sessions = filesBelow(path.join(run.home, '.claude/sessions'), /^\d+\.json$/);
      const live = sessions.map((f) => JSON.parse(readFileSync(f, 'utf8')));
      if (!live.some((s) => s.status === 'waiting' && s.waitingFor === 'permission prompt'))
        problems.push(
          `no ~/.claude/sessions/<pid>.json with "status":"waiting","waitingFor":"permission prompt" at the prompt (seen: ${JSON.stringify(live.map((s) => ({ status: s.status, waitingFor: s.waitingFor })))})`,
        );
      return problems;
    },
    atEnd(run) {
      const problems = [];
      const folder = path.join(run.home, '.claude/projects', run.proj.replace(/\//g, '-'));
      const files = filesBelow(folder, /\.jsonl$/);
      if (files.length !== 1) return [`expected one transcript in ${folder}, found ${files.length}`];
      const lines = jsonLines(files[0]);
      const bad = lines.filter((l) => l.unparsed || typeof l.type !== 'string');
      if (bad.length) problems.push(`transcript lines without a "type": ${JSON.stringify(bad.slice(0, 2))}`);
      const prompt = lines.findIndex((l) => l.type === 'user' && l.timestamp && JSON.stringify(l.message ?? '').includes(PROMPT));
      const toolUse = lines.findIndex(
        (l) => l.type === 'assistant' && l.timestamp && (l.message?.content ?? []).some?.((c) => c.type === 'tool_use' && c.name === 'Bash'),
      );
      const end = lines.findLastIndex((l) => l.type === 'system' && l.subtype === 'turn_duration');
      if (prompt < 0) problems.push('no {"type":"user","timestamp",...} line holding the prompt');
      if (toolUse < 0) problems.push('no {"type":"assistant","timestamp",...} line with a tool_use of Bash');
      if (end < 0 || end < toolUse) problems.push('the turn does not end with a {"type":"system","subtype":"turn_duration"} line');
      const live = filesBelow(path.join(run.home, '.claude/sessions'), /^\d+\.json$/).map((f) => JSON.parse(readFileSync(f, 'utf8')));
      if (!live.some((s) => s.status === 'idle')) problems.push(`no live session file reads "status":"idle" after the turn (${JSON.stringify(live.map((s) => s.status))})`);
      return problems;
    },
  },
  'codex-cli:default': {
    atPrompt(run) {
      const files = filesBelow(path.join(run.home, '.codex/sessions'), /^rollout-.*\.jsonl$/);
      if (files.length !== 1) return [`expected one rollout-*.jsonl below ~/.codex/sessions, found ${files.length}`];
      const lines = jsonLines(files[0]);
      const call = lines.findLastIndex(
        (l) => l.type === 'response_item' && l.payload?.type === 'function_call' && String(l.payload.arguments).includes('"require_escalated"'),
      );
      if (call < 0) return ['no response_item function_call with "sandbox_permissions":"require_escalated" while the command waits for approval'];
      if (lines.slice(call).some((l) => l.payload?.type === 'function_call_output'))
        return ['a function_call_output follows the escalation request before it was approved'];
      return [];
    },
    atEnd(run) {
      const problems = [];
      const files = filesBelow(path.join(run.home, '.codex/sessions'), /^rollout-.*\.jsonl$/);
      if (files.length !== 1) return [`expected one rollout-*.jsonl below ~/.codex/sessions, found ${files.length}`];
      const lines = jsonLines(files[0]);
      const bad = lines.filter((l) => l.unparsed || typeof l.timestamp !== 'string' || typeof l.type !== 'string' || typeof l.payload !== 'object');
      if (bad.length) problems.push(`rollout lines not of the shape {"timestamp","type","payload"}: ${JSON.stringify(bad.slice(0, 2)).slice(0, 300)}`);
      const events = lines.filter((l) => l.type === 'event_msg').map((l) => l.payload?.type);
      if (!events.includes('task_started')) problems.push('no event_msg task_started');
      if (events.at(-1) !== 'task_complete') problems.push(`the last event_msg is ${JSON.stringify(events.at(-1))}, not task_complete`);
      return problems;
    },
  },
};
// The hook route: the log the README's hook writes, in the order the events came.
const HOOK_ORDER = ['UserPromptSubmit', 'PreToolUse', 'PermissionRequest', 'PostToolUse', 'Stop'];
for (const tool of ['claude-code', 'codex-cli']) {
  SHAPES[`${tool}:hooks`] = {
    atPrompt: () => [],
    atEnd(run) {
      const log = path.join(run.home, '.local/state/wobbin/hooks', tool, 'events.jsonl');
      if (!existsSync(log)) return [`the README's hook wrote no ${log}`];
      const types = jsonLines(log).map((l) => l.type);
      let at = 0;
      for (const t of types) if (t === HOOK_ORDER[at]) at++;
      return at === HOOK_ORDER.length ? [] : [`the hook log's types ${JSON.stringify(types)} lack ${HOOK_ORDER.slice(at).join(', ')} in the order ${HOOK_ORDER.join(' < ')}`];
    },
  };
}

// ---- the cases ----

const screenDone = (s, cli) => !cli.busy(s) && cli.ready(s);
const screenAsks = (s, cli) => cli.asking(s);
// The prompt reached the model server: the tool is at work.
const asked = (session, script) => ({ server: { session, what: { phase: 'first', script: script.prompt } }, entered: session });
// The model server sent the last of the turn; the tool's end follows at once.
const ended = (session, script) => ({ server: { session, what: { step: 'turn-end', script: script.prompt } } });
// What the hook route cannot know with these versions, by tool: the phase is shown, not asserted
// (where only the error text is out of its reach, the rest is asserted).
const QUIET = {
  'claude-code': 'no hook fires between the prompt and the end of the turn, as after an Esc',
  'codex-cli': 'no hook fires between the prompt and the end of the turn, as after an Esc',
};
const NO_ESC_HOOK = { 'claude-code': 'no hook fires at Esc', 'codex-cli': 'no hook fires at Esc (0.177.3 has no Interrupt)' };
const NO_ERROR_TEXT = { 'claude-code': { error: undefined }, 'codex-cli': 'no hook fires when it gives up (it has no StopFailure)' };
// After an API error: Codex CLI writes a new session's rollout only once its first turn runs.
const NEW_SESSION_UNSEEN = { 'codex-cli': 'a new session writes nothing until its first prompt' };
const NO_CLEAR_HOOK = { 'claude-code': 'no hook fires at /clear' };
// Codex CLI's failed turn ends with no hook: its session reads busy for a minute beside the next.
const FAILED_TURN_BUSY = { 'codex-cli': { count: undefined } };
// Closed by its terminal or by quitting, Claude Code fires SessionEnd: the turn reads done.
const SESSION_END = { 'claude-code': { want: [...DONE, 'none'] } };
const IDLE = { key: 'idle', name: 'tool open, no prompt yet', want: ['none', 'idle'], count: 0 };

// An ordinary turn: the prompt, the permission prompt held a while, the approval, the end; with
// `check`, the files' shapes at the prompt and at the end.
async function driveTurn(c, s, { busy = 'busy', approved = 'busyAgain', check = false } = {}) {
  c.mark(busy, await s.submitPrompt(SCRIPTS.turn.prompt), asked(s, SCRIPTS.turn));
  c.mark('waiting', await s.until(screenAsks, 'the permission prompt'), { server: { session: s, what: { step: 'tool-call' } } });
  await sleep(HOLD.waiting);
  if (check) c.problems.push(...c.shapes.atPrompt(s));
  c.mark(approved, await s.approve(), { action: true });
  c.mark('done', await s.until(screenDone, 'the end of the turn'), ended(s, SCRIPTS.turn));
  await sleep(HOLD.done);
  if (check) c.problems.push(...c.shapes.atEnd(s));
}

// Each case drives its sessions and marks the moment each phase began: what the screen showed, or
// the key pressed (action). Phases name what each reading must be.
export const CASES = [
  {
    id: 'turn',
    title: 'an ordinary turn with a command to approve',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, text streaming', want: BUSY, count: 1 },
      { key: 'waiting', name: 'at the permission prompt', want: ['waiting'], count: 1 },
      { key: 'busyAgain', name: 'approved: command runs, text streams', want: BUSY, count: 1 },
      { key: 'done', name: 'turn over, at the input box', want: DONE, count: 0 },
    ],
    async drive(c) {
      await driveTurn(c, c.sessions[0], { check: true });
    },
  },
  {
    id: 'two',
    title: 'two sessions: A (folder "shop") waits for approval while B (folder "blog") works, then B ends',
    folders: ['shop', 'blog'],
    phases: [
      IDLE,
      { key: 'aBusy', name: 'A: request sent, text streaming', want: BUSY, count: 1 },
      { key: 'aWaits', name: 'A at the permission prompt', want: ['waiting'], count: 1, names: 'shop' },
      { key: 'bWorks', name: 'A waits, B works', want: ['waiting'], count: 2, names: 'shop' },
      { key: 'bDone', name: "A still waits, B's turn over", want: ['waiting'], count: 1, names: 'shop' },
      { key: 'aApproved', name: 'A approved: command runs, text streams', want: BUSY, count: 1 },
      { key: 'done', name: 'both turns over', want: DONE, count: 0 },
    ],
    async drive(c) {
      const [a, b] = c.sessions;
      c.mark('aBusy', await a.submitPrompt(SCRIPTS.turn.prompt), asked(a, SCRIPTS.turn));
      c.mark('aWaits', await a.until(screenAsks, 'the permission prompt'), { server: { session: a, what: { step: 'tool-call' } } });
      await sleep(8000);
      c.mark('bWorks', await b.submitPrompt(SCRIPTS.stream.prompt), asked(b, SCRIPTS.stream));
      c.mark('bDone', await b.until(screenDone, "the end of B's turn"), ended(b, SCRIPTS.stream));
      await sleep(20000);
      c.mark('aApproved', await a.approve(), { action: true });
      c.mark('done', await a.until(screenDone, "the end of A's turn"), ended(a, SCRIPTS.turn));
      await sleep(20000);
    },
  },
  {
    id: 'long',
    title: 'an approved command that runs 150 s, printing every 10 s',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, text streaming', want: BUSY, count: 1 },
      { key: 'waiting', name: 'at the permission prompt', want: ['waiting'], count: 1 },
      { key: 'running', name: 'approved: the command runs 150 s', want: BUSY, count: 1, moving: true },
      { key: 'done', name: 'turn over, at the input box', want: DONE, count: 0 },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.long.prompt), asked(s, SCRIPTS.long));
      c.mark('waiting', await s.until(screenAsks, 'the permission prompt'), { server: { session: s, what: { step: 'tool-call' } } });
      await sleep(8000);
      c.mark('running', await s.approve(), { action: true });
      c.mark('done', await s.until(screenDone, 'the end of the turn', 400000), ended(s, SCRIPTS.long));
      await sleep(HOLD.done);
    },
  },
  {
    id: 'silent',
    title: 'the model silent for 90 s before its answer streams',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent: 90 s of silence, then the answer streams', want: BUSY, count: 1, moving: true, hooksCannotKnow: QUIET },
      { key: 'done', name: 'turn over, at the input box', want: DONE, count: 0 },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.silent.prompt), asked(s, SCRIPTS.silent));
      c.mark('done', await s.until(screenDone, 'the end of the answer', 300000), ended(s, SCRIPTS.silent));
      await sleep(HOLD.done);
    },
  },
  {
    id: 'esc',
    title: 'Esc while the answer streams',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, text streaming', want: BUSY, count: 1 },
      // Nothing at work: an interrupted turn may read as no task at all.
      { key: 'esc', name: 'Esc pressed: the turn stops', want: [...DONE, 'none'], count: 0, hooksCannotKnow: NO_ESC_HOOK },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.interrupt.prompt), asked(s, SCRIPTS.interrupt));
      await sleep(12000);
      s.keys('Escape');
      c.mark('esc', Date.now(), { action: true });
      await s.until(screenDone, 'the input box after Esc');
      await sleep(HOLD.done);
    },
  },
  {
    id: 'refused',
    title: 'the API refuses the request (HTTP 400 after 5 s), the tool gives up',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, no answer yet', want: BUSY, count: 1 },
      { key: 'error', name: 'the tool shows the API error', want: ['error'], count: 0, error: ERROR_TEXT, hooksCannotKnow: NO_ERROR_TEXT },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.refused.prompt), asked(s, SCRIPTS.refused));
      c.mark('error', await s.until((x, cli) => cli.refused(x), 'the API error'), { server: { session: s, what: { step: 'refused' }, last: true } });
      await sleep(HOLD.done);
    },
  },
  {
    // Codex CLI gives up on a 401 as on a 400; Claude Code retries it for minutes.
    id: 'retry',
    title: 'HTTP 401 on every attempt: Claude Code retries for about 3 minutes, then gives up',
    tools: ['claude-code'],
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, the tool retrying', want: BUSY, count: 1, moving: true, hooksCannotKnow: QUIET },
      { key: 'error', name: 'the tool gave up and shows the error', want: ['error'], count: 0, error: ERROR_TEXT, hooksCannotKnow: NO_ERROR_TEXT },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.unauthorised.prompt), asked(s, SCRIPTS.unauthorised));
      c.mark('error', await s.until((x, cli) => cli.refused(x) && !cli.busy(x), 'the tool to give up', 400000));
      await sleep(20000);
    },
  },
  {
    // What the user does after an API error: Claude Code's /clear starts a new session in the
    // same process, Codex CLI's /new a new session; then a good turn.
    id: 'moveon',
    title: 'an API error, then a new session (/clear, /new) and a good turn',
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, no answer yet', want: BUSY, count: 1 },
      { key: 'error', name: 'the tool shows the API error', want: ['error'], count: 0, error: ERROR_TEXT, hooksCannotKnow: NO_ERROR_TEXT },
      { key: 'cleared', name: 'a new session: the error is over', want: [...DONE, 'none'], count: 0, toolCannotKnow: NEW_SESSION_UNSEEN, hooksCannotKnow: NO_CLEAR_HOOK },
      { key: 'busyAgain', name: 'the next turn: request sent, text streaming', want: BUSY, count: 1, hooksCannotKnow: FAILED_TURN_BUSY },
      { key: 'waiting', name: 'at the permission prompt', want: ['waiting'], count: 1, hooksCannotKnow: FAILED_TURN_BUSY },
      { key: 'approved', name: 'approved: command runs, text streams', want: BUSY, count: 1 },
      { key: 'done', name: 'turn over, at the input box', want: DONE, count: 0 },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.refused.prompt), asked(s, SCRIPTS.refused));
      c.mark('error', await s.until((x, cli) => cli.refused(x), 'the API error'), { server: { session: s, what: { step: 'refused' }, last: true } });
      await sleep(HOLD.done);
      c.mark('cleared', await s.newSession(), { action: true });
      await sleep(HOLD.done);
      await driveTurn(c, s, { busy: 'busyAgain', approved: 'approved' });
    },
  },
  ...['kill', 'hangup', 'quit'].map((how) => ({
    // Closed at its permission prompt: killed, its terminal closed, or quit by the user. Codex
    // CLI's daemons stay behind in each case.
    id: `closed-${how}`,
    title: `the tool closed at its permission prompt: ${{ kill: 'SIGKILL', hangup: 'its terminal closed (SIGHUP)', quit: 'Esc, then quit' }[how]}`,
    phases: [
      IDLE,
      { key: 'busy', name: 'request sent, text streaming', want: BUSY, count: 1 },
      { key: 'waiting', name: 'at the permission prompt', want: ['waiting'], count: 1 },
      // The process table is read every scan: closed, the tool is gone within two.
      { key: 'closed', name: 'the tool closed: nothing at work', want: how === 'quit' ? [...DONE, 'none'] : ['none', 'idle'], count: 0, scans: 2, hooksCannotKnow: SESSION_END },
    ],
    async drive(c) {
      const [s] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.turn.prompt), asked(s, SCRIPTS.turn));
      c.mark('waiting', await s.until(screenAsks, 'the permission prompt'), { server: { session: s, what: { step: 'tool-call' } } });
      await sleep(HOLD.waiting);
      c.mark('closed', await s.close(how), { action: true });
      await sleep(HOLD.done);
    },
  })),
  {
    // A session file left behind long ago whose pid another program has since: pid 1 of the
    // namespace (a shell), and one that is no process id.
    id: 'leftover',
    title: 'a left-behind "waiting" session file whose pid is another program\'s, or none',
    tools: ['claude-code'],
    phases: [IDLE, { key: 'leftover', name: 'the left-behind file is there', want: ['none', 'idle'], count: 0 }],
    async drive(c) {
      const [s] = c.sessions;
      const sessions = path.join(s.home, '.claude/sessions');
      mkdirSync(sessions, { recursive: true });
      for (const pid of [1, -1]) {
        const state = { pid, sessionId: `left-${pid}`, cwd: s.proj, kind: 'interactive', status: 'waiting', waitingFor: 'permission prompt', updatedAt: Date.now() - 3600000 };
        writeFileSync(path.join(sessions, `${pid}.json`), JSON.stringify(state) + '\n');
      }
      c.mark('leftover', Date.now(), { action: true });
      await sleep(HOLD.done);
    },
  },
  {
    // Across tools, what needs the user wins: a wait of one tool outranks another tool's error.
    id: 'crosswait',
    title: 'Claude Code stuck on an API error (folder "api") while Codex CLI asks to run a command (folder "shop")',
    tools: ['claude-code'],
    beside: { 'claude-code': 'codex-cli' },
    folders: ['api', 'shop'],
    phases: [
      IDLE,
      { key: 'busy', name: 'Claude Code: request sent, no answer yet', want: BUSY, count: 1 },
      { key: 'error', name: 'Claude Code shows the API error', want: ['error'], count: 0, error: ERROR_TEXT, workflow: 'blocked', hooksCannotKnow: NO_ERROR_TEXT },
      { key: 'otherBusy', name: 'Codex CLI works beside the error', of: 'codex-cli', want: BUSY, count: 1 },
      { key: 'otherWaits', name: "Codex CLI waits: its wait comes before Claude Code's error", of: 'codex-cli', want: ['waiting'], count: 1, names: 'shop', workflow: 'waiting_input', focus: 'codex-cli' },
      { key: 'otherApproved', name: 'Codex CLI approved: its command runs', of: 'codex-cli', want: BUSY, count: 1 },
      { key: 'otherDone', name: "Codex CLI's turn over: Claude Code's error stands", want: ['error'], count: 0, workflow: 'blocked', focus: 'claude-code' },
    ],
    async drive(c) {
      const [s, other] = c.sessions;
      c.mark('busy', await s.submitPrompt(SCRIPTS.refused.prompt), asked(s, SCRIPTS.refused));
      c.mark('error', await s.until((x, cli) => cli.refused(x), 'the API error'), { server: { session: s, what: { step: 'refused' }, last: true } });
      await sleep(HOLD.done);
      c.mark('otherBusy', await other.submitPrompt(SCRIPTS.turn.prompt), asked(other, SCRIPTS.turn));
      c.mark('otherWaits', await other.until(screenAsks, 'the permission prompt'), { server: { session: other, what: { step: 'tool-call' } } });
      await sleep(HOLD.done);
      c.mark('otherApproved', await other.approve(), { action: true });
      c.mark('otherDone', await other.until(screenDone, 'the end of the turn'), ended(other, SCRIPTS.turn));
      await sleep(HOLD.done);
    },
  },
];

// The newest lines of the files the tool and the hook wrote lately, to tell what the tool wrote
// when a reading is wrong.
function tails(home, since) {
  const out = {};
  for (const d of ['.claude/projects', '.claude/sessions', '.codex/sessions', '.local/state/wobbin/hooks']) {
    for (const f of filesBelow(path.join(home, d), /\.jsonl?$/)) {
      try {
        if (statSync(f).mtimeMs < since) continue;
        const lines = readFileSync(f, 'utf8').split('\n').filter((l) => l.trim());
        out[path.relative(home, f)] = lines.slice(-3).map((l) => l.slice(0, 400));
      } catch {}
    }
  }
  return out;
}

// The phase as the route can know it: a limit of the tool's (on both routes), else on the hook
// route one of the hooks', either says why the phase is not asserted, or which checks to drop.
function forRoute(phase, tool, route) {
  const limit = phase.toolCannotKnow?.[tool] ?? (route === 'hooks' ? phase.hooksCannotKnow?.[tool] : undefined);
  if (typeof limit === 'string') return { ...phase, cannotKnow: limit };
  return limit ? { ...phase, ...limit } : phase;
}

// ---- one case, one tool, one route ----

export async function runCase(kase, tool, route) {
  const root = mkdtempSync(path.join(os.tmpdir(), `wobbin-real-${kase.id}-${tool}-${route}-`));
  const result = { case: kase.id, tool, route, phases: {}, problems: [], movement: null, evidence: {} };
  const folders = kase.folders ?? ['proj'];
  let space;
  let sessions = [];
  let app;
  try {
    space = await new ProcessSpace().open();
    // The sessions after the first are of the tool `beside` names, when the case has one.
    const toolOf = (i) => (i > 0 && kase.beside?.[tool]) || tool;
    sessions = folders.map((folder, i) => new ToolRun({ tool: toolOf(i), root, hooks: route === 'hooks', folder, folders, space }));
    const tools = [...new Set(sessions.map((s) => s.tool))];
    const firstOf = (t) => sessions.find((s) => s.tool === t);
    for (const t of tools) firstOf(t).seed();
    // The descriptions as shipped; on the hook route the hook one copied over, as the README says.
    const resources = path.join(root, 'resources');
    mkdirSync(path.join(resources, 'providers'), { recursive: true });
    for (const t of tools) {
      copyFileSync(path.join(SHIPPED, `${t}.toml`), path.join(resources, 'providers', `${t}.toml`));
      if (route === 'hooks') copyFileSync(path.join(SHIPPED, 'hooks', `${t}.toml`), path.join(resources, 'providers', `${t}.toml`));
    }
    const binary = space.wrapper(path.join(root, 'wobbin-in-space'), process.env.WOBBIN_BINARY);
    app = await startApp({ env: { HOME: sessions[0].home, WOBBIN_RESOURCE_DIR: resources }, binary });
    const pages = await app.pages(3);
    const updates = await pages.pet.collect('monitor-update');

    const watch = watchWrites(tools.flatMap((t) => WATCHED[`${t}:${route}`]).map((d) => path.join(sessions[0].home, d)));
    // One after the other: the first of a tool trusts the hooks for the ones after it.
    for (const s of sessions) await s.start({ review: firstOf(s.tool) === s });
    const marks = [{ key: 'idle', at: Date.now(), action: true }];
    const c = {
      sessions,
      problems: result.problems,
      shapes: SHAPES[`${tool}:${route}`],
      // A phase began when the screen showed it, or earlier when the model server saw its step
      // (`server`: which session's server, the fields of the step, the last such step or the
      // first) or the tool first wrote after its prompt was entered (`entered`: that session).
      mark(key, at, { action = false, server = null, entered = null } = {}) {
        const since = marks.at(-1).at;
        const served = server ? server.session.serverAt(server.what, since, { last: server.last, until: at }) : null;
        const wrote = entered ? watch.firstAfter(entered.enteredAt) : null;
        const first = Math.min(...[served, wrote].filter((t) => t !== null));
        if (first < at) {
          at = first;
          action = true;
        }
        marks.push({ key, at, action });
        result.evidence[key] = tails(sessions[0].home, at - 3000);
      },
    };
    await sleep(HOLD.idle);
    await kase.drive(c);
    marks.push({ key: 'end', at: Date.now(), action: true });
    result.evidence.end = tails(sessions[0].home, marks.at(-2).at - 3000);

    const all = await updates.kept();
    const writes = watch.stop();
    // The screen shows a change a little after the tool wrote it (seconds, on a loaded machine):
    // the last write shortly before the screen changed, and after the phase before began, is the
    // moment of the change. A key pressed is its own moment.
    const at = [];
    for (const m of marks) {
      const floor = at.at(-1) ?? 0;
      const write = writes.findLast((w) => w >= Math.max(floor, m.at - 4000) && w <= m.at);
      at.push(m.action ? m.at : (write ?? m.at));
    }
    for (const [i, m] of marks.slice(0, -1).entries()) {
      const phaseOf = (key) => key && kase.phases.find((p) => p.key === key) && forRoute(kase.phases.find((p) => p.key === key), tool, route);
      const phase = phaseOf(m.key);
      result.phases[m.key] = { ...judge(all, tool, phase, at[i], at[i + 1], writes, phaseOf(marks[i + 1]?.key), route), cannotKnow: phase.cannotKnow };
    }
    // The pet must not speed up once the work is over.
    const last = at[marks.length - 2];
    const before = all.filter((u) => u.at < last).at(-1)?.payload;
    const after = all.filter((u) => u.at >= last).map((u) => u.payload);
    const fastest = after.reduce((m, u) => (MOVEMENT_RANK[u.movement] > MOVEMENT_RANK[m.movement] ? u : m), after[0] ?? before);
    result.movement = {
      atTurnEnd: before ? `${before.movement} ${before.score}` : 'none',
      fastestAfter: fastest ? `${fastest.movement} ${fastest.score}` : 'none',
      spedUp: !!before && !!fastest && MOVEMENT_RANK[fastest.movement] > MOVEMENT_RANK[before.movement],
    };
    result.timeline = Object.fromEntries(marks.map((m) => [m.key, new Date(m.at).toISOString()]));
    result.writes = writes.map((w) => new Date(w).toISOString());
    result.updates = all.map((u) => ({ at: new Date(u.at).toISOString(), reading: readingOf(u.payload, tool), score: u.payload.score, providers: u.payload.providers }));
  } catch (e) {
    result.error = `${e.message}\n${app ? app.stderr.split('\n').slice(-15).join('\n') : ''}`;
  } finally {
    result.server = sessions.flatMap((s) => s.serverEvents());
    for (const s of sessions) await s.stop();
    await app?.stop();
    space?.close();
    if (process.env.WOBBIN_ARTEFACT_DIR) {
      const dir = path.join(process.env.WOBBIN_ARTEFACT_DIR, 'realtools');
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `${kase.id}-${tool}-${route}.json`), JSON.stringify(result, null, 2));
    }
    rmSync(root, { recursive: true, force: true });
  }
  return result;
}

const ROUTE_NAME = { default: 'own files', hooks: 'hooks' };

export function verdict(j) {
  if (!j) return 'not reached';
  if (j.cannotKnow) return `hooks cannot know (${j.cannotKnow}): ${j.right ? `right, ${j.delay.toFixed(1)} s` : j.readings.join(', ')}`;
  if (j.right) return `right, ${j.delay.toFixed(1)} s`;
  const when = j.delay === null ? 'never right' : `right after ${j.delay.toFixed(1)} s`;
  return `**wrong** (${when} of ${j.length.toFixed(0)} s; ${j.readings.join(', ')})`;
}

// One table per case: its phases down, each tool and route across; a reading is shown as
// status/activeSessionCount ("still" when the pet stood still).
export function table(results) {
  const out = [];
  for (const kase of CASES) {
    const rank = (r) => TOOL_IDS.indexOf(r.tool) * 2 + ROUTES.indexOf(r.route);
    const rs = results.filter((r) => r.case === kase.id).sort((a, b) => rank(a) - rank(b));
    if (!rs.length) continue;
    const cols = rs.map((r) => `${r.tool} ${ROUTE_NAME[r.route]}`);
    out.push(`### ${kase.title}`, '', `| phase | ${cols.join(' | ')} |`, `|---|${cols.map(() => '---').join('|')}|`);
    for (const p of kase.phases) out.push(`| ${p.name} | ${rs.map((r) => verdict(r.phases[p.key])).join(' | ')} |`);
    out.push(`| pet at the end / fastest after | ${rs.map((r) => (r.movement ? `${r.movement.atTurnEnd} / ${r.movement.fastestAfter}` : '-')).join(' | ')} |`);
    const failed = rs.filter((r) => r.error || r.problems.length);
    for (const r of failed) out.push('', `${r.tool} ${ROUTE_NAME[r.route]}: ${r.error ? `did not finish: ${r.error.split('\n')[0]}` : r.problems.join('; ')}`);
    out.push('');
  }
  return out.join('\n');
}

// Every case, tool and route side by side (up to `jobs` at a time, the longest first), each in a node
// process of its own, so that one case's polling never delays another's clock.
export async function runAll(jobs) {
  const todo = [];
  for (const kase of CASES) for (const tool of kase.tools ?? TOOL_IDS) for (const route of ROUTES) todo.push([kase, tool, route]);
  const order = ['retry', 'long', 'silent', 'moveon', 'crosswait', 'two', 'turn', 'closed-kill', 'closed-hangup', 'closed-quit', 'esc', 'refused', 'leftover'];
  todo.sort((a, b) => order.indexOf(a[0].id) - order.indexOf(b[0].id));
  const only = process.env.WOBBIN_REALTOOLS_CASES?.split(',');
  const queue = only ? todo.filter(([k]) => only.includes(k.id)) : todo;
  const outDir = mkdtempSync(path.join(os.tmpdir(), 'wobbin-real-results-'));
  const results = [];
  // Started a few seconds apart: a dozen tools and programs starting at one moment starve each
  // other for minutes on a small machine, which no user meets.
  const worker = async (k) => {
    await sleep(k * STAGGER_MS);
    for (let next; (next = queue.shift()); ) {
      const [kase, tool, route] = next;
      const out = path.join(outDir, `${kase.id}-${tool}-${route}.json`);
      const child = spawn(process.execPath, [...process.execArgv.filter((a) => a.startsWith('--experimental')), ONE_CASE, kase.id, tool, route, out], { stdio: ['ignore', 'inherit', 'inherit'] });
      const code = await new Promise((r) => child.on('exit', (c, sig) => r(c ?? sig)));
      results.push(existsSync(out) ? JSON.parse(readFileSync(out, 'utf8')) : { case: kase.id, tool, route, phases: {}, problems: [], error: `its process ended with ${code}` });
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, (_, k) => worker(k)));
  rmSync(outDir, { recursive: true, force: true });
  return results;
}

export const TOOL_IDS = ['claude-code', 'codex-cli'];
export const ROUTES = ['default', 'hooks'];
const ONE_CASE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'one-case.mjs');
