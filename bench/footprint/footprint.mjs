// What the running program costs while it sits on screen: CPU of its whole process tree per
// second of wall time, split by process kind (main, renderer, GPU, other), and PSS, in a few
// situations. Baseline in the same run: a bare translucent framework window of the pet's size
// showing a page that changes at the pet's frame rate (and a still one), started the same way;
// for the tray, that window's tray icon playing six pictures at the same rate beside the same
// tray host.
//
// Also: the memory of each process kind split into its own pages, files and shared memory, the
// pages' script heap, how long the bubble and the panel take from a click to a drawn window, and
// how long from the launch to the pet's first picture on the screen, against the bare window's.
//
//   BENCH_RUNS (3), BENCH_SETTLE seconds before the first window (15), BENCH_WINDOW seconds (10)
//   BENCH_SOAK_MINUTES: instead, one run of that many minutes with the pet visible and a tool
//   busy and idle in turns (BENCH_SOAK_IDLE=1: busy only at first), CPU and PSS each minute.
import { appendFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startApp } from '../../tests/e2e/harness.mjs';
import { startWithTray, WITH_TRAY } from '../../tests/e2e/tray_probe.mjs';
import { pssKiB, pssParts } from '../proc.mjs';
import { firstPicture, settledHome } from './start_up.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SETTLE = Number(process.env.BENCH_SETTLE ?? 15) * 1000;
const WINDOW = Number(process.env.BENCH_WINDOW ?? 10) * 1000;
const FLOOR = process.env.FLOOR_BINARY;
// The floor's process name, as the kernel cuts it.
const FLOOR_COMM = FLOOR ? path.basename(FLOOR).slice(0, 15) : '';
const TICKS = 100; // USER_HZ on Linux
const SOAK_IDLE = process.env.BENCH_SOAK_IDLE === '1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function procTable() {
  const rows = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      rows.push({ pid: Number(d), comm, ppid: Number(rest[1]) });
    } catch {}
  }
  return rows;
}

function typeOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/)?.[1] ?? null;
  } catch {
    return null;
  }
}

// A thread's CPU time in seconds. The scheduler's own count is in nanoseconds; the ticks in
// stat are cut to 10 ms per thread, which over a 10 s window and a dozen busy threads is an
// error of the size of the figures measured. Ticks only where the kernel keeps no such count.
const PRECISE = Number(readFileSync('/proc/self/schedstat', 'utf8').split(' ')[0]) > 0;
function threadSeconds(pid, tid) {
  if (PRECISE) return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
  const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) / TICKS;
}

// Threads of the main process that draw for the web engine (its GPU and compositor threads,
// and the software rasteriser's workers), by name.
const DRAWING_THREAD = /^(VizCompositorTh|Chrome_InProcGp|CrGpuMain|llvmpipe-\d+|Compositor)/;

// A process's live threads, each as thread id -> CPU seconds. A window counts each thread's own
// difference, so a thread that ends within it takes none of its past along.
function threadTime(pid) {
  const out = new Map();
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        out.set(tid, threadSeconds(pid, tid));
      } catch {}
    }
  } catch {}
  return out;
}

// The main process's threads split into its own thread, its drawing threads, the monitor's scan
// loop (which refreshes the process table) and the rest.
function byKind(pid, threads) {
  const out = { main: new Map(), drawing: new Map(), monitor: new Map(), rest: new Map() };
  for (const [tid, seconds] of threads) {
    let kind = 'rest';
    if (Number(tid) === pid) kind = 'main';
    else {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        if (DRAWING_THREAD.test(name)) kind = 'drawing';
        else if (name === 'monitor') kind = 'monitor';
      } catch {}
    }
    out[kind].set(tid, seconds);
  }
  return out;
}

// CPU seconds spent between two readings of the same row's threads.
function spent(after, before) {
  let s = 0;
  for (const [tid, x] of after) s += x - (before?.get(tid) ?? 0);
  return s;
}

