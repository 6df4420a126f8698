// Runs the real Claude Code and Codex CLI (the pinned npm packages of this folder) the way a user
// does: interactively in a terminal (tmux), with a throwaway HOME seeded past the first-run
// dialogs, each in a network namespace of its own that has only loopback, where the stand-in
// model server of model-server.mjs answers. The screen (tmux capture-pane) tells where the tool
// is; keys are sent as a user presses them.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PROMPT } from './model-server.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(HERE, '../..');
const BIN = path.join(HERE, 'node_modules/.bin');
const PACKAGES = JSON.parse(readFileSync(path.join(HERE, 'package.json'), 'utf8')).dependencies;
const PORT = 8765; // inside the tool's own network namespace, so never taken
const API_KEY = 'sk-ant-api03-standin-0000000000000000000000';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The hook script and each tool's hook settings, as the README gives them to users.
export function readmeHookRoute(readme = readFileSync(path.join(REPO, 'README.md'), 'utf8')) {
  const block = (marker, lang) => {
    const re = new RegExp(`<!-- ${marker} -->\\s*\`\`\`${lang}\\n([\\s\\S]*?)\\n\`\`\``);
    const m = readme.match(re);
    if (!m) throw new Error(`README.md has no \`\`\`${lang} block after <!-- ${marker} -->`);
    return m[1] + '\n';
  };
  return {
    script: block('hook-script', 'sh'),
    settings: {
      'claude-code': JSON.parse(block('hook-settings:claude-code', 'json')),
      'codex-cli': JSON.parse(block('hook-settings:codex-cli', 'json')),
    },
  };
}

// What each tool shows, and how it is set up and answered.
const TOOLS = {
  'claude-code': {
    pkg: '@anthropic-ai/claude-code',
    command: 'claude',
    env: { ANTHROPIC_BASE_URL: `http://127.0.0.1:${PORT}`, ANTHROPIC_API_KEY: API_KEY },
    ready: (s) => s.includes('? for shortcuts') && s.includes('❯'),
    busy: (s) => s.includes('esc to interrupt'),
    asking: (s) => s.includes('Do you want to proceed?'),
    refused: (s) => /API Error|Invalid API key/.test(s),
    newSession: '/clear',
    quit: '/exit',
    // "1. Yes" is the selected answer.
    approveKeys: ['Enter'],
    seed(home, projs, hooks) {
      const version = PACKAGES[this.pkg];
      writeJson(path.join(home, '.claude.json'), {
        numStartups: 1,
        hasCompletedOnboarding: true,
        lastOnboardingVersion: version,
        lastReleaseNotesSeen: version,
        customApiKeyResponses: { approved: [API_KEY.slice(-20)], rejected: [] },
        hasAcknowledgedCostThreshold: true,
        hasSeenAutoDefaultNudge: true,
        hasResetAutoModeOptInForDefaultOffer: true,
        projects: Object.fromEntries(projs.map((p) => [p, { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true, allowedTools: [] }])),
      });
      // Its own default lets a classifier answer permission prompts; a user who wants to be asked
      // sets this.
      writeJson(path.join(home, '.claude/settings.json'), {
        permissions: { defaultMode: 'manual' },
        ...(hooks ? { hooks: hooks.hooks } : {}),
      });
    },
  },
  'codex-cli': {
    pkg: '@openai/codex',
    command: 'codex',
    env: { STANDIN_API_KEY: 'standin' },
    ready: (s) => s.includes('? for shortcuts') && s.includes('›'),
    busy: (s) => s.includes('esc to interrupt'),
    asking: (s) => s.includes('Would you like to run the following command?'),
    // "■ unexpected status …", or the error the server sent.
    refused: (s) => /^■ /m.test(s),
    newSession: '/new',
    quit: '/quit',
    approveKeys: ['y'],
    // New or changed hooks are asked about once the tool has started; a user picks
    // "2. Trust all and continue".
    // A key that comes before the list takes keys is lost, and an Enter on "1. Review hooks"
    // leaves the hooks untrusted: Enter only once the second line is the chosen one.
    hookReview: { text: 'Hooks need review', chosen: '› 2. Trust all and continue', below: '› 3. ' },
    seed(home, projs, hooks) {
      writeText(
        path.join(home, '.codex/config.toml'),
        [
          'model = "gpt-5.5-codex"',
          'model_provider = "standin"',
          // Commands that leave the read-only sandbox ask the user.
          'approval_policy = "on-request"',
          'sandbox_mode = "read-only"',
          // Its namespace has no way out: the check would only wait.
          'check_for_update_on_startup = false',
          '',
          '[model_providers.standin]',
          'name = "Stand-in"',
          `base_url = "http://127.0.0.1:${PORT}/v1"`,
          'wire_api = "responses"',
          'env_key = "STANDIN_API_KEY"',
          '',
          ...projs.flatMap((p) => [`[projects.${JSON.stringify(p)}]`, 'trust_level = "trusted"', '']),
        ].join('\n'),
      );
      if (hooks) writeJson(path.join(home, '.codex/hooks.json'), hooks);
    },
  },
};

