// The real program under a comma-decimal locale (de_DE.UTF-8, built with localedef into a private
// LOCPATH): the monitor's updates keep the fractions of their scores, and a Claude Code session
// that ended hours ago is read as quiet, not busy.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync, appendFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from './harness.mjs';

const SHIPPED = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../resources/providers');
const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-locale-'));
const home = path.join(root, 'home');
const rollout = path.join(home, '.codex/sessions/2026/12/16/rollout-2026-12-16T05-15-50-5f1e.jsonl');
let app;
let feeder;

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const codexLine = () =>
  JSON.stringify({ timestamp: new Date().toISOString(), type: 'response_item', payload: { type: 'message', role: 'assistant' } }) +
  '\n';

before(async () => {
  const locpath = path.join(root, 'locales');
  mkdirSync(locpath);
  try {
    execFileSync('localedef', ['-c', '-i', 'de_DE', '-f', 'UTF-8', path.join(locpath, 'de_DE.UTF-8')], { stdio: 'ignore' });
  } catch {
    // -c builds the locale despite warnings, and then still exits non-zero
  }
  assert.ok(existsSync(path.join(locpath, 'de_DE.UTF-8', 'LC_NUMERIC')), 'localedef built de_DE.UTF-8 (package locales)');

  const resources = path.join(root, 'resources');
  mkdirSync(path.join(resources, 'providers'), { recursive: true });
  for (const f of ['claude-code.toml', 'codex-cli.toml']) copyFileSync(path.join(SHIPPED, f), path.join(resources, 'providers', f));

  // A Claude Code session whose last prompt was three hours ago.
  const hoursAgo = new Date(Date.now() - 3 * 3600 * 1000);
  const transcript = path.join(home, '.claude/projects/-home-jo-app/0b6c.jsonl');
  write(
    transcript,
    JSON.stringify({
      parentUuid: null,
      type: 'user',
      message: { role: 'user', content: 'fix the login page' },
      uuid: 'u1',
      timestamp: hoursAgo.toISOString(),
      cwd: '/home/jo/app',
      sessionId: '0b6c',
      version: '2.1.348',
    }) + '\n',
  );
  utimesSync(transcript, hoursAgo, hoursAgo);
  // A Codex CLI session at work: a new line every second keeps it busy.
  write(rollout, codexLine());
  feeder = setInterval(() => appendFileSync(rollout, codexLine()), 1000);

  app = await startApp({
    env: { HOME: home, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LOCPATH: locpath, WOBBIN_RESOURCE_DIR: resources },
  });
});

after(async () => {
  clearInterval(feeder);
  await app?.stop();
  rmSync(root, { recursive: true, force: true });
});

test('scores keep their fractions and a stale session carries no busy task', async () => {
  const pages = await app.pages(3);
  let update;
  for (let i = 0; i < 10; i++) {
    update = await pages.pet.waitForEvent('monitor-update', { timeout: 30000 });
    if (update.score > 25) break;
  }
  // The streak's second pass is some seconds in: 25 plus a fraction of a point per second.
  assert.ok(update.score > 25 && update.score < 50, `score ${update.score}`);
  assert.ok(!Number.isInteger(update.score), `score ${update.score} lost its fraction`);
  assert.equal(update.movement, 'walk');
  const line = app.stderr.match(/score=(\S+)  tools=1/);
  assert.ok(line, app.stderr.slice(-2000));

  const claude = update.providers.find((p) => p.providerId === 'claude-code');
  assert.ok(claude, JSON.stringify(update.providers));
  assert.equal(claude.activity, 'inactive');
  assert.equal(claude.taskStatus, null);
  const busy = update.activeTasks.filter((t) => ['thinking', 'generating', 'running'].includes(t.status));
  assert.deepEqual(
    busy.map((t) => t.tool),
    ['codex-cli'],
  );
  assert.equal(update.developerSummary.includes('Claude Code'), false, update.developerSummary);
  assert.equal(update.monitorHealth.level, 'ok', update.monitorHealth.message);
});
