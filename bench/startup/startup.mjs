// Start-up cost of the real program under Xvfb: time from launch until every page has loaded,
// and the proportional memory (PSS) of the program's whole process tree once they have.
// Baseline in the same run: the same launch until the web engine's debugging server is up.
import { readFileSync, readdirSync } from 'node:fs';
import { startApp, waitFor } from '../../tests/e2e/harness.mjs';
import { pssKiB } from '../proc.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);

function children() {
  const map = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(rest[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push({ pid: Number(d), comm });
    } catch {}
  }
  return map;
}

// The program (found by name under the Xvfb wrapper) with all its descendants, and the X server apart.
function memory(rootPid) {
  const kids = children();
  const all = [];
  const walk = (pid) => {
    for (const c of kids.get(pid) ?? []) {
      all.push(c);
      walk(c.pid);
    }
  };
  walk(rootPid);
  const program = all.find((p) => p.comm === 'wobbin');
  const tree = [];
  const collect = (pid) => {
    for (const c of kids.get(pid) ?? []) {
      tree.push(c);
      collect(c.pid);
    }
  };
  if (program) {
    tree.push(program);
    collect(program.pid);
  }
  const xserver = all.filter((p) => p.comm === 'Xvfb');
  return {
    programKiB: tree.reduce((s, p) => s + pssKiB(p.pid), 0),
    processes: tree.length,
    xvfbKiB: xserver.reduce((s, p) => s + pssKiB(p.pid), 0),
  };
}

async function once() {
  const t0 = performance.now();
  const app = await startApp({ waitForDevTools: false });
  try {
    await waitFor(() => app.stderr.includes('DevTools listening on ws://'), { timeout: 60000, interval: 5, what: 'DevTools' });
    const engine = performance.now() - t0;
    await app.pages(3, { timeout: 60000 });
    const loaded = performance.now() - t0;
    // Let the engine settle before reading memory.
    await new Promise((r) => setTimeout(r, 2000));
    return { engine, loaded, ...memory(app.child.pid) };
  } finally {
    await app.stop();
  }
}

const results = [];
for (let i = 0; i < RUNS; i++) results.push(await once());
const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
for (const [i, r] of results.entries())
  console.log(
    `run ${i + 1}: engine up ${r.engine.toFixed(0)} ms, all pages loaded ${r.loaded.toFixed(0)} ms, ` +
      `PSS ${(r.programKiB / 1024).toFixed(1)} MiB in ${r.processes} processes (Xvfb ${(r.xvfbKiB / 1024).toFixed(1)} MiB)`,
  );
console.log(
  `median of ${RUNS}: engine up (baseline) ${median('engine').toFixed(0)} ms, all pages loaded ${median('loaded').toFixed(0)} ms, ` +
    `program tree PSS ${(median('programKiB') / 1024).toFixed(1)} MiB`,
);
