// The page API module over a fake transport: what it sends and what it does with answers.
import {
  setTransport,
  invoke,
  listen,
  getCurrentWindow,
  Window,
  LogicalSize,
  PhysicalPosition,
  workAreaAt,
  autostart,
} from '../../../framework/js/index';
import { fakeTransport } from './fake_transport';

afterEach(() => setTransport(null));

test('the current window and its label are there synchronously', () => {
  const f = fakeTransport('tasks', () => null);
  setTransport(f.t);
  expect(getCurrentWindow().label).toBe('tasks');
  expect(f.calls).toEqual([]);
});

test('window methods are plugin commands aimed at their window', async () => {
  const f = fakeTransport('pet', (c) => (c.cmd.endsWith('get_all_windows') ? ['pet', 'social', 'tasks'] : c.cmd.endsWith('outer_position') ? { x: 3, y: 4 } : null));
  setTransport(f.t);
  const pet = getCurrentWindow();
  await pet.setSize(new LogicalSize(80, 120));
  await pet.startDragging();
  await pet.setTheme('dark');
  const social = await Window.getByLabel('social');
  expect(social?.label).toBe('social');
  expect(await Window.getByLabel('nobody')).toBeNull();
  await social!.show();
  const pos = await pet.outerPosition();
  expect(pos).toBeInstanceOf(PhysicalPosition);
  expect([pos.x, pos.y]).toEqual([3, 4]);
  expect(f.calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:window|set_size', { label: 'pet', value: { type: 'Logical', width: 80, height: 120 } }],
    ['plugin:window|start_dragging', { label: 'pet' }],
    ['plugin:window|set_theme', { label: 'pet', value: 'dark' }],
    ['plugin:window|get_all_windows', {}],
    ['plugin:window|get_all_windows', {}],
    ['plugin:window|show', { label: 'social' }],
    ['plugin:window|outer_position', { label: 'pet' }],
  ]);
});

test('listen registers a handler with the core and unlisten removes both', async () => {
  const f = fakeTransport('social', () => null);
  setTransport(f.t);
  const seen: unknown[] = [];
  const off = await listen<{ n: number }>('monitor-update', (e) => seen.push([e.event, e.payload]));
  const listenCall = f.calls[0];
  expect(listenCall.cmd).toBe('plugin:event|listen');
  const id = (listenCall.args as { handler: number }).handler;
  expect(listenCall.args).toEqual({ event: 'monitor-update', handler: id });
  f.fire(id, 'monitor-update', { n: 1 });
  expect(seen).toEqual([['monitor-update', { n: 1 }]]);
  off();
  await Promise.resolve();
  expect(f.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'monitor-update', eventId: id } });
  f.fire(id, 'monitor-update', { n: 2 });
  expect(seen).toHaveLength(1);
});

test('a refused listen leaves no handler behind and rejects with the error text', async () => {
  const f = fakeTransport('pet', () => {
    throw 'Command plugin:event|listen not allowed by ACL';
  });
  setTransport(f.t);
  await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
  expect(f.handlers.size).toBe(0);
});

test('close requests: cancelled ones stay, the others confirm the close', async () => {
  for (const prevent of [true, false]) {
    const f = fakeTransport('social', () => null);
    setTransport(f.t);
    const win = getCurrentWindow();
    await win.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    const id = (f.calls[0].args as { handler: number }).handler;
    f.fire(id, 'window:close-requested', null);
    await new Promise((r) => setTimeout(r, 0));
    const closes = f.calls.filter((c) => c.cmd === 'plugin:window|close');
    expect(closes).toEqual(prevent ? [] : [{ cmd: 'plugin:window|close', args: { label: 'social', confirmed: true } }]);
  }
});

test('invoke without the injected transport rejects instead of throwing', async () => {
  await expect(invoke('anything')).rejects.toMatch(/transport is not available/);
});

test('the work area at a point comes from the monitor there', async () => {
  const f = fakeTransport('pet', () => ({
    name: 'm', position: { x: 0, y: 0 }, size: { width: 10, height: 10 }, scaleFactor: 1,
    workArea: { left: 0, top: 1, right: 10, bottom: 9 },
  }));
  setTransport(f.t);
  expect(await workAreaAt(5, 5)).toEqual({ left: 0, top: 1, right: 10, bottom: 9 });
  expect(f.calls[0]).toEqual({ cmd: 'plugin:window|monitor_from_point', args: { x: 5, y: 5 } });
});

test('auto-start answers the core\'s flag and passes refusals on', async () => {
  const f = fakeTransport('social', (c) => {
    if (c.cmd === 'plugin:autostart|is_enabled') return true;
    if (c.cmd === 'plugin:autostart|disable') throw 'cannot remove /x';
    return null;
  });
  setTransport(f.t);
  expect(await autostart.isEnabled()).toBe(true);
  expect(await autostart.enable()).toBeUndefined();
  await expect(autostart.disable()).rejects.toBe('cannot remove /x');
  expect(f.calls.map((c) => c.cmd)).toEqual([
    'plugin:autostart|is_enabled',
    'plugin:autostart|enable',
    'plugin:autostart|disable',
  ]);
});