function writeText(file, text, mode) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  if (mode) chmodSync(file, mode);
}
const writeJson = (file, value) => writeText(file, JSON.stringify(value, null, 2) + '\n');

// Which of the pinned packages is missing or at another version, as a message; null when fine.
export function checkInstalled() {
  for (const [pkg, version] of Object.entries(PACKAGES)) {
    const file = path.join(HERE, 'node_modules', pkg, 'package.json');
    if (!existsSync(file)) return `${pkg} is not installed in tests/realtools (scripts/setup installs it)`;
    const got = JSON.parse(readFileSync(file, 'utf8')).version;
    if (got !== version) return `${pkg} is ${got} in tests/realtools, the lock file pins ${version}`;
  }
  for (const c of ['tmux', 'unshare', 'ip', 'jq']) {
    try {
      execFileSync('sh', ['-c', `command -v ${c}`], { stdio: 'ignore' });
    } catch {
      return `${c} is missing (scripts/setup installs it)`;
    }
  }
  return null;
}

// A process namespace of its own for one case: the program under test and the tools of the case
// run in it, so that the program sees only this case's processes while other cases run beside it.
export class ProcessSpace {
  async open() {
    const userns = process.getuid() === 0 ? [] : ['-r'];
    // Its first process reads a pipe from this one: should this process die, the namespace goes.
    this.anchor = spawn('unshare', [...userns, '-p', '-f', '--kill-child', '-m', '--mount-proc', 'sh', '-c', 'read _'], { detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
    const end = Date.now() + 20000;
    while (!(this.pid = childOf(this.anchor.pid))) {
      if (Date.now() > end || this.anchor.exitCode !== null) throw new Error('unshare did not start a process namespace');
      await sleep(50);
    }
    // /proc of the new namespace is mounted once its first process runs.
    while (readdirSync(`/proc/${this.pid}/root/proc`).filter((d) => /^\d+$/.test(d)).length > 4) {
      if (Date.now() > end) throw new Error('the process namespace has no /proc of its own');
      await sleep(50);
    }
    return this;
  }

  // The command line that runs `args` inside the namespace.
  enter(args) {
    const userns = process.getuid() === 0 ? [] : ['-U', '--preserve-credentials'];
    return ['nsenter', '-t', String(this.pid), ...userns, '-p', '-m', '--', ...args];
  }

  // An executable that runs `program` inside the namespace, for a launcher that takes a path.
  wrapper(file, program) {
    writeText(file, `#!/bin/sh
exec ${this.enter([program]).map(shq).join(' ')} "$@"
`, 0o755);
    return file;
  }

  // Ending its first process ends every process in the namespace.
  close() {
    try {
      process.kill(-this.anchor.pid, 'SIGKILL');
    } catch {}
  }
}

function childOf(ppid) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === ppid) return Number(d);
    } catch {}
  }
  return null;
}

// One session of a tool in one terminal, below `root`: root/home (its HOME, which sessions of one
// case share), root/<folder> (its working folder).
export class ToolRun {
  constructor({ tool, root, hooks = false, folder = 'proj', folders = [folder], space = null }) {
    this.tool = tool;
    this.cli = TOOLS[tool];
    this.root = root;
    this.home = path.join(root, 'home');
    this.proj = path.join(root, folder);
    this.projs = folders.map((f) => path.join(root, f));
    this.socket = path.join(root, `tmux-${folder}.sock`);
    this.serverLog = path.join(root, `model-server-${folder}.log`);
    this.hooks = hooks;
    this.space = space;
  }

