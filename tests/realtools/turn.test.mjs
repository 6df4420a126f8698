// The monitor against the real Claude Code and Codex CLI (the pinned packages of tests/realtools):
// each tool runs one ordinary turn in a terminal, driven by keys as a user drives it, against the
// stand-in model server, while the real program watches the same HOME. For every phase of the
// turn the reading must be right within one scan of the tool's change, on both routes: the
// shipped descriptions (the tools' own files) and the README's hooks. The two routes of one tool
// run one after the other (the process fallback sees every process of that name); the two tools
// run side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../e2e/harness.mjs';
import { ToolRun, checkInstalled, REPO } from './tools.mjs';
import { PROMPT } from './model-server.mjs';

const SHIPPED = path.join(REPO, 'resources/providers');
// One scan is 3 s; the reading of a change may take one whole scan and the scan's own time.
const ONE_SCAN_MS = 4000;
const BUSY = ['thinking', 'generating', 'running'];
const PHASES = [
  { key: 'idle', name: 'tool open, no prompt yet', want: ['none', 'idle'] },
  { key: 'busy', name: 'request sent, text streaming', want: BUSY },
  { key: 'waiting', name: 'at the permission prompt', want: ['waiting'] },
  { key: 'busyAgain', name: 'approved: command runs, text streams', want: BUSY },
  { key: 'done', name: 'turn over, at the input box', want: ['completed', 'idle'] },
];
const MOVEMENT_RANK = { idle: 0, walk: 1, run: 2, sprint: 3 };
// How long each phase is held or watched.
const HOLD = { idle: 6000, waiting: 12000, done: 30000 };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the monitor says of the tool: its main reading's status, else its process fallback's.
function readingOf(update, tool) {
  const main = update.providers.find((p) => p.providerId === tool);
  const fallback = update.providers.find((p) => p.providerId === `${tool}-process`);
  return main?.taskStatus ?? fallback?.taskStatus ?? 'none';
}

// A phase is right when, from some update on, every update of the phase reads right, and the
// first of them came at most one scan after the tool's files changed (a hook, for one, writes
// only once the command it reports has finished). Delays count from the tool's change.
function judge(updates, tool, phase, from, to, writes) {
  const inPhase = updates.filter((u) => u.at >= from && u.at < to);
  const readings = inPhase.map((u) => readingOf(u.payload, tool));
  let k = readings.length;
  while (k > 0 && phase.want.includes(readings[k - 1])) k--;
  // The first write of the change, waited for at most two seconds.
  const written = writes.find((w) => w >= from && w < Math.min(to, from + 2000)) ?? from;
  const delay = k < readings.length ? (inPhase[k].at - from) / 1000 : null;
  return {
    right: delay !== null && inPhase[k].at - written <= ONE_SCAN_MS,
    delay,
    written: (written - from) / 1000,
    readings: readings.map((r, i) => `${((inPhase[i].at - from) / 1000).toFixed(1)}s ${r}`),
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
  return { stop: () => (clearInterval(timer), poll(), [...seen].sort((a, b) => a - b)) };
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

// ---- one tool, one route ----

async function runCase(tool, route) {
  const root = mkdtempSync(path.join(os.tmpdir(), `wobbin-real-${tool}-${route}-`));
  const run = new ToolRun({ tool, root, hooks: route === 'hooks' });
  const shapes = SHAPES[`${tool}:${route}`];
  let app;
  const result = { tool, route, phases: {}, problems: [], movement: null };
  try {
    run.seed();
    // The descriptions as shipped; on the hook route the hook one copied over, as the README says.
    const resources = path.join(root, 'resources');
    mkdirSync(path.join(resources, 'providers'), { recursive: true });
    copyFileSync(path.join(SHIPPED, `${tool}.toml`), path.join(resources, 'providers', `${tool}.toml`));
    if (route === 'hooks') copyFileSync(path.join(SHIPPED, 'hooks', `${tool}.toml`), path.join(resources, 'providers', `${tool}.toml`));
    app = await startApp({ env: { HOME: run.home, WOBBIN_RESOURCE_DIR: resources } });
    const pages = await app.pages(3);
    const updates = await pages.pet.collect('monitor-update');

    const watch = watchWrites(WATCHED[`${tool}:${route}`].map((d) => path.join(run.home, d)));
    await run.start();
    const t = { idle: Date.now() };
    await sleep(HOLD.idle);
    t.busy = await run.submitPrompt();
    t.waiting = await run.until((s, cli) => cli.asking(s), 'the permission prompt');
    await sleep(HOLD.waiting);
    result.problems.push(...shapes.atPrompt(run));
    t.busyAgain = await run.approve();
    t.done = await run.until((s, cli) => !cli.busy(s) && cli.ready(s), 'the end of the turn', 90000);
    await sleep(HOLD.done);
    t.end = Date.now();
    result.problems.push(...shapes.atEnd(run));

    const all = await updates.kept();
    const writes = watch.stop();
    const order = ['idle', 'busy', 'waiting', 'busyAgain', 'done', 'end'];
    // The screen shows a change a little after the tool wrote it: a write shortly before the
    // screen changed is the moment of the change.
    const at = order.map((k) => (k === 'idle' || k === 'end' ? t[k] : (writes.find((w) => w >= t[k] - 1500 && w <= t[k]) ?? t[k])));
    for (const [i, phase] of PHASES.entries()) result.phases[phase.key] = judge(all, tool, phase, at[i], at[i + 1], writes);
    // The pet must not speed up once the work is over.
    const before = all.filter((u) => u.at < at[4]).at(-1)?.payload;
    const after = all.filter((u) => u.at >= at[4]).map((u) => u.payload);
    const fastest = after.reduce((m, u) => (MOVEMENT_RANK[u.movement] > MOVEMENT_RANK[m.movement] ? u : m), after[0] ?? before);
    result.movement = {
      atTurnEnd: before ? `${before.movement} ${before.score}` : 'none',
      fastestAfter: fastest ? `${fastest.movement} ${fastest.score}` : 'none',
      spedUp: !!before && !!fastest && MOVEMENT_RANK[fastest.movement] > MOVEMENT_RANK[before.movement],
    };
    result.timeline = Object.fromEntries(Object.entries(t).map(([k, v]) => [k, new Date(v).toISOString()]));
    result.writes = writes.map((w) => new Date(w).toISOString());
    result.updates = all.map((u) => ({ at: new Date(u.at).toISOString(), reading: readingOf(u.payload, tool), movement: u.payload.movement, score: u.payload.score, providers: u.payload.providers }));
  } catch (e) {
    result.error = `${e.message}\n${app ? app.stderr.split('\n').slice(-15).join('\n') : ''}`;
  } finally {
    await run.stop();
    await app?.stop();
    if (process.env.WOBBIN_ARTEFACT_DIR) {
      const dir = path.join(process.env.WOBBIN_ARTEFACT_DIR, 'realtools');
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `${tool}-${route}.json`), JSON.stringify(result, null, 2));
    }
    rmSync(root, { recursive: true, force: true });
  }
  return result;
}

