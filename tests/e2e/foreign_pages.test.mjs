// A window never shows a page of another origin; one put there all the same hears nothing of the
// program and runs nothing, and the window's next page of the program works as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp, waitFor } from './harness.mjs';
import { secondLaunch } from './tray_probe.mjs';

// A site on this machine, as any site a link could lead to; it counts the times its page is served. Its
// page keeps the transport if it finds one and listens on the channel with its own client.
async function foreignSite() {
  let hits = 0;
  const page = `<!doctype html><title>elsewhere</title><script>
    window.heard = [];
    window.kept = typeof qt !== 'undefined' && qt.webChannelTransport ? qt.webChannelTransport : null;
    if (window.kept && typeof QWebChannel === 'function') {
      new QWebChannel(window.kept, function (channel) {
        var b = channel.objects.framework;
        window.raw = b;
        b.reply.connect(function () { heard.push(['reply'].concat([].slice.call(arguments))); });
        b.event.connect(function () { heard.push(['event'].concat([].slice.call(arguments))); });
      });
    }
  </script><p>another site</p>`;
  const server = http.createServer((req, res) => {
    if (req.url === '/') hits += 1;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, hits: () => hits, close: () => server.close() };
}

test('no way of leaving the program\'s origin takes a window there', async () => {
  const app = await startApp();
  const site = await foreignSite();
  try {
    const tasks = await app.page('tasks');
    const home = await tasks.evaluate('location.href');
    const ways = [
      ['the debugger', () => tasks.session.send('Page.navigate', { url: site.url })],
      ['a script', () => tasks.evaluate(`location.href = ${JSON.stringify(site.url)}`)],
      ['a link the page keeps for itself', () => tasks.evaluate(`(() => {
        const a = document.createElement('a');
        a.href = ${JSON.stringify(site.url)};
        document.body.appendChild(a);
        a.addEventListener('click', (e) => e.stopPropagation());
        a.click();
        a.remove();
      })()`)],
      ['a form', () => tasks.evaluate(`(() => {
        const f = document.createElement('form');
        f.action = ${JSON.stringify(site.url)};
        f.method = 'get';
        document.body.appendChild(f);
        f.submit();
      })()`)],
      ['a redirect by meta refresh', () => tasks.evaluate(`(() => {
        const m = document.createElement('meta');
        m.httpEquiv = 'refresh';
        m.content = ${JSON.stringify(`0; url=${site.url}`)};
        document.head.appendChild(m);
      })()`)],
    ];
    // The debugger reports the end of each document request of the page: refused, or answered.
    let settled = 0;
    tasks.session.listeners.add((m) => {
      if ((m.method === 'Network.loadingFailed' || m.method === 'Network.responseReceived') && m.params.type === 'Document') settled += 1;
    });
    await tasks.session.send('Network.enable');
    for (const [what, go] of ways) {
      const before = settled;
      await go();
      // A navigation that was let through has asked the site once its request has ended.
      await waitFor(() => settled > before, { what: `the end of the request of ${what}` });
      assert.equal(site.hits(), 0, what);
      assert.equal(await tasks.evaluate('location.href'), home, what);
    }
    assert.deepEqual(await tasks.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
  } finally {
    site.close();
    await app.stop();
  }
});

test('a page of another origin put in a window hears nothing and runs nothing', async () => {
  const app = await startApp({ env: { FRAMEWORK_TEST_ANY_NAVIGATION: '1' } });
  const site = await foreignSite();
  try {
    const pages = await app.pages(3);
    const { tasks, social, pet } = pages;
    const home = await tasks.evaluate('location.href');
    const title = await pet.invoke('plugin:window|title', { label: 'tasks' });
    // The program's page listens before it goes; what it listened for must not reach the next page.
    await tasks.listenFor('monitor-update');
    await tasks.listenFor('deep-link://new-url');

    // Now and then the engine leaves a window's own scripts out of a document that a new process
    // of another site renders, and a reload there does no better; such a page shows nothing, so it
    // is left for another try from the program's page.
    const visit = async () => {
      await tasks.session.send('Page.navigate', { url: site.url });
      await waitFor(async () => (await tasks.evaluate('location.href')) === site.url, { what: 'the foreign page' });
      return waitFor(async () => (await tasks.evaluate('!!window.__FRAMEWORK__')) === true, { what: 'its bootstrap', timeout: 10000 })
        .then(() => true, () => false);
    };
    let tries = 1;
    while (!(await visit())) {
      assert.ok(tries++ < 3, 'the foreign page never had its bootstrap');
      await tasks.session.send('Page.navigate', { url: home });
      await waitFor(async () => (await tasks.evaluate('location.href')) === home, { what: 'the program\'s page' });
    }
    const servedBefore = site.hits();

    const day = (n) => ({ date: `2026-12-0${n}`, steps: 10, peakScore: 1.5, activeMinutes: 3 });
    const calls = [
      ['list_skins', {}],
      ['save_steps', day(1)],
      ['no_such_command', {}],
      ['plugin:app|version', {}],
      ['plugin:window|set_title', { value: 'taken' }],
      ['plugin:event|listen', { event: 'monitor-update', handler: 1 }],
      ['plugin:store|load', { path: 'foreign.json' }],
    ];
    await tasks.evaluate(`(() => {
      window.settled = [];
      const t = window.__FRAMEWORK__;
      for (const [cmd, args] of ${JSON.stringify(calls)})
        t.invoke(cmd, args).then((v) => settled.push([cmd, 'ok', v]), (e) => settled.push([cmd, 'error', String(e)]));
      const id = t.registerHandler((name, payload) => settled.push(['event', name, payload]));
      t.invoke('plugin:event|listen', { event: 'deep-link://new-url', handler: id });
      if (window.raw) window.raw.invoke(900, 'save_steps', JSON.stringify(${JSON.stringify(day(2))}), false);
    })()`);

    // Both events go out while the foreign page is there: a sign-in link from a second launch
    // and the monitor's next update, each seen by the program's own page.
    const link = 'glimmet://auth/callback#access_token=secret-token&refresh_token=r';
    const deepLink = (await social.listenFor('deep-link://new-url')).next();
    const second = await secondLaunch(app, [link]);
    assert.equal(second.code, 0, second.stderr);
    assert.deepEqual(await deepLink, [link]);
    await social.waitForEvent('monitor-update', { timeout: 20000 });

    assert.deepEqual(await tasks.evaluate('window.settled'), []);
    assert.deepEqual(await tasks.evaluate('window.heard'), []);
    assert.deepEqual(await pet.invoke('plugin:window|title', { label: 'tasks' }), title);

    // The page sends as fast as it can while the window goes back to the program; nothing it
    // sent runs, however late it arrives.
    await tasks.evaluate(`(() => {
      const t = window.__FRAMEWORK__;
      const steps = ${JSON.stringify(day(3))};
      const flood = () => {
        t.invoke('save_steps', steps);
        if (window.kept) try { window.kept.send(JSON.stringify({ type: 6, object: 'framework', method: 'invoke', args: [901, 'save_steps', JSON.stringify(steps), false], id: 901 })); } catch (e) {}
        setTimeout(flood, 0);
      };
      flood();
    })()`);
    await tasks.session.send('Page.navigate', { url: home });
    // The program's page answers again.
    const answers = () =>
      tasks.evaluate(`location.href === ${JSON.stringify(home)} && window.__FRAMEWORK__ ? Promise.race([
        window.__FRAMEWORK__.invoke('plugin:app|version'),
        new Promise((resolve) => setTimeout(() => resolve(null), 1000)),
      ]) : null`);
    await waitFor(async () => (await answers().catch(() => null)) === '1.0.0', { what: 'the program\'s page again' });
    const update = (await tasks.listenFor('monitor-update', { timeout: 20000 })).next();
    assert.ok(Array.isArray((await update).providers));
    for (const n of [1, 2, 3]) assert.deepEqual(await pet.invoke('load_steps', { date: day(n).date }), { ok: true, value: null }, n);
    assert.equal(site.hits(), servedBefore);
  } finally {
    site.close();
    await app.stop();
  }
});