  // Seeds HOME for every folder of the case; on the hook route also the README's hook script and
  // this tool's hook settings.
  seed() {
    for (const p of this.projs) mkdirSync(p, { recursive: true });
    mkdirSync(this.home, { recursive: true });
    let hooks = null;
    if (this.hooks) {
      const route = readmeHookRoute();
      writeText(path.join(this.home, '.local/bin/wobbin-hook'), route.script, 0o755);
      hooks = route.settings[this.tool];
    }
    this.cli.seed(this.home, this.projs, hooks);
  }

  // Starts the tool in its terminal and waits for its input box (on the hook route, past the
  // tool's review of the new hooks, unless an earlier session of the case has trusted them).
  async start({ timeout = 240000, review: askReview = true } = {}) {
    const env = {
      PATH: `${BIN}:${process.env.PATH}`,
      HOME: this.home,
      TERM: 'xterm-256color',
      LANG: 'C.UTF-8',
      // Marks every process of this run, the daemons it leaves included, for stop().
      WOBBIN_REALTOOLS_RUN: this.root,
      ...this.cli.env,
    };
    const exports = Object.entries(env)
      .map(([k, v]) => `${k}=${shq(v)}`)
      .join(' ');
    const resolv = path.join(this.root, `resolv-${path.basename(this.proj)}.conf`);
    writeText(resolv, 'nameserver 127.0.0.1\n');
    const script = [
      'ip link set lo up || exit 1',
      // Name look-ups go to the stand-in's name server, which fails them at once.
      `mount --bind ${shq(resolv)} /etc/resolv.conf || exit 1`,
      `env -i ${exports} node ${shq(path.join(HERE, 'model-server.mjs'))} --dns --port ${PORT} --log ${shq(this.serverLog)} > ${shq(this.serverLog + '.out')} 2>&1 &`,
      `while ! grep -q listening ${shq(this.serverLog + '.out')} 2>/dev/null; do sleep 0.05; done`,
      `cd ${shq(this.proj)}`,
      `exec env -i ${exports} ${this.cli.command}`,
    ].join('\n');
    const runScript = path.join(this.root, `run-${path.basename(this.proj)}.sh`);
    writeText(runScript, script + '\n', 0o755);
    // As root (CI) the namespaces are the system's own; otherwise in a user namespace of its own.
    const unshare = [...(process.getuid() === 0 || this.space ? [] : ['-r']), '-n', '-m'];
    const command = ['unshare', ...unshare, 'sh', runScript];
    const inSpace = this.space ? this.space.enter(command) : command;
    this.tmux('new-session', '-d', '-x', '160', '-y', '50', `${inSpace.map(shq).join(' ')}; sleep 3600`);
    this.startedAt = Date.now();
    const review = this.hooks && askReview ? this.cli.hookReview : null;
    let reviewed = !review;
    const end = Date.now() + timeout;
    for (;;) {
      const s = this.screen();
      if (Date.now() > end) throw new Error(`${this.tool} did not reach its input box; its screen:\n${s}`);
      if (review && s.includes(review.text)) {
        const ready = s.includes(review.chosen);
        // A Down taken late may have gone one line too far.
        this.keys(ready ? 'Enter' : s.includes(review.below) ? 'Up' : 'Down');
        reviewed ||= ready;
        await sleep(ready ? 800 : 300);
        continue;
      }
      if (reviewed && this.cli.ready(s) && !this.cli.busy(s)) return;
      await sleep(200);
    }
  }

  tmux(...args) {
    return execFileSync('tmux', ['-S', this.socket, ...args], { encoding: 'utf8' });
  }

  screen() {
    try {
      return this.tmux('capture-pane', '-p', '-t', '0');
    } catch {
      return '';
    }
  }

  keys(key) {
    this.tmux('send-keys', '-t', '0', key);
  }