// The program under the Xvfb wrapper and all its descendants. Kinds: the main process's own
// thread, its drawing threads and its other threads; renderers (forked by a zygote); GPU
// processes; anything else (zygotes, utilities).
function tree(wrapperPid, comm) {
  const rows = procTable();
  const kids = new Map();
  for (const r of rows) {
    if (!kids.has(r.ppid)) kids.set(r.ppid, []);
    kids.get(r.ppid).push(r);
  }
  const program = (kids.get(wrapperPid) ?? []).find((r) => r.comm === comm);
  if (!program) return [];
  const out = [];
  const walk = (r, parentType) => {
    const type = r === program ? 'main' : typeOf(r.pid);
    if (type === 'main') {
      const t = byKind(r.pid, threadTime(r.pid));
      out.push({ pid: r.pid, kind: 'main', seconds: t.main, key: `${r.pid}:main` });
      out.push({ pid: r.pid, kind: 'drawing', seconds: t.drawing, key: `${r.pid}:drawing`, noPss: true });
      out.push({ pid: r.pid, kind: 'monitor', seconds: t.monitor, key: `${r.pid}:monitor`, noPss: true });
      out.push({ pid: r.pid, kind: 'threads', seconds: t.rest, key: `${r.pid}:threads`, noPss: true });
    } else {
      let kind = 'other';
      if (type === 'renderer' || (type === 'zygote' && parentType === 'zygote')) kind = 'renderer';
      else if (type === 'gpu-process') kind = 'gpu';
      out.push({ pid: r.pid, kind, seconds: threadTime(r.pid), key: String(r.pid) });
    }
    // The tray host is started by the program's wrapper, which then becomes the program: it is
    // the desktop's, not the program's.
    for (const c of kids.get(r.pid) ?? []) if (c.comm !== 'trayer') walk(c, type);
  };
  walk(program, null);
  return out;
}

// The framework's frame log (FRAMEWORK_FRAME_LOG): the latest counts by window label.
function frameCounts(stderr) {
  const lines = stderr.split('\n').filter((l) => l.startsWith('framework: frames drawn'));
  if (!lines.length) return null;
  const counts = {};
  for (const m of lines.at(-1).matchAll(/(\S+)=(\d+)/g)) counts[m[1]] = Number(m[2]);
  return counts;
}

// The rate the pet's skin plays now: the frames per second of the sprite animation it shows
// (null without a sprite, or outside the program).
const SKIN_RATE = `(() => {
  const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
  const skin = pinia?._s.get('skin'), pet = pinia?._s.get('pet');
  if (!skin || !pet) return null;
  const found = skin.getAnimationForState(pet.resolvedAnimationState);
  const fps = found?.config?.sprite?.fps;
  return typeof fps === 'number' && fps > 0 ? fps : null;
})()`;

// PSS by process kind, each split into anonymous, file-backed and shared-memory pages.
function memoryByKind(processes) {
  const out = {};
  for (const r of processes) {
    const parts = pssParts(r.pid);
    const k = (out[r.kind] ??= { pss: 0, anon: 0, file: 0, shmem: 0, count: 0 });
    for (const key of ['pss', 'anon', 'file', 'shmem']) k[key] += parts[key] / 1024;
    k.count++;
  }
  return out;
}

// One part of the memory (pss, anon, file or shmem) summed over the process kinds; the pages'
// script figures, kept beside them, are no process kind.
const summed = (memory, part) => Object.entries(memory).reduce((a, [kind, k]) => (kind === 'pages' ? a : a + k[part]), 0);

// The pages' script heap (one renderer serves them all, so one heap) and their documents and nodes.
async function pageMemory(pages) {
  const any = Object.values(pages)[0];
  const heap = await any.session.send('Runtime.getHeapUsage').catch(() => null);
  let nodes = 0;
  for (const p of Object.values(pages)) {
    const c = await p.session.send('Memory.getDOMCounters').catch(() => null);
    if (c) nodes += c.nodes;
  }
  return heap ? { heapUsed: heap.usedSize / 2 ** 20, heapTotal: heap.totalSize / 2 ** 20, nodes } : null;
}

// CPU per kind over one window, frames per second by window, PSS at its end.
async function measure(app, comm, pages = null) {
  const before = tree(app.child.pid, comm);
  const framesBefore = frameCounts(app.stderr);
  const t0 = performance.now();
  await sleep(WINDOW);
  const after = tree(app.child.pid, comm);
  const seconds = (performance.now() - t0) / 1000;
  const framesAfter = frameCounts(app.stderr);
  const start = new Map(before.map((r) => [r.key, r.seconds]));
  const cpu = { main: 0, drawing: 0, monitor: 0, threads: 0, renderer: 0, gpu: 0, other: 0 };
  for (const r of after) cpu[r.kind] += spent(r.seconds, start.get(r.key)) / seconds;
  const total = Object.values(cpu).reduce((a, b) => a + b, 0);
  let fps = null;
  if (framesBefore && framesAfter) {
    fps = {};
    for (const [label, n] of Object.entries(framesAfter)) fps[label] = (n - (framesBefore[label] ?? 0)) / seconds;
  }
  const processes = after.filter((r) => !r.noPss);
  const pss = processes.reduce((s, r) => s + pssKiB(r.pid), 0) / 1024;
  const memory = memoryByKind(processes);
  if (pages) memory.pages = await pageMemory(pages);
  const skinRate = pages?.pet ? await pages.pet.evaluate(SKIN_RATE).catch(() => null) : null;
  return { cpu, total, pss, processes: processes.length, fps, memory, skinRate };
}

