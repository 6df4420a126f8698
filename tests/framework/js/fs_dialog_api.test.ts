// The file commands' and the open dialog's page API over a fake transport: what they send and how they shape answers.
import { setTransport, fs, openDialog } from '../../../framework/js/index';
import { fakeTransport, type Call } from './fake_transport';

// Arguments as sent, so a channel shows as its id.
function fake(answer: (c: Call) => unknown) {
  const f = fakeTransport('pet', answer, { asSent: true });
  setTransport(f.t);
  return f;
}

afterEach(() => setTransport(null));

test('path commands send the path and options; answers come back shaped', async () => {
  const f = fake((c) => {
    if (c.cmd === 'plugin:fs|read_file') return [104, 105];
    if (c.cmd === 'plugin:fs|stat') return { isFile: true, size: 2, mtime: 1000, atime: null, birthtime: 5 };
    if (c.cmd === 'plugin:fs|exists') return true;
    if (c.cmd === 'plugin:fs|read_text_file') return 'hi';
    return [];
  });
  expect(await fs.readFile('/r/a', { baseDir: fs.BaseDirectory.Resource })).toEqual(new Uint8Array([104, 105]));
  const st = await fs.stat('/r/a');
  expect(st.mtime).toEqual(new Date(1000));
  expect(st.atime).toBeNull();
  expect(await fs.exists(new URL('file:///r/a%20b'))).toBe(true);
  expect(await fs.readTextFile('/r/a')).toBe('hi');
  expect(f.calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:fs|read_file', { path: '/r/a', options: { baseDir: 'Resource' } }],
    ['plugin:fs|stat', { path: '/r/a', options: null }],
    ['plugin:fs|exists', { path: '/r/a b', options: null }],
    ['plugin:fs|read_text_file', { path: '/r/a', options: null }],
  ]);
});

test('refusals reach the caller as the core wrote them', async () => {
  fake(() => {
    throw 'forbidden path: /etc/passwd';
  });
  await expect(fs.readTextFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd');
});

test('an open file reads into a buffer, gives null at the end and closes by its number', async () => {
  const chunks = [[1, 2], []];
  const f = fake((c) => (c.cmd === 'plugin:fs|open' ? 4 : c.cmd === 'plugin:fs|read' ? chunks.shift() : c.cmd === 'plugin:fs|seek' ? 9 : null));
  const file = await fs.open('/r/a', { read: true });
  const buf = new Uint8Array(8);
  expect(await file.read(buf)).toBe(2);
  expect(Array.from(buf.subarray(0, 2))).toEqual([1, 2]);
  expect(await file.read(buf)).toBeNull();
  expect(await file.seek(-1, fs.SeekMode.End)).toBe(9);
  await file.close();
  expect(f.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:fs|read', { rid: 4, len: 8 }],
    ['plugin:fs|read', { rid: 4, len: 8 }],
    ['plugin:fs|seek', { rid: 4, offset: -1, whence: 2 }],
    ['plugin:resources|close', { rid: 4 }],
  ]);
});

test('lines are read one call each; breaking off early closes the reader', async () => {
  const lines: (string | null)[] = ['a', 'b', null];
  const f = fake((c) => (c.cmd === 'plugin:fs|read_text_file_lines' ? 3 : c.cmd.endsWith('_next') ? lines.shift() : null));
  const got: string[] = [];
  for await (const line of await fs.readTextFileLines('/r/l')) got.push(line);
  expect(got).toEqual(['a', 'b']);
  expect(f.calls.filter((c) => c.cmd === 'plugin:resources|close')).toEqual([{ cmd: 'plugin:resources|close', args: { rid: 3 } }]);

  lines.push('x', 'y');
  f.calls.length = 0;
  for await (const line of await fs.readTextFileLines('/r/l')) {
    expect(line).toBe('x');
    break;
  }
  expect(f.calls.map((c) => c.cmd)).toEqual([
    'plugin:fs|read_text_file_lines',
    'plugin:fs|read_text_file_lines_next',
    'plugin:resources|close',
  ]);
});

test('a watch hands the core a channel; its messages reach the callback until unwatched', async () => {
  const f = fake((c) => (c.cmd === 'plugin:fs|watch' ? 12 : null));
  const seen: fs.WatchEvent[] = [];
  const stop = await fs.watch(['/r'], (e) => seen.push(e), { recursive: true, delayMs: 100 });
  const { args } = f.calls[0];
  expect(args.paths).toEqual(['/r']);
  expect(args.options).toEqual({ recursive: true, delayMs: 100 });
  const channel = args.onEvent.__channel__;
  f.handlers.get(channel)?.('', { type: 'create', paths: ['/r/x'] });
  expect(seen).toEqual([{ type: 'create', paths: ['/r/x'] }]);
  await stop();
  expect(f.handlers.has(channel)).toBe(false);
  expect(f.calls[1]).toEqual({ cmd: 'plugin:fs|unwatch', args: { rid: 12 } });
});

test('the open dialog sends its options and gives what was chosen', async () => {
  const f = fake((c) => ((c.args as any).options.multiple ? ['/a', '/b'] : null));
  expect(await openDialog({ multiple: true, filters: [{ name: 'Zip', extensions: ['zip'] }] })).toEqual(['/a', '/b']);
  expect(await openDialog()).toBeNull();
  expect(f.calls).toEqual([
    { cmd: 'plugin:dialog|open', args: { options: { multiple: true, filters: [{ name: 'Zip', extensions: ['zip'] }] } } },
    { cmd: 'plugin:dialog|open', args: { options: {} } },
  ]);
});
