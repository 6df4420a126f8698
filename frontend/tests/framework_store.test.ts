import { afterEach, describe, expect, it } from 'vitest';
import { getStore, loadStore as load, setTransport, type Transport } from '@framework';

// A core that answers from a table and records what the page sent.
function fakeCore(answers: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const t: Transport = {
    label: 'pet',
    invoke: (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject(`Command ${cmd} not found`);
    },
    registerHandler: () => 0,
    unregisterHandler: () => {},
  };
  setTransport(t);
  return calls;
}

afterEach(() => setTransport(null));

describe('store page API', () => {
  it('names the store by the id that load answered', async () => {
    const calls = fakeCore({
      'plugin:store|load': 7,
      'plugin:store|set': null,
      'plugin:store|get': [{ a: 1 }, true],
      'plugin:store|delete': true,
      'plugin:store|entries': [['k', 1]],
      'plugin:store|save': null,
    });
    const store = await load('wobbin-store.json', { autoSave: false });
    await store.set('k', { a: 1 });
    await store.set('gone', undefined);
    expect(await store.get('k')).toEqual({ a: 1 });
    expect(await store.delete('k')).toBe(true);
    expect(await store.entries()).toEqual([['k', 1]]);
    await store.save();
    expect(calls).toEqual([
      ['plugin:store|load', { path: 'wobbin-store.json', options: { autoSave: false } }],
      ['plugin:store|set', { rid: 7, key: 'k', value: { a: 1 } }],
      ['plugin:store|set', { rid: 7, key: 'gone', value: null }],
      ['plugin:store|get', { rid: 7, key: 'k' }],
      ['plugin:store|delete', { rid: 7, key: 'k' }],
      ['plugin:store|entries', { rid: 7 }],
      ['plugin:store|save', { rid: 7 }],
    ]);
  });

  it.each([
    { answer: [null, false], expected: undefined },
    { answer: [null, true], expected: null },
    { answer: [0, true], expected: 0 },
  ])('get of $answer gives $expected', async ({ answer, expected }) => {
    fakeCore({ 'plugin:store|load': 1, 'plugin:store|get': answer });
    const store = await load('a.json');
    expect(await store.get('k')).toBe(expected);
  });

  it('finds an open store or answers null, and passes refusals on', async () => {
    fakeCore({ 'plugin:store|get_store': null });
    expect(await getStore('a.json')).toBeNull();
    fakeCore({ 'plugin:store|get_store': 3 });
    expect((await getStore('a.json'))?.rid).toBe(3);
    fakeCore({});
    await expect(load('a.json')).rejects.toBe('Command plugin:store|load not found');
  });
});