const frameEnv = { FRAMEWORK_FRAME_LOG: '500' };

// three: beside it, bare windows of the panel's and the bubble's sizes with still pages.
async function floorRun(fps, three = false) {
  const app = await startApp({ binary: FLOOR, args: [String(fps), ...(three ? ['three'] : [])], env: frameEnv });
  try {
    await app.pages(three ? 3 : 1);
    await sleep(SETTLE / 2);
    return await measure(app, FLOOR_COMM);
  } finally {
    await app.stop();
  }
}

// What the toolkit's tray costs by itself: the still floor beside the same tray host, its icon
// playing six pictures of the tray's size at the pet's rate, then with the animation ended.
async function floorTrayRun(rate) {
  const app = await startApp({ binary: WITH_TRAY, args: [FLOOR, '0', 'tray', String(rate)], env: frameEnv });
  try {
    const { floor } = await app.pages(1);
    await sleep(SETTLE / 2);
    const playing = await measure(app, FLOOR_COMM);
    await floor.invoke('floor_tray_stop');
    await sleep(1000);
    const still = await measure(app, FLOOR_COMM);
    return { playing, still };
  } finally {
    await app.stop();
  }
}

const show = (page, label) => page.invoke('plugin:window|show', { label });
const hide = (page, label) => page.invoke('plugin:window|hide', { label });

// A style sheet added to a page and taken off again by name. A <style> element would be refused
// by the pages' content policy; a constructed sheet is not.
const addSheet = (name, css) => `(() => {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(${JSON.stringify(css)});
  window[${JSON.stringify(name)}] = sheet;
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
})()`;
const removeSheet = (name) => `(() => {
  const sheet = window[${JSON.stringify(name)}];
  document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
})()`;
const STILL_CSS = '*, *::before, *::after { animation: none !important; transition: none !important; }';
const NO_FILTERS_CSS = '*, *::before, *::after { filter: none !important; }';

// Every CSS animation off and every timer of every page stopped, for good: whatever still draws
// is not the page's own doing. The pages still take in the core's events.
const FREEZE = `(() => {
  for (let id = 1; id < 100000; id++) { clearTimeout(id); clearInterval(id); }
  window.setTimeout = window.setInterval = window.requestAnimationFrame = () => 0;
})()`;
async function freeze(pages) {
  for (const p of Object.values(pages)) {
    await p.evaluate(addSheet('__benchStill', STILL_CSS));
    await p.evaluate(FREEZE);
  }
}

// Counts the commands each page sends over its channel (by name: calls and bytes) and keeps the
// last two different argument texts of each, to replay them.
// While window.__benchDropTray is set, tray frames are dropped instead of sent.
const COUNT_TRAFFIC = `(() => {
  const t = qt.webChannelTransport, send = t.send.bind(t);
  const TRAY = ['update_tray_icon', 'play_tray_animation'];
  const traffic = (window.__benchTraffic = { counts: {}, samples: {} });
  t.send = (m) => {
    try {
      const d = JSON.parse(m);
      if (d.type === 6 && Array.isArray(d.args) && typeof d.args[1] === 'string') {
        const [, cmd, args, bytes] = d.args;
        if (window.__benchDropTray && TRAY.includes(cmd)) return;
        const c = (traffic.counts[cmd] ??= { calls: 0, bytes: 0 });
        c.calls++;
        c.bytes += m.length;
        const s = (traffic.samples[cmd] ??= []);
        if (!s.some((x) => x.args === args)) s.push({ args, bytes });
        if (s.length > 2) s.shift();
      }
    } catch {}
    return send(m);
  };
})()`;

// Makes the kept arguments of cmd into what the page passes, ready for replay().
const prepareReplay = (cmd) => `(() => {
  const s = window.__benchTraffic.samples[${JSON.stringify(cmd)}] ?? [];
  const decode = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  window.__benchReplay = s.map((x) => (x.bytes ? decode(x.args) : JSON.parse(x.args)));
  return s.length;
})()`;

// Sends n calls of cmd with the prepared arguments, in turn, one after the other.
const replay = (cmd, n) => `(async () => {
  const s = window.__benchReplay;
  for (let i = 0; i < ${n}; i++) await window.__FRAMEWORK__.invoke(${JSON.stringify(cmd)}, s[i % s.length]).catch(() => {});
  return ${n};
})()`;

