// The updater, process and opener page APIs over a fake transport.
import { setTransport, checkUpdate, relaunch, openUrl, type Transport, type DownloadEvent } from '../../../framework/js/index';

function fake(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, unknown][] = [];
  const handlers = new Map<number, (name: string, payload: unknown) => void>();
  let next = 10;
  const t: Transport = {
    label: 'social',
    invoke: async (cmd, args) => {
      calls.push([cmd, JSON.parse(JSON.stringify(args ?? {}))]);
      return answer(cmd, (args ?? {}) as Record<string, unknown>);
    },
    registerHandler: (fn) => {
      handlers.set(++next, fn);
      return next;
    },
    unregisterHandler: (id) => void handlers.delete(id),
  };
  setTransport(t);
  return { calls, handlers };
}

afterEach(() => setTransport(null));

test('no update is null; an update carries its handle into the download, whose channel gets the progress', async () => {
  let offer: unknown = null;
  const f = fake((cmd, args) => {
    if (cmd === 'plugin:updater|check') return offer;
    if (cmd === 'plugin:updater|download_and_install') {
      const id = (args.onEvent as { id: number }).id;
      f.handlers.get(id)?.('', { event: 'Started', data: { contentLength: 5 } });
      f.handlers.get(id)?.('', { event: 'Finished' });
    }
    return null;
  });
  expect(await checkUpdate()).toBeNull();
  offer = { rid: 3, currentVersion: '1.0.0', version: '1.1.0', rawJson: { version: '1.1.0' } };
  const update = await checkUpdate();
  expect(update?.version).toBe('1.1.0');
  const events: DownloadEvent[] = [];
  await update!.downloadAndInstall((e) => events.push(e));
  expect(events.map((e) => e.event)).toEqual(['Started', 'Finished']);
  expect(f.calls[2]).toEqual(['plugin:updater|download_and_install', { rid: 3, onEvent: { __channel__: 11 } }]);
  expect(f.handlers.size).toBe(0); // the channel is closed once the call is answered
  await update!.install();
  expect(f.calls[3]).toEqual(['plugin:updater|install', { rid: 3 }]);
});

test('a failed download closes its channel and rejects with the core error', async () => {
  const f = fake((cmd) => (cmd.endsWith('|check') ? { rid: 1, currentVersion: '1.0.0', version: '2.0.0', rawJson: {} } : Promise.reject('bad signature')));
  const update = await checkUpdate();
  await expect(update!.download()).rejects.toBe('bad signature');
  expect(f.handlers.size).toBe(0);
});

test('restart and the opener are their plugin commands', async () => {
  const f = fake(() => null);
  await relaunch();
  await openUrl(new URL('https://wobbin.app/privacy'));
  expect(f.calls).toEqual([
    ['plugin:process|restart', {}],
    ['plugin:opener|open_url', { url: 'https://wobbin.app/privacy' }],
  ]);
});
