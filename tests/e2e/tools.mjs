// A made-up Claude Code for the tests: a process named as the tool and the live state of its
// sessions, as the real one keeps them in the home folder while it runs.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// A long sleep under the tool's name, in a folder of its own in the run's folder (the copy of
// an earlier one may still be running); kill() ends it.
export function startFakeClaude(dirs) {
  const tool = path.join(mkdtempSync(path.join(dirs.root, 'tool-')), 'claude');
  copyFileSync('/bin/sleep', tool);
  chmodSync(tool, 0o755);
  return spawn(tool, ['600'], { stdio: 'ignore' });
}

// One session's state file: status "waiting", "busy" or "idle", in the folder cwd.
export function writeClaudeState(home, pid, id, cwd, status, more = {}) {
  const folder = path.join(home, '.claude', 'sessions');
  mkdirSync(folder, { recursive: true });
  const state = { pid, sessionId: id, cwd, status, updatedAt: Date.now(), ...more };
  writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(state));
}
