// The real program among files that would hold up a careless reader: a named pipe among the
// provider descriptions, a named pipe named like Claude Code's newest transcript, and 28 levels of
// folder links that fan out and meet again (2^28 ways down, no cycle) in the transcripts' folder.
// It starts as without them, reads the real transcript at every scan and still quits on SIGTERM.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, toolProcess } from './harness.mjs';

const SHIPPED = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../resources/providers');
const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-hostile-'));
const home = path.join(root, 'home');
const resources = path.join(root, 'resources');
const projects = path.join(home, '.claude/projects');
const transcript = path.join(projects, '-home-jo-app/0b6c.jsonl');
const LEVELS = 28;
let app;
let feeder;

const promptLine = () =>
  JSON.stringify({
    type: 'user',
    message: { role: 'user', content: 'fix the login page' },
    timestamp: new Date().toISOString(),
    cwd: '/home/jo/app',
    sessionId: '0b6c',
  }) + '\n';

before(async () => {
  mkdirSync(path.join(resources, 'providers'), { recursive: true });
  copyFileSync(path.join(SHIPPED, 'claude-code.toml'), path.join(resources, 'providers', 'claude-code.toml'));
  execFileSync('mkfifo', [path.join(resources, 'providers', 'zz.toml')]);

  mkdirSync(path.dirname(transcript), { recursive: true });
  writeFileSync(transcript, promptLine());
  // A pipe named like a newer session of the same project: its time is later than the log's.
  const pipe = path.join(projects, '-home-jo-app/zz.jsonl');
  execFileSync('mkfifo', [pipe]);
  const later = new Date(Date.now() + 3600 * 1000);
  utimesSync(pipe, later, later);

  for (let i = 0; i < LEVELS; i++) {
    const level = path.join(projects, 'diamond', `d${i}`);
    mkdirSync(level, { recursive: true });
    const next = path.join(projects, 'diamond', `d${i + 1}`);
    symlinkSync(next, path.join(level, 'l'));
    symlinkSync(next, path.join(level, 'r'));
  }
  mkdirSync(path.join(projects, 'diamond', `d${LEVELS}`));

  // The session stays at work: a new prompt line every second.
  feeder = setInterval(() => appendFileSync(transcript, promptLine()), 1000);
  // The transcript's claude: once the program has seen one (another test's), a session with none
  // running reads none.
  toolProcess('claude');
  app = await startApp({ env: { HOME: home, WOBBIN_RESOURCE_DIR: resources } });
});

after(async () => {
  clearInterval(feeder);
  await app?.stop();
  rmSync(root, { recursive: true, force: true });
});

test('the pipes and the link diamond neither hold up nor blank the monitor', async () => {
  const pages = await app.pages(3);
  const updates = [];
  for (let i = 0; i < 3; i++) updates.push(await pages.pet.waitForEvent('monitor-update', { timeout: 60000 }));

  const description = path.join(resources, 'providers', 'zz.toml');
  const readLines = app.stderr.split('\n').filter((l) => l.startsWith('monitor: failed to read'));
  assert.deepEqual(readLines, [`monitor: failed to read ${description}: not a regular file`], app.stderr.slice(-3000));
  assert.match(app.stderr, /monitor: loaded provider 'Claude Code'/);

  for (const update of updates) {
    const claude = update.providers.find((p) => p.providerId === 'claude-code');
    assert.ok(claude, JSON.stringify(update.providers));
    assert.notEqual(claude.isFallback, true, JSON.stringify(claude));
    // Dated by the transcript's own lines, not by the pipe's time an hour ahead.
    assert.ok(Math.abs(Date.now() - claude.lastActiveTs) < 120000, JSON.stringify(claude));
    assert.notEqual(claude.activity, 'inactive', JSON.stringify(claude));
  }
  assert.doesNotMatch(app.stderr, /scan timeout/);
  assert.doesNotMatch(app.stderr, /walk (timed out|gave up)/);

  process.kill(app.programPid(), 'SIGTERM');
  const ended = await Promise.race([app.exit, new Promise((r) => setTimeout(() => r('still running'), 60000))]);
  assert.deepEqual(ended, { code: 0, signal: null }, app.stderr.slice(-3000));
});
