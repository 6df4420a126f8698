// The Debian package as a user gets it, run as root inside the throwaway root that
// throwaway_root.sh makes: apt-get installs it, the installed program and its launcher start,
// the installed program's updater installs the next release through apt-get, and a purge
// leaves none of its files. WOBBIN_DEB, WOBBIN_DEB_NEWER (with its .minisig beside it) and
// WOBBIN_UPDATES_BINARY (the update-enabled build) come from the script.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../e2e/harness.mjs';
import { loopbackCertificate, UPDATE_PORT } from '../e2e/loopback_tls.mjs';

const DEB = process.env.WOBBIN_DEB;
const NEWER = process.env.WOBBIN_DEB_NEWER;
const run = (cmd, args, options = {}) =>
  execFileSync(cmd, args, { encoding: 'utf8', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, ...options });
const field = (deb, name) => run('dpkg-deb', ['-f', deb, name]).trim();
const installedVersion = () => {
  try {
    return run('dpkg-query', ['-W', '-f=${Status} ${Version}', 'wobbin'], { stdio: ['ignore', 'pipe', 'ignore'] }).replace(/^install ok installed /, '');
  } catch {
    return null;
  }
};
// What the package puts on the machine: its files and links, and the folders only it has.
const packagePaths = (deb) =>
  run('dpkg-deb', ['-c', deb])
    .split('\n')
    .filter(Boolean)
    .map((line) => line.slice(line.indexOf(' ./') + 2).replace(/ -> .*$/, '').replace(/\/$/, ''))
    .filter((p) => p && p !== '/');

const dirs = mkdtempSync(path.join(os.tmpdir(), 'wobbin-package-'));
after(() => rmSync(dirs, { recursive: true, force: true }));

// The packages a package needs, all the way down, as installed here (alternatives and virtual
// packages by what is installed).
function dependsClosure(name) {
  const rows = run('dpkg-query', ['-W', '-f=${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n']);
  const deps = new Map();
  const providers = new Map();
  const names = (list) => list.split(',').map((g) => g.split('|').map((a) => a.trim().split(/[\s:(]/)[0]).filter(Boolean));
  for (const row of rows.split('\n')) {
    const [pkg, status, depends, provides] = row.split('\t');
    if (!pkg || !status.startsWith('ii')) continue;
    deps.set(pkg, names(depends));
    for (const [p] of names(provides ?? '')) providers.set(p, [...(providers.get(p) ?? []), pkg]);
  }
  const seen = new Set();
  const todo = [name];
  while (todo.length) {
    const pkg = todo.pop();
    if (seen.has(pkg)) continue;
    seen.add(pkg);
    for (const group of deps.get(pkg) ?? [])
      for (const alt of group) todo.push(...(deps.has(alt) ? [alt] : []), ...(providers.get(alt) ?? []));
  }
  return seen;
}

// Every file the running program and its helper processes have mapped, by the package that
// owns it (files no package owns, such as caches, are left out).
function packagesMapped(pid) {
  const pids = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const d of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
      try {
        const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (pids.has(ppid) && !pids.has(Number(d))) pids.add(Number(d)), (grew = true);
      } catch {}
    }
  }
  const files = new Set();
  for (const p of pids) {
    try {
      for (const line of readFileSync(`/proc/${p}/maps`, 'utf8').split('\n')) {
        const file = line.split(/\s+/).slice(5).join(' ');
        if (file.startsWith('/') && !file.endsWith('(deleted)') && !/^\/(dev|proc|tmp|memfd)/.test(file)) files.add(file);
      }
    } catch {}
  }
  const owners = new Map();
  for (const file of files) {
    // Debian 12 merged /lib into /usr/lib; the package database may name either.
    for (const candidate of [file, file.replace(/^\/usr(\/(lib|bin|sbin)\/)/, '$1')]) {
      let out = '';
      try {
        out = run('dpkg-query', ['-S', candidate], { stdio: ['ignore', 'pipe', 'ignore'] });
      } catch {
        continue;
      }
      const line = out.split('\n').find((l) => l.endsWith(`: ${candidate}`));
      if (!line) continue;
      owners.set(file, line.slice(0, line.lastIndexOf(': ')).split(', ').map((p) => p.split(':')[0]));
      break;
    }
  }
  return { pids, owners };
}

const BUILD_TOOLS = /-dev(-tools)?$|^(build-essential|gcc|g\+\+|cpp|clang|llvm|cmake|ninja-build|make|dpkg-dev)(-\d+)?$/;
const isInstalled = (pkg) => {
  try {
    return run('dpkg-query', ['-W', '-f=${db:Status-Abbrev}', pkg], { stdio: ['ignore', 'pipe', 'ignore'] }).startsWith('ii');
  } catch {
    return false;
  }
};

test('on the machine without its build tools, apt-get installs the package with its launcher and icon', () => {
  assert.equal(installedVersion(), null, 'the package is not installed before the test');
  // Every compiler, build tool and development package goes, and with them what only they
  // needed (Qt's libraries among it): apt-get has to bring what the package depends on.
  const tools = run('dpkg-query', ['-W', '-f=${Package}\n']).split('\n').filter((p) => BUILD_TOOLS.test(p));
  run('apt-get', ['purge', '-y', '--auto-remove', ...tools]);
  assert.equal(isInstalled('libqt6webenginecore6'), false, 'the web engine went with the build tools');
  run('apt-get', ['install', '-y', '--no-install-recommends', `./${path.basename(DEB)}`], { cwd: path.dirname(DEB) });
  assert.equal(installedVersion(), field(DEB, 'Version'));
  assert.ok(isInstalled('libqt6webenginecore6-bin'));
  assert.deepEqual([...dependsClosure('wobbin')].filter((p) => BUILD_TOOLS.test(p)), []);
  for (const p of ['/usr/bin/wobbin', '/usr/lib/wobbin/wobbin', '/usr/lib/wobbin/resources/providers/claude-code.toml',
    '/usr/share/applications/wobbin.desktop', '/usr/share/icons/hicolor/512x512/apps/wobbin.png',
    '/usr/share/doc/wobbin/copyright', '/usr/share/doc/wobbin/changelog.gz'])
    assert.ok(existsSync(p), p);
});

