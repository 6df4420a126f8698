// Starts the real program under Xvfb and reaches its pages over Chromium remote debugging.
// Run with `node --experimental-websocket` (Node 20). No npm dependency.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, rmSync, readFileSync, readdirSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The program sees no font that draws Chinese, as on a stock desktop: what it draws of its
// Chinese texts comes from the font it carries.
export const NO_CJK_FONTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), 'no_cjk_fonts.conf');

// Runs a command on a private X server that picks its own display number.
const WITH_XVFB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/with-xvfb');
// Runs a command under the openbox window manager on that server.
const WITH_OPENBOX = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/with-openbox');

// The window manager the program meets: none (a bare X server) unless a test asks for one or
// the run sets WOBBIN_E2E_WM=openbox for every test of a file.
export const DEFAULT_WM = process.env.WOBBIN_E2E_WM === 'openbox' ? 'openbox' : null;

export const BINARY = process.env.WOBBIN_BINARY;

// Programs still running when this process ends are ended with it.
const live = new Set();
process.on('exit', () => {
  for (const c of live) {
    try {
      process.kill(-c.pid, 'SIGKILL');
    } catch {}
  }
});

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Polls cond() until it gives a truthy value or the deadline passes.
export async function waitFor(cond, { timeout = 30000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await cond();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

class Session {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    ws.addEventListener('message', (m) => {
      const msg = JSON.parse(typeof m.data === 'string' ? m.data : Buffer.from(m.data).toString());
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    });
    ws.addEventListener('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('CDP connection closed'));
      this.pending.clear();
    });
  }

  static open(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      ws.addEventListener('open', () => resolve(new Session(ws)), { once: true });
      ws.addEventListener('error', () => reject(new Error(`cannot connect to ${url}`)), { once: true });
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      // A closed socket drops what is sent without a word: the answer would never come.
      if (this.ws.readyState !== WebSocket.OPEN) return reject(new Error('CDP connection closed'));
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  close() {
    this.ws.close();
  }
}

export class Page {
  constructor(session, target) {
    this.session = session;
    this.target = target;
  }

  // Evaluates an expression in the page (promises awaited) and gives its value.
  async evaluate(expression) {
    const r = await this.session.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error(ex?.description ?? ex?.value ?? r.exceptionDetails.text);
    }
    return r.result.value;
  }

  // Calls a command through the page's transport: {ok, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.evaluate(
      `window.__FRAMEWORK__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})` +
        `.then(v => ({ ok: true, value: v }), e => ({ ok: false, error: String(e) }))`,
    );
  }

  // Starts listening for an event in this page; resolves once the core has the listener, with
  // next() giving the first payload that arrives from then on.
  async listenFor(event, { timeout = 30000 } = {}) {
    const key = `__e2e_${Math.random().toString(36).slice(2)}`;
    await this.evaluate(`(() => {
      const t = window.__FRAMEWORK__;
      window.${key} = { got: false, payload: null };
      const id = t.registerHandler((name, payload) => {
        if (!window.${key}.got) { window.${key}.got = true; window.${key}.payload = payload; }
      });
      return t.invoke('plugin:event|listen', { event: ${JSON.stringify(event)}, handler: id });
    })()`);
    const next = () =>
      waitFor(
        async () => {
          const s = await this.evaluate(`window.${key}`);
          return s.got ? { payload: s.payload } : null;
        },
        { timeout, what: `event ${event}` },
      ).then((x) => x.payload);
    return { next };
  }

  // Keeps every payload of the event from now on, each with the time it arrived (ms since 1970);
  // resolves once the core has the listener. kept(from) gives those from the from-th on.
  async collect(event) {
    const key = `__e2e_${Math.random().toString(36).slice(2)}`;
    await this.evaluate(`(() => {
      const t = window.__FRAMEWORK__;
      window.${key} = [];
      const id = t.registerHandler((name, payload) => window.${key}.push({ at: Date.now(), payload }));
      return t.invoke('plugin:event|listen', { event: ${JSON.stringify(event)}, handler: id });
    })()`);
    return { kept: (from = 0) => this.evaluate(`window.${key}.slice(${Number(from)})`) };
  }

  // listenFor, then the first payload.
  async waitForEvent(event, options) {
    return (await this.listenFor(event, options)).next();
  }
}