const TRAFFIC = ['update_tray_icon', 'play_tray_animation', 'plugin:store|set', 'plugin:store|save'];

// Ends the tray's animation in the core, which plays it until told otherwise; then has the pet
// page hand it over again, by a movement there and back.
const END_PLAY = `window.__FRAMEWORK__.invoke('play_tray_animation', new Uint8Array(12)).catch(() => {})`;
const PLAY_AGAIN = `(async () => {
  const pet = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('pet');
  const was = pet.movementState, pause = () => new Promise((r) => setTimeout(r, 100));
  pet.movementState = was === 'idle' ? 'walk' : 'idle';
  await pause();
  pet.movementState = was;
  await pause();
})()`;

// CPU of the whole tree per call of each command, against the idle rate just before.
async function trafficCost(app, pages) {
  const cost = {};
  for (const cmd of TRAFFIC) {
    const page = Object.values(pages).find((p) => p.__samples?.[cmd]);
    if (!page || !(await page.evaluate(prepareReplay(cmd)))) continue;
    const idle = await measureCpu(app, 2000);
    const t0 = performance.now();
    const before = cpuOf(app);
    const n = await page.evaluate(replay(cmd, 200));
    const seconds = (performance.now() - t0) / 1000;
    const used = cpuSince(app, before) - idle * seconds;
    if (n) cost[cmd] = Math.max(0, used) / n;
  }
  return cost;
}

function cpuOf(app) {
  return new Map(tree(app.child.pid, 'wobbin').map((r) => [r.key, r.seconds]));
}

// CPU seconds the tree spent since cpuOf gave before.
function cpuSince(app, before) {
  return tree(app.child.pid, 'wobbin').reduce((s, r) => s + spent(r.seconds, before.get(r.key)), 0);
}

// The tree's CPU (cores) over ms of idling.
async function measureCpu(app, ms) {
  const a = cpuOf(app);
  const t0 = performance.now();
  await sleep(ms);
  return cpuSince(app, a) / ((performance.now() - t0) / 1000);
}

// Resolves with the wall-clock time of the panel's first drawn frame once its app shows anything.
const PANEL_DRAWN = `new Promise((resolve) => {
  const mounted = () => (document.querySelector('#app')?.children.length ?? 0) > 0;
  const wait = () => (mounted() ? requestAnimationFrame(() => requestAnimationFrame(() => resolve(Date.now()))) : setTimeout(wait, 10));
  wait();
})`;

// Moves the page's clock on by a little more than the idle time after which the pet turns
// sleepy; timers run as before.
const SHIFT_CLOCK = `(() => {
  const real = (window.__benchRealNow ??= Date.now.bind(Date));
  Date.now = () => real() + 610000;
})()`;
const UNSHIFT_CLOCK = `(() => {
  if (window.__benchRealNow) Date.now = window.__benchRealNow;
})()`;
const MOOD = `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('pet').moodState`;

// Whether the pet reached the mood within 30 s (its mood is looked at every 10 s).
async function waitForMood(page, mood) {
  for (const t0 = Date.now(); Date.now() - t0 < 30000; await sleep(500)) if ((await page.evaluate(MOOD)) === mood) return true;
  return false;
}

// Progress on stderr: the run takes minutes.
let current = 0;
const step = (what) => process.stderr.write(`run ${current}: ${what}\n`);

// Resolves, in the page, with the wall-clock time at which the window's first frame after it
// became visible was drawn: the frame after the first animation frame once visible.
const WHEN_DRAWN = `(window.__benchDrawn = new Promise((resolve) => {
  const seen = () => {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', seen);
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(Date.now())));
  };
  document.addEventListener('visibilitychange', seen);
  seen();
}), true)`;

// Milliseconds from open() to the window's first drawn frame; null when it has not drawn within
// 30 s, so that one lost click costs a figure, not the run.
async function openTime(page, open) {
  await page.evaluate(WHEN_DRAWN);
  const t0 = Date.now();
  await open();
  const drawn = await page.evaluate(
    `Promise.race([window.__benchDrawn, new Promise((r) => setTimeout(() => r(null), 30000))])`,
  );
  return drawn === null ? null : drawn - t0;
}

// Beside a tray host, so that a new tray picture is drawn as on a desktop; its probe clicks the
// tray menu.
const startProduct = () => startWithTray({ env: frameEnv });