  // Types the prompt, waits until the input box shows it, then presses Enter; gives the moment the
  // screen first shows the tool at work. Codex CLI, started in a fresh HOME, takes ~20 s before it
  // acts on an Enter; keys that come as fast as a paste it takes for one, and an Enter too soon
  // after them for a line break: like a user, press Enter once more if the prompt still stands.
  async submitPrompt(prompt = PROMPT) {
    this.tmux('send-keys', '-t', '0', '-l', prompt);
    await this.until((s) => s.includes(prompt), 'the typed prompt to show');
    await sleep(1000);
    // Taken: at work, or already past it (a short step may come and go between two looks).
    const taken = (s) => this.cli.busy(s) || this.cli.asking(s) || this.cli.refused(s);
    for (let i = 0; ; i++) {
      if (i === 0) this.enteredAt = Date.now();
      this.keys('Enter');
      try {
        return await this.until(taken, 'the prompt to be taken', i === 0 ? 60000 : 120000);
      } catch (e) {
        if (i === 1) throw e;
      }
    }
  }

  // Polls the screen until pred holds; gives the moment it was first seen.
  async until(pred, what, timeout = 180000) {
    const end = Date.now() + timeout;
    for (;;) {
      const s = this.screen();
      if (pred(s, this.cli)) return Date.now();
      if (Date.now() > end) throw new Error(`${this.tool}: timed out waiting for ${what}; its screen:\n${s}`);
      await sleep(100);
    }
  }

  // A new session in the same terminal: Claude Code's /clear, Codex CLI's /new. Gives the moment
  // the command was entered.
  async newSession() {
    this.tmux('send-keys', '-t', '0', '-l', this.cli.newSession);
    await this.until((s) => s.includes(this.cli.newSession), 'the typed command to show');
    await sleep(500);
    const t = Date.now();
    this.keys('Enter');
    await this.until((s, cli) => cli.ready(s) && !cli.busy(s), 'the input box of the new session', 60000);
    return t;
  }

  // Closes the tool at once: `kill` SIGKILLs the terminal's processes, `hangup` closes the
  // terminal, `quit` leaves the prompt with Esc and quits as a user does. Gives the moment.
  async close(how) {
    const t = Date.now();
    if (how === 'hangup') {
      this.tmux('kill-server');
    } else if (how === 'kill') {
      const pane = Number(this.tmux('list-panes', '-t', '0', '-F', '#{pane_pid}').trim());
      for (const pid of descendantsOf(pane)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
    } else {
      this.keys('Escape');
      await sleep(1500);
      this.tmux('send-keys', '-t', '0', '-l', this.cli.quit);
      await sleep(500);
      this.keys('Enter');
    }
    return t;
  }

  async approve() {
    const t = Date.now();
    for (const k of this.cli.approveKeys) this.keys(k);
    return t;
  }

  // When the model server first saw `what` (fields of a logged request or step) at or after
  // `since`: its clock, not the screen's, which lags seconds behind on a loaded machine.
  // With `last`, the last such before `until`.
  serverAt(what, since, { last = false, until = Infinity } = {}) {
    const fits = (e) => e.t >= since && e.t <= until && Object.entries(what).every(([k, v]) => e[k] === v);
    const events = this.serverEvents();
    const e = last ? events.findLast(fits) : events.find(fits);
    return e ? e.t : null;
  }

  // The model server's log: one object per request and per scripted step.
  serverEvents() {
    if (!existsSync(this.serverLog)) return [];
    return readFileSync(this.serverLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }

  // Ends the terminal and every process of this run (Codex CLI leaves a daemon).
  async stop() {
    try {
      this.tmux('kill-server');
    } catch {}
    for (let round = 0; round < 20; round++) {
      const left = processesOfRun(this.root);
      if (!left.length) return;
      for (const pid of left) {
        try {
          process.kill(pid, round < 5 ? 'SIGTERM' : 'SIGKILL');
        } catch {}
      }
      await sleep(200);
    }
  }
}

// Every process below `pid` (the daemons a tool leaves are adopted elsewhere and not among them).
function descendantsOf(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  for (let todo = [pid]; todo.length; ) {
    const next = children.get(todo.pop()) ?? [];
    out.push(...next);
    todo.push(...next);
  }
  return out;
}

function processesOfRun(root) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      const env = readFileSync(`/proc/${d}/environ`, 'utf8').split('\0');
      if (env.includes(`WOBBIN_REALTOOLS_RUN=${root}`)) out.push(Number(d));
    } catch {}
  }
  return out;
}

const shq = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

export { TOOLS };