function table(results) {
  const cols = results.map((r) => `${r.tool} ${r.route}`);
  const rows = [`| phase | ${cols.join(' | ')} |`, `|---|${cols.map(() => '---').join('|')}|`];
  for (const p of PHASES) {
    const cells = results.map((r) => {
      const j = r.phases[p.key];
      if (!j) return 'not reached';
      return j.right ? `right, ${j.delay.toFixed(1)} s${j.written > 0.05 ? ` (written at ${j.written.toFixed(1)} s)` : ''}` : `**wrong** (${j.delay === null ? 'never right' : `right after ${j.delay.toFixed(1)} s`}; ${j.readings.join(', ')})`;
    });
    rows.push(`| ${p.name} | ${cells.join(' | ')} |`);
  }
  rows.push(`| movement at turn end / fastest after | ${results.map((r) => (r.movement ? `${r.movement.atTurnEnd} / ${r.movement.fastestAfter}` : '-')).join(' | ')} |`);
  return rows.join('\n');
}

const missing = checkInstalled();
const lane = async (tool) => [await runCase(tool, 'default'), await runCase(tool, 'hooks')];
const results = missing ? null : Promise.all([lane('claude-code'), lane('codex-cli')]).then((l) => l.flat());

test('the pinned tools are installed', () => {
  assert.equal(missing, null, missing);
});

const CASES = [
  ['claude-code', 'default'],
  ['claude-code', 'hooks'],
  ['codex-cli', 'default'],
  ['codex-cli', 'hooks'],
];
for (const [tool, route] of CASES) {
  test(`${tool}, ${route === 'hooks' ? "the README's hooks" : 'the shipped descriptions'}: every phase of a turn reads right within one scan`, { skip: !!missing }, async () => {
    const all = await results;
    const r = all.find((x) => x.tool === tool && x.route === route);
    const shown = table(all);
    console.log(`${shown}\n`);
    if (process.env.WOBBIN_ARTEFACT_DIR) writeFileSync(path.join(process.env.WOBBIN_ARTEFACT_DIR, 'realtools', 'table.md'), shown + '\n');
    assert.equal(r.error, undefined, `the run did not finish: ${r.error}`);
    assert.deepEqual(r.problems, [], `${tool} wrote files of another shape than this test knows:\n${r.problems.join('\n')}`);
    const wrong = PHASES.filter((p) => !r.phases[p.key].right).map((p) => p.name);
    assert.deepEqual(wrong, [], `phases read wrong:\n${shown}`);
    assert.equal(r.movement.spedUp, false, `the pet sped up after the turn: ${r.movement.atTurnEnd} then ${r.movement.fastestAfter}`);
  });
}