async function productRun() {
  const app = await startProduct();
  const out = {};
  try {
    const pages = await app.pages(3);
    const { pet } = pages;
    step('first start');
    await sleep(SETTLE);
    out.firstStart = await measure(app, 'wobbin', pages);
    await hide(pet, 'social');
    await hide(pet, 'tasks');
    step('pet alone');
    // The pages' start-up work (compiling, collecting what the first updates left) fades over
    // the first minute and read as the tray's cost when this window came 3 s after the hiding.
    await sleep(SETTLE);
    out.petAlone = await measure(app, 'wobbin', pages);
    // The traffic is counted over a window of its own: counting costs the pages CPU too.
    step('page traffic');
    for (const p of Object.values(pages)) await p.evaluate(COUNT_TRAFFIC);
    await sleep(WINDOW);
    out.traffic = {};
    for (const [label, p] of Object.entries(pages)) {
      const t = await p.evaluate('window.__benchTraffic');
      p.__samples = t.samples;
      for (const [cmd, c] of Object.entries(t.counts)) {
        const all = (out.traffic[cmd] ??= { calls: 0, bytes: 0 });
        all.calls += c.calls / (WINDOW / 1000);
        all.bytes += c.bytes / (WINDOW / 1000);
      }
    }
    // What holds the pet above the floor: its tray animation, then the looks' filters.
    await pet.evaluate(END_PLAY);
    for (const p of Object.values(pages)) await p.evaluate('window.__benchDropTray = true');
    await sleep(1000);
    out.petNoTray = await measure(app, 'wobbin', pages);
    await pet.evaluate(addSheet('__benchNoFilters', NO_FILTERS_CSS));
    await sleep(1000);
    out.petNoTrayNoFilters = await measure(app, 'wobbin');
    await pet.evaluate(removeSheet('__benchNoFilters'));
    for (const p of Object.values(pages)) await p.evaluate('window.__benchDropTray = false');
    await pet.evaluate(PLAY_AGAIN);
    step('three windows');
    // The bubble as a click on the pet opens it, the panel as the pet's menu opens it (the tray's
    // item brings the panel, not the bubble).
    out.open = {
      bubble: await openTime(pages.tasks, () => pet.invoke('toggle_tasks_window')),
      panel: await openTime(pages.social, async () => {
        await show(pet, 'social');
        await pet.invoke('plugin:window|set_focus', { label: 'social' });
      }),
    };
    await sleep(5000);
    out.threeWindows = await measure(app, 'wobbin', pages);
    step('all hidden');
    for (const label of ['social', 'tasks', 'pet']) await hide(pet, label);
    // As for the pet alone: what the hiding sets off (the engine putting the windows' tiles
    // away, a collection) fades over seconds and is no part of a day with every window hidden.
    await sleep(SETTLE);
    out.allHidden = await measure(app, 'wobbin', pages);
    // The tray animation's whole cost: all hidden, with the core's animation ended and the pages'
    // tray frames dropped, against all hidden just before.
    await pet.evaluate(END_PLAY);
    for (const p of Object.values(pages)) await p.evaluate('window.__benchDropTray = true');
    await sleep(1000);
    out.allHiddenNoTray = await measure(app, 'wobbin', pages);
    for (const p of Object.values(pages)) await p.evaluate('window.__benchDropTray = false');
    await pet.evaluate(PLAY_AGAIN);
    step('cost of each call');
    out.cost = await trafficCost(app, pages);
    // The panel and the bubble shown, then hidden for a minute beside the pet: the panel's page
    // is discarded by then. The engine discards no page a debugger is attached to, so the bench
    // lets go of the panel's session first, and measures from the other pages.
    step('a minute after hiding');
    await show(pet, 'pet');
    await show(pet, 'social');
    await pet.invoke('toggle_tasks_window');
    await sleep(5000);
    await hide(pet, 'social');
    await hide(pet, 'tasks');
    pages.social.session.close();
    const kept = { pet: pages.pet, tasks: pages.tasks };
    await sleep(65000);
    out.afterHidden = await measure(app, 'wobbin', kept);
    // The discarded panel shown again: from the call until its page has loaded and drawn.
    const t0 = Date.now();
    await show(pet, 'social');
    const again = await app.pages(3);
    const drawn = await again.social.evaluate(PANEL_DRAWN).catch(() => null);
    out.open.panelDiscarded = drawn === null ? null : drawn - t0;
    Object.assign(pages, again);
    await hide(pages.pet, 'social');
    // The pet after ten idle minutes turns sleepy: the pages' clocks are moved on past that, the
    // pet rests alone as in (a), and once sleepy it settles as the pet alone did.
    step('sleepy pet');
    await show(pet, 'pet');
    for (const p of Object.values(pages)) await p.evaluate(SHIFT_CLOCK);
    out.sleepyReached = await waitForMood(pet, 'sleepy');
    await sleep(SETTLE);
    out.sleepyPet = await measure(app, 'wobbin', pages);
    // Awake again for what follows.
    for (const p of Object.values(pages)) await p.evaluate(UNSHIFT_CLOCK);
    await waitForMood(pet, 'normal');
    // Last, as the pages' timers do not come back.
    step('still pet');
    await show(pet, 'pet');
    await freeze(pages);
    await sleep(3000);
    out.stillPet = await measure(app, 'wobbin', pages);
  } finally {
    await app.stop();
  }
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (x) => `${(x * 100).toFixed(1)} %`;

// The pet visible and a Claude Code session that writes for two minutes, then rests for two, in
// turns (BENCH_SOAK_IDLE=1: writes for the first two minutes only, so that the pet turns sleepy
// ten minutes later); each minute the pet's mood, the CPU over that minute, the PSS of each
// process kind and the script heap.
async function soak(minutes) {
  const app = await startProduct();
  const timers = [];
  try {
    const pages = await app.pages(3);
    await hide(pages.pet, 'social');
    await hide(pages.pet, 'tasks');
    const dir = path.join(app.dirs.home, '.claude', 'projects', '-home-jo-shop');
    mkdirSync(dir, { recursive: true });
    const transcript = path.join(dir, 's1.jsonl');
    const write = () =>
      appendFileSync(
        transcript,
        JSON.stringify({
          type: 'assistant',
          message: { role: 'assistant', model: 'claude-sonnet', content: [{ type: 'text', text: 'Paginating the cart…' }] },
          cwd: '/home/jo/shop',
          sessionId: 's1',
          timestamp: new Date().toISOString(),
        }) + '\n',
      );
    const t0 = Date.now();
    const busyAt = (ms) => (SOAK_IDLE ? ms < 120000 : Math.floor(ms / 120000) % 2 === 0);
    timers.push(setInterval(() => {
      if (busyAt(Date.now() - t0)) write();
    }, 1500));
    // PSS counts a share of each library page, so it falls when another program maps the same
    // libraries; the anonymous pages are the program's own, and what growth shows in.
    console.log('minute | busy | mood | CPU | PSS MiB | anonymous MiB | main | renderers | GPU | other | script heap used MiB | DOM nodes');
    let cpuBefore = cpuOf(app);
    let cpuAt = performance.now();
    let atFive = null;
    let anonAtFive = null;
    for (let m = 1; m <= minutes; m++) {
      await sleep(t0 + m * 60000 - Date.now());
      const rows = tree(app.child.pid, 'wobbin').filter((r) => !r.noPss);
      const mem = memoryByKind(rows);
      const total = summed(mem, 'pss');
      const anon = summed(mem, 'anon');
      const heap = await pageMemory(pages);
      if (m === 5) [atFive, anonAtFive] = [total, anon];
      const busy = busyAt((m - 1) * 60000) ? 'yes' : 'no';
      const cpu = cpuSince(app, cpuBefore) / ((performance.now() - cpuAt) / 1000);
      [cpuBefore, cpuAt] = [cpuOf(app), performance.now()];
      const mood = await pages.pet.evaluate(MOOD).catch(() => 'n/a');
      const kind = (k) => (mem[k]?.pss ?? 0).toFixed(0);
      const against = (now, then) => `${now - then >= 0 ? '+' : ''}${(now - then).toFixed(1)}`;
      console.log(
        `${m} | ${busy} | ${mood} | ${pct(cpu)} | ${total.toFixed(0)} | ${anon.toFixed(0)} | ${kind('main')} | ${kind('renderer')} | ${kind('gpu')} | ${kind('other')} | ` +
          `${heap ? heap.heapUsed.toFixed(1) : 'n/a'} | ${heap?.nodes ?? 'n/a'}` +
          (atFive !== null ? ` | ${against(total, atFive)} PSS, ${against(anon, anonAtFive)} anonymous against minute 5` : ''),
      );
    }
  } finally {
    timers.forEach(clearInterval);
    await app.stop();
  }
}

if (process.env.BENCH_SOAK_MINUTES) {
  await soak(Number(process.env.BENCH_SOAK_MINUTES));
  process.exit(0);
}

// The floor changes as often as the pet's window drew while animating alone (read from the
// framework's frame counter), or BENCH_FLOOR_FPS (8) where the program does not count frames.
const runs = [];
const settled = await settledHome();
for (let i = 0; i < RUNS; i++) {
  current = i + 1;
  const product = await productRun();
  const drawn = product.petAlone.fps?.pet;
  const rate = drawn > 0 ? Math.round(drawn) : Number(process.env.BENCH_FLOOR_FPS ?? 8);
  const floorStill = await floorRun(0);
  const floorSame = await floorRun(rate);
  const floorThree = await floorRun(rate, true);
  const floorTray = await floorTrayRun(rate);
  const startUp = {
    pet: await firstPicture({ binary: process.env.WOBBIN_BINARY, dirs: settled }),
    floor: await firstPicture({ binary: FLOOR, args: [String(rate)] }),
  };
  runs.push({ floorStill, floorSame, floorThree, floorTray: floorTray.playing, floorTrayStill: floorTray.still, rate, startUp, ...product });
  console.log(`run ${i + 1}: floor at ${rate} changes/s`);
}

const rows = [
  ['floor: bare window, still page', 'floorStill'],
  ['floor: bare window, the pet\'s rate', 'floorSame'],
  ['floor: three bare windows (the pet\'s at its rate, the panel\'s and the bubble\'s sizes still)', 'floorThree'],
  ['floor: still bare window, its tray icon playing six pictures at the pet\'s rate', 'floorTray'],
  ['    the same with the tray animation ended', 'floorTrayStill'],
  ['first start (pet + control panel)', 'firstStart'],
  ['(a) pet animating alone', 'petAlone'],
  ['    (a) without its tray frames', 'petNoTray'],
  ['    (a) without tray frames and the looks\' filters', 'petNoTrayNoFilters'],
  ['(b) still pet (page timers stopped, CSS animations off)', 'stillPet'],
  ['(c) three windows visible', 'threeWindows'],
  ['(d) all hidden', 'allHidden'],
  ['    (d) without the tray animation', 'allHiddenNoTray'],
  ['(e) sleepy pet (ten idle minutes on), alone', 'sleepyPet'],
  ['(f) pet alone a minute after the panel and the bubble were hidden', 'afterHidden'],
];
console.log(`median of ${RUNS} runs, ${WINDOW / 1000} s windows (one core = 100 %)`);
console.log(
  'situation | total CPU | main thread | engine drawing threads | monitor scan thread | other main-process threads | renderers | GPU process | other | PSS MiB (processes) | frames/s by window',
);
for (const [name, key] of rows) {
  const xs = runs.map((r) => r[key]);
  const m = (f) => median(xs.map(f));
  const fps = xs[0].fps
    ? Object.keys(xs[0].fps)
        .map((l) => `${l} ${m((x) => x.fps?.[l] ?? 0).toFixed(1)}`)
        .join(', ')
    : 'n/a';
  const rates = xs.map((x) => x.skinRate).filter((r) => r !== null && r !== undefined);
  const skin = rates.length ? ` (skin plays ${median(rates)}/s)` : '';
  console.log(
    `${name} | ${pct(m((x) => x.total))} | ${pct(m((x) => x.cpu.main))} | ${pct(m((x) => x.cpu.drawing))} | ${(m((x) => x.cpu.monitor) * 100).toFixed(2)} % | ` +
      `${pct(m((x) => x.cpu.threads))} | ${pct(m((x) => x.cpu.renderer))} | ${pct(m((x) => x.cpu.gpu))} | ` +
      `${pct(m((x) => x.cpu.other))} | ${m((x) => x.pss).toFixed(0)} (${m((x) => x.processes)}) | ${fps}${skin}`,
  );
}
console.log('memory, PSS MiB (own pages / files / shared memory) | main | renderers | GPU | other | script heap used / total | DOM nodes');
for (const [name, key] of rows) {
  const xs = runs.map((r) => r[key]);
  const m = (f) => median(xs.map(f));
  const kind = (k) => {
    const part = (p) => m((x) => x.memory[k]?.[p] ?? 0).toFixed(0);
    return `${part('pss')} (${part('anon')} / ${part('file')} / ${part('shmem')})`;
  };
  const heap = xs[0].memory.pages
    ? `${m((x) => x.memory.pages?.heapUsed ?? 0).toFixed(1)} / ${m((x) => x.memory.pages?.heapTotal ?? 0).toFixed(1)} | ${m((x) => x.memory.pages?.nodes ?? 0)}`
    : 'n/a | n/a';
  console.log(`${name} | ${kind('main')} | ${kind('renderer')} | ${kind('gpu')} | ${kind('other')} | ${heap}`);
}
const opens = runs.map((r) => r.open).filter(Boolean);
const openMedian = (key) => {
  const xs = opens.map((o) => o[key]).filter((x) => x !== null);
  return xs.length ? `${median(xs).toFixed(0)} ms (${xs.length} of ${opens.length} drawn within 30 s)` : 'not drawn within 30 s';
};
if (opens.length)
  console.log(
    `from the click to a drawn window: bubble from the pet ${openMedian('bubble')}, panel from the pet ${openMedian('panel')}, ` +
      `the panel after its page was discarded ${openMedian('panelDiscarded')}`,
  );
console.log('page traffic while the pet animates alone (all windows) | calls/s | KB/s | CPU per call | CPU at that rate');
for (const cmd of TRAFFIC) {
  const calls = median(runs.map((r) => r.traffic[cmd]?.calls ?? 0));
  const kb = median(runs.map((r) => (r.traffic[cmd]?.bytes ?? 0) / 1024));
  const per = median(runs.map((r) => r.cost[cmd] ?? 0));
  console.log(`${cmd} | ${calls.toFixed(1)} | ${kb.toFixed(1)} | ${(per * 1000).toFixed(2)} ms | ${pct(per * calls)}`);
}
const tray = median(runs.map((r) => r.allHidden.total - r.allHiddenNoTray.total));
const trayFloor = median(runs.map((r) => r.floorTray.total - r.floorTrayStill.total));
console.log(
  `the tray animation's whole cost, (d) all hidden - (d) without the tray animation: ${pct(tray)} of a core; ` +
    `the toolkit's own, the floor's tray playing - ended: ${pct(trayFloor)} (medians of per-run differences)`,
);
// What three windows cost the engine itself, and what the program's pages add to that.
const more = (key, base, f) => median(runs.map((r) => f(r[key]) - f(r[base])));
console.log(
  `three windows visible - one bare window: PSS +${more('threeWindows', 'floorStill', (x) => x.pss).toFixed(0)} MiB; ` +
    `three bare windows - one bare window: +${more('floorThree', 'floorStill', (x) => x.pss).toFixed(0)} MiB; ` +
    `three windows visible - three bare windows: +${more('threeWindows', 'floorThree', (x) => x.pss).toFixed(0)} MiB ` +
    `(own pages +${more('threeWindows', 'floorThree', (x) => summed(x.memory, 'anon')).toFixed(0)} MiB) (medians of per-run differences)`,
);
// No tool runs in the bench's home: this is the process scan itself, with the rest of the loop.
console.log(
  `the monitor's scan thread, (d) all hidden with no tool running: ${(median(runs.map((r) => r.allHidden.cpu.monitor)) * 100).toFixed(2)} % of a core`,
);
console.log(
  `(f) a minute after hiding - one bare window: PSS +${more('afterHidden', 'floorStill', (x) => x.pss).toFixed(0)} MiB; ` +
    `against the three windows shown: ${more('afterHidden', 'threeWindows', (x) => x.pss).toFixed(0)} MiB ` +
    `(own pages ${more('afterHidden', 'threeWindows', (x) => summed(x.memory, 'anon')).toFixed(0)} MiB) (medians of per-run differences)`,
);
const sleepy = median(runs.map((r) => r.sleepyPet.total / r.petAlone.total));
console.log(
  `sleepy pet / pet animating alone: CPU ${sleepy.toFixed(2)}, PSS ${more('sleepyPet', 'petAlone', (x) => x.pss) >= 0 ? '+' : ''}` +
    `${more('sleepyPet', 'petAlone', (x) => x.pss).toFixed(0)} MiB (medians of per-run figures; sleepy reached in ` +
    `${runs.filter((r) => r.sleepyReached).length} of ${runs.length} runs)`,
);
const ratio = median(runs.map((r) => r.petAlone.total / r.floorSame.total));
console.log(
  `pet animating alone / floor at the same rate (${runs.map((r) => r.rate).join(', ')} changes/s): ` +
    `${ratio.toFixed(2)} (median of per-run ratios)`,
);
// What drawing costs on each side: the pet less what the program spends with every window
// hidden (the watching and the tray, which go on all day), the floor less its still page.
const drawing = median(
  runs.map((r) => (r.petAlone.total - r.allHidden.total) / (r.floorSame.total - r.floorStill.total)),
);
console.log(`drawing only, (pet animating alone - all hidden) / (floor at that rate - still floor): ${drawing.toFixed(2)}`);
console.log(
  `start-up, launch to the first picture on the screen (a day after the first): pet ${median(runs.map((r) => r.startUp.pet)).toFixed(0)} ms, ` +
    `bare window at the pet's rate ${median(runs.map((r) => r.startUp.floor)).toFixed(0)} ms, ` +
    `ratio ${median(runs.map((r) => r.startUp.pet / r.startUp.floor)).toFixed(2)} (median of per-run ratios)`,
);
