// `make uninstall` against an installed copy that ran with "Launch at Login" on: the entries that
// start that copy go with it, the user's data stays, and entries that start another copy stay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, startApp, waitFor } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// The build folder is the one that holds the program under test.
const BUILD = path.dirname(BINARY);

function uninstall(prefix, dirs) {
  return execFileSync('bash', [path.join(ROOT, 'scripts', 'uninstall'), prefix], {
    env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data },
    encoding: 'utf8',
  });
}

test('uninstall removes the login start and the link handler of the copy it removes, and keeps the data', async () => {
  const prefix = mkdtempSync(path.join(os.tmpdir(), 'wobbin-prefix-'));
  execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'ignore' });
  const app = await startApp({ binary: path.join(prefix, 'bin', 'wobbin') });
  const dirs = app.dirs;
  try {
    const pages = await app.pages(3);
    assert.deepEqual(await pages.social.invoke('plugin:autostart|enable'), { ok: true, value: null });
    const autostart = path.join(dirs.config, 'autostart', 'com.wobbin.app.desktop');
    const handler = path.join(dirs.data, 'applications', 'com.wobbin.app.desktop');
    await waitFor(() => existsSync(handler), { what: 'the link handler entry' });
    await app.stop({ keepDirs: true });
    const store = path.join(dirs.data, 'com.wobbin.app');
    const kept = readdirSync(store).filter((f) => f.endsWith('.json'));
    assert.ok(kept.length > 0, 'the run kept its store files');
    // What xdg-mime writes for the handler, beside a line of another program's that must stay.
    const mimeapps = path.join(dirs.config, 'mimeapps.list');
    writeFileSync(
      mimeapps,
      '[Default Applications]\nx-scheme-handler/glimmet=com.wobbin.app.desktop\ntext/html=firefox.desktop\n' +
        '[Added Associations]\nx-scheme-handler/glimmet=com.wobbin.app.desktop;\n',
    );
    assert.match(readFileSync(autostart, 'utf8'), new RegExp(`Exec="${prefix}/lib/wobbin/wobbin"`));

    // Another copy's uninstall leaves this copy's entries alone.
    const other = mkdtempSync(path.join(os.tmpdir(), 'wobbin-other-'));
    uninstall(other, dirs);
    rmSync(other, { recursive: true, force: true });
    assert.equal(existsSync(autostart), true);
    assert.equal(existsSync(handler), true);

    const said = uninstall(prefix, dirs);
    assert.match(said, /start at login/);
    assert.match(said, /glimmet: link handler/);
    assert.equal(existsSync(autostart), false);
    assert.equal(existsSync(handler), false);
    assert.equal(
      readFileSync(mimeapps, 'utf8'),
      '[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\n',
    );
    for (const f of ['bin/wobbin', 'lib/wobbin', 'share/applications/wobbin.desktop'])
      assert.equal(existsSync(path.join(prefix, f)), false, f);
    assert.deepEqual(readdirSync(store).filter((f) => f.endsWith('.json')), kept);
  } finally {
    await app.stop();
    rmSync(prefix, { recursive: true, force: true });
  }
});