export class App {
  constructor(child, port, dirs) {
    this.child = child;
    this.port = port;
    this.dirs = dirs;
    this.stderr = '';
    this.sessions = [];
    this.exit = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal }));
    });
  }

  async targets() {
    const r = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return (await r.json()).filter((t) => t.type === 'page');
  }

  // Every page of the program by its window label, once each page's framework is ready.
  async pages(count = 3, { timeout = 60000 } = {}) {
    return waitFor(
      async () => {
        const targets = await this.targets();
        if (targets.length < count) return null;
        // An attempt that finds a page not ready closes its sessions again; kept, they piled up
        // in the program at every poll until the pages were ready.
        const opened = [];
        try {
          const out = {};
          for (const t of targets) {
            const s = await Session.open(t.webSocketDebuggerUrl);
            opened.push(s);
            const p = new Page(s, t);
            const label = await p.evaluate(
              `document.readyState === 'complete' && window.__FRAMEWORK__ ? window.__FRAMEWORK__.label : null`,
            );
            if (!label) return null;
            out[label] = p;
          }
          if (Object.keys(out).length < count) return null;
          this.sessions.push(...opened.splice(0));
          return out;
        } finally {
          for (const s of opened) s.close();
        }
      },
      { timeout, interval: 200, what: `${count} loaded pages` },
    );
  }

  async page(label) {
    const all = await this.pages();
    if (!all[label]) throw new Error(`no page for window ${label}`);
    return all[label];
  }

  // The program's process id (under the Xvfb wrapper, maybe below the helpers a test starts it
  // through), or null.
  programPid() {
    const parents = new Map();
    const wobbin = [];
    for (const d of readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
        parents.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        if (readFileSync(`/proc/${d}/comm`, 'utf8').trim() === 'wobbin') wobbin.push(Number(d));
      } catch {}
    }
    for (const pid of wobbin) {
      for (let p = parents.get(pid), depth = 0; p && depth < 8; p = parents.get(p), depth++) {
        if (p === this.child.pid) return pid;
      }
    }
    return null;
  }

  // The folder where the X server keeps the screen's memory (screen.mjs).
  get screenDir() {
    return path.join(this.dirs.root, 'screen');
  }

  // DISPLAY and XAUTHORITY of the program's X server (a private one per run), for X tools.
  x11Env() {
    const pid = this.programPid();
    if (!pid) return null;
    const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    const get = (k) => env.find((e) => e.startsWith(`${k}=`))?.slice(k.length + 1);
    return { ...process.env, DISPLAY: get('DISPLAY'), XAUTHORITY: get('XAUTHORITY') };
  }

  // Ends the program (and Xvfb with it) and removes the temporary folders, unless keepDirs
  // (for a start of the program again on the same folders).
  async stop({ keepDirs = false } = {}) {
    for (const s of this.sessions) s.close();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch {}
      const timer = setTimeout(() => {
        try {
          process.kill(-this.child.pid, 'SIGKILL');
        } catch {}
      }, 10000);
      await this.exit;
      clearTimeout(timer);
    }
    // Whatever is left of the group (the watchdog) goes too.
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {}
    if (!keepDirs) rmSync(this.dirs.root, { recursive: true, force: true });
  }
}

// A process the monitor takes for the named tool (its name is the tool's), started by this test,
// for a made-up session's live state to name. Stopped with the test's process at the latest.
export function toolProcess(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'wobbin-tool-'));
  symlinkSync('/bin/sleep', path.join(dir, name));
  const child = spawn(path.join(dir, name), ['3600'], { stdio: 'ignore' });
  child.unref();  // the test's end does not wait for it
  const stop = () => {
    child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  };
  process.once('exit', stop);
  return { pid: child.pid, stop };
}

export function privateDirs() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'wobbin-e2e-'));
  const dirs = { root };
  for (const d of ['home', 'data', 'config', 'cache', 'runtime']) {
    dirs[d] = path.join(root, d);
    mkdirSync(dirs[d]);
  }
  chmodSync(dirs.runtime, 0o700);
  return dirs;
}

// Starts the program with private HOME / XDG folders (new ones, or the dirs of an earlier run
// stopped with keepDirs). env adds or overrides variables; waitForDevTools: false for runs that
// end before any page exists; wm: 'openbox' to run under that window manager.
export async function startApp({ env = {}, args = [], waitForDevTools = true, binary = BINARY, dirs = privateDirs(), wm = DEFAULT_WM } = {}) {
  if (!binary) throw new Error('WOBBIN_BINARY is not set');
  const port = await freePort();
  const fullEnv = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    FONTCONFIG_FILE: NO_CJK_FONTS,
    // The screen's memory as a file (screen.mjs reads it).
    WOBBIN_XVFB_FBDIR: path.join(dirs.root, 'screen'),
    ...env,
  };
  if (process.getuid && process.getuid() === 0) fullEnv.QTWEBENGINE_DISABLE_SANDBOX = '1';
  delete fullEnv.DISPLAY;
  // The program runs in a process group of its own with a watchdog in it: should this test
  // process die without stopping it, the watchdog ends the whole group (program and Xvfb).
  const launcher =
    'node_pid=$1; shift; ' +
    '( while kill -0 "$node_pid" 2>/dev/null; do sleep 1; done; kill -KILL 0 ) </dev/null >/dev/null 2>&1 & ' +
    'exec "$0" "$@"';
  const command = wm === 'openbox' ? [WITH_OPENBOX, binary, ...args] : [binary, ...args];
  const child = spawn('sh', ['-c', launcher, WITH_XVFB, String(process.pid), ...command], {
    env: fullEnv,
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  live.add(child);
  child.on('exit', () => live.delete(child));
  const app = new App(child, port, dirs);
  child.stderr.on('data', (d) => {
    app.stderr += d.toString();
  });
  if (waitForDevTools) {
    await Promise.race([
      waitFor(() => app.stderr.includes('DevTools listening on ws://'), { timeout: 60000, what: 'DevTools' }),
      app.exit.then((e) => {
        throw new Error(`program ended early (${JSON.stringify(e)}):\n${app.stderr}`);
      }),
    ]);
  }
  return app;
}

// One program for the whole test file: started before its tests with its three pages loaded,
// stopped after them. The returned object fills in once the program runs.
export function programForFile(register, options) {
  const run = { app: null, pages: null };
  register.before(async () => {
    run.app = await startApp(options);
    run.pages = await run.app.pages(3);
  });
  register.after(async () => {
    await run.app?.stop();
  });
  return run;
}
