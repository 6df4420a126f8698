// Talks to the framework's tray probe (FRAMEWORK_TRAY_PROBE): one request line, one JSON line back.
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { BINARY, startApp, waitFor } from './harness.mjs';

export const WITH_TRAY = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'with-tray');

export function probeRequest(socketPath, line) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(socketPath);
    let buf = '';
    sock.on('error', reject);
    sock.on('data', (d) => {
      buf += d.toString();
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        sock.end();
        resolve(JSON.parse(buf.slice(0, nl)));
      }
    });
    sock.write(`${line}\n`);
  });
}

// The program beside a tray host at the top edge, with the probe on; other options go to startApp.
export async function startWithTray({ env = {}, ...options } = {}) {
  const probe = path.join(os.tmpdir(), `wobbin-tray-${process.pid}-${Date.now()}`);
  const app = await startApp({ ...options, env: { FRAMEWORK_TRAY_PROBE: probe, ...env }, binary: WITH_TRAY, args: [BINARY] });
  app.probe = (line) => probeRequest(probe, line);
  // The icon counts once a tray host shows it somewhere.
  app.tray = () =>
    waitFor(
      async () => {
        const s = await app.probe('state');
        const t = s.trays.find((x) => x.id === 'main');
        return s.available && t && t.visible && t.geometry[3] > 0 ? t : null;
      },
      { timeout: 30000, what: 'tray icon "main" in the tray host' },
    );
  return app;
}

// A second launch in the same session (same user folders), without a display of its own;
// noDisplay: without any display at all, not even an offscreen one.
export function secondLaunch(app, args, { cwd, noDisplay = false } = {}) {
  const d = app.dirs;
  const env = {
    ...process.env,
    HOME: d.home,
    XDG_DATA_HOME: d.data,
    XDG_CONFIG_HOME: d.config,
    XDG_CACHE_HOME: d.cache,
    XDG_RUNTIME_DIR: d.runtime,
    QT_QPA_PLATFORM: 'offscreen',
  };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  if (noDisplay) for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM']) delete env[k];
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const child = spawn(BINARY, args, { env, cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  const ended = new Promise((resolve) => {
    let stderr = '';
    child.stderr.on('data', (x) => (stderr += x.toString()));
    child.on('exit', (code, signal) => resolve({ code, signal, stderr }));
  });
  // The launch's process id, for a look at it while it waits.
  ended.pid = child.pid;
  return ended;
}