test('the installed program loads its pages, runs the monitor, and needs no library its Depends leave out', async (t) => {
  const app = await startApp({ binary: '/usr/bin/wobbin' });
  try {
    const pages = await app.pages(3);
    assert.equal(await pages.pet.evaluate('window.__FRAMEWORK__.label'), 'pet');
    await pages.pet.waitForEvent('monitor-update', { timeout: 30000 });
    const pid = await waitFor(() => app.programPid(), { what: 'the program' });
    assert.equal(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0], '/usr/bin/wobbin');
    const { pids, owners } = packagesMapped(pid);
    assert.ok(pids.size > 1, 'the web engine runs its helper processes');
    const needed = dependsClosure('wobbin');
    t.diagnostic(`packages mapped: ${[...new Set([...owners.values()].flat())].sort().join(' ')}`);
    const outside = [...owners].filter(([, pkgs]) => !pkgs.some((p) => needed.has(p)));
    assert.deepEqual(outside.map(([file, pkgs]) => `${file} (${pkgs.join(', ')})`), []);
    assert.ok([...owners.values()].some((pkgs) => pkgs.includes('libqt6webenginecore6-bin')), 'QtWebEngineProcess runs');
  } finally {
    await app.stop();
  }
});

test("the launcher's Exec starts the installed program", async () => {
  const entry = readFileSync('/usr/share/applications/wobbin.desktop', 'utf8');
  const exec = entry.match(/^Exec=(.*)$/m)[1];
  assert.equal(exec.replace(/ ?%[fFuUik]/g, ''), '"/usr/bin/wobbin"');
  // The desktop's quoting is the shell's double quotes for what this line may hold.
  const app = await startApp({ binary: '/bin/sh', args: ['-c', `exec ${exec.replace(/ ?%[fFuUik]/g, '')}`] });
  try {
    const pages = await app.pages(3);
    assert.deepEqual(Object.keys(pages).sort(), ['pet', 'social', 'tasks']);
  } finally {
    await app.stop();
  }
});

test("the installed program's updater installs the next release through pkexec and apt-get", async () => {
  const next = field(NEWER, 'Version');
  // The installed program, built with the test's endpoint and key; pkexec is a stand-in that
  // records what it is asked to run and runs it (the test is root already).
  copyFileSync(process.env.WOBBIN_UPDATES_BINARY, '/usr/lib/wobbin/wobbin');
  const bin = path.join(dirs, 'bin');
  const asked = path.join(dirs, 'pkexec.args');
  execFileSync('mkdir', ['-p', bin]);
  writeFileSync(path.join(bin, 'pkexec'), `#!/bin/sh\necho "$@" >> '${asked}'\nexec "$@"\n`);
  chmodSync(path.join(bin, 'pkexec'), 0o755);
  const tls = loopbackCertificate(dirs);
  const signature = readFileSync(`${NEWER}.minisig`).toString('base64');
  const manifest = JSON.stringify({
    version: next,
    platforms: { 'linux-x86_64-deb': { url: `https://127.0.0.1:${UPDATE_PORT}/wobbin.deb`, signature } },
  });
  const server = https.createServer({ key: readFileSync(tls.key), cert: readFileSync(tls.cert) }, (req, res) =>
    req.url === '/wobbin.deb' ? res.writeHead(200).end(readFileSync(NEWER)) : res.writeHead(200).end(manifest));
  await new Promise((resolve, reject) => server.once('error', reject).listen(UPDATE_PORT, '127.0.0.1', resolve));
  const app = await startApp({
    binary: '/usr/bin/wobbin',
    env: { SSL_CERT_FILE: tls.ca, PATH: `${bin}:${process.env.PATH}` },
  });
  try {
    const pages = await app.pages(3);
    const found = await pages.social.invoke('plugin:updater|check');
    assert.equal(found.ok, true, found.error);
    assert.equal(found.value.version, next);
    const installed = await pages.social.invoke('plugin:updater|download_and_install', { rid: found.value.rid });
    assert.equal(installed.ok, true, installed.error);
    assert.equal(installedVersion(), next);
    const kept = path.join(app.dirs.data, 'com.wobbin.app', 'updates', `wobbin_${next}.deb`);
    assert.equal(readFileSync(asked, 'utf8'), `/usr/bin/apt-get install -y ${kept}\n`);
    assert.equal(existsSync(kept), false, 'the installed package is not kept');
  } finally {
    await app.stop();
    server.close();
  }
});

test('apt-get purge leaves no file of the package behind', () => {
  const paths = packagePaths(DEB);
  assert.ok(paths.includes('/usr/lib/wobbin/wobbin'));
  run('apt-get', ['purge', '-y', 'wobbin']);
  assert.equal(installedVersion(), null);
  const shared = new Set(['/usr', '/usr/bin', '/usr/lib', '/usr/share', '/usr/share/applications', '/usr/share/doc',
    '/usr/share/icons', '/usr/share/icons/hicolor', '/usr/share/icons/hicolor/512x512',
    '/usr/share/icons/hicolor/512x512/apps']);
  assert.deepEqual(paths.filter((p) => !shared.has(p) && existsSync(p)), []);
});
