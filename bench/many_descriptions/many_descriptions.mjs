// How fast the pages' commands are answered while the monitor scans, with the shipped provider
// descriptions (the baseline) and with 10,000 descriptions of a tool whose folder exists (each
// would give a log adapter and a process fallback). The slowest answer of each command over a
// number of rounds, a few scans after the start.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from '../../tests/e2e/harness.mjs';

const SHIPPED = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../resources/providers');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 20);
const COMMANDS = [
  ['plugin:app|version', {}],
  ['list_skins', {}],
  ['plugin:window|is_visible', { label: 'pet' }],
  ['load_steps', { date: '2026-01-01' }],
];

async function measure(what, fill) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-many-'));
  const home = path.join(root, 'home');
  const providers = path.join(root, 'resources', 'providers');
  mkdirSync(path.join(home, '.claude', 'projects'), { recursive: true });
  mkdirSync(providers, { recursive: true });
  fill(providers);
  const app = await startApp({ env: { HOME: home, WOBBIN_RESOURCE_DIR: path.join(root, 'resources') } });
  try {
    const pages = await app.pages(3);
    for (let i = 0; i < 3; i++) await pages.pet.waitForEvent('monitor-update', { timeout: 120000 });
    const slowest = new Map(COMMANDS.map(([c]) => [c, 0]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const [command, args] of COMMANDS) {
        const t0 = performance.now();
        await pages.tasks.invoke(command, args);
        slowest.set(command, Math.max(slowest.get(command), performance.now() - t0));
      }
      await new Promise((r) => setTimeout(r, 150));
    }
    console.log(`${what}:`);
    for (const [command, ms] of slowest) console.log(`  ${command.padEnd(28)} slowest of ${ROUNDS}: ${ms.toFixed(1)} ms`);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

await measure('shipped descriptions (baseline)', (providers) => {
  for (const name of ['claude-code.toml', 'codex-cli.toml', 'cursor.toml', 'terminals.toml', 'vscode-ai-extensions.toml'])
    copyFileSync(path.join(SHIPPED, name), path.join(providers, name));
});
await measure('10,000 descriptions', (providers) => {
  const claude = readFileSync(path.join(SHIPPED, 'claude-code.toml'), 'utf8');
  for (let i = 0; i < 10000; i++) {
    const id = `claude-${String(i).padStart(5, '0')}`;
    writeFileSync(path.join(providers, `${id}.toml`), claude.replace(/^id = ".*"$/m, `id = "${id}"`));
  }
});
