import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { localStorageAdapter } from '../src/persistence/adapter';
import { createPersistedRecord, RECORDS, type PersistedEnvelope } from '../src/persistence/record';
import { createStoreMirror, type StoreFile } from '../src/persistence/store_mirror';
import { restoreSettings, writeSetting } from '../src/persistence/settings_file';
import { setReportSink } from '../src/platform/report';

const NOW = 1_800_000_000_000;

// A store file in memory; `fail` names the operations that reject.
function memoryFile(initial: Record<string, unknown> = {}, fail: Partial<Record<keyof StoreFile, boolean>> = {}) {
  const data = new Map(Object.entries(initial));
  let saved = new Map(data);
  const file: StoreFile = {
    get: async (k) => (fail.get ? Promise.reject('get failed') : data.get(k)),
    set: async (k, v) => {
      if (fail.set) throw 'set failed';
      data.set(k, v);
    },
    delete: async (k) => {
      if (fail.delete) throw 'delete failed';
      return data.delete(k);
    },
    save: async () => {
      if (fail.save) throw 'save failed';
      saved = new Map(data);
    },
  };
  return { file, data, saved: () => Object.fromEntries(saved) };
}

function mirrorOver(file: StoreFile | null) {
  const open = vi.fn(async () => (file ? file : Promise.reject('cannot open')));
  return { mirror: createStoreMirror(open), open };
}

const envelope = (version: number, savedAt: number, payload: unknown): PersistedEnvelope => ({ version, savedAt, payload });
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

let reports: string[] = [];
beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  reports = [];
  setReportSink((line) => reports.push(line));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setReportSink(null);
});

describe('persisted record', () => {
  const monitor = (adapter = localStorageAdapter) =>
    createPersistedRecord<{ score: number }>({
      ...RECORDS.monitor,
      serialize: (v) => v,
      deserialize: (p) => p as { score: number },
      adapter,
    });

  it('saves a new envelope every time and loads its payload back', () => {
    const record = monitor();
    record.save({ score: 10 });
    expect(stored('wobbin.monitor.v1')).toEqual({ version: 1, savedAt: NOW, payload: { score: 10 } });
    vi.setSystemTime(NOW + 5);
    record.save({ score: 11 });
    expect(stored('wobbin.monitor.v1').savedAt).toBe(NOW + 5);
    expect(record.load()).toEqual({ score: 11 });
  });

  const ages = [
    { what: 'exactly the maximum age', age: RECORDS.monitor.maxAgeMs, loads: true },
    { what: 'one millisecond older', age: RECORDS.monitor.maxAgeMs + 1, loads: false },
    { what: 'written in the future', age: -60_000, loads: true },
  ];

  it.each(ages)('an envelope $what old loads: $loads, and an expired one leaves both stores', async ({ age, loads }) => {
    const value = envelope(1, NOW - age, { score: 3 });
    localStorage.setItem(RECORDS.monitor.key, JSON.stringify(value));
    const { file, data, saved } = memoryFile({ [RECORDS.monitor.key]: value });
    const { mirror } = mirrorOver(file);
    expect(monitor(mirror).load()).toEqual(loads ? { score: 3 } : undefined);
    await mirror.settled();
    expect(localStorage.getItem(RECORDS.monitor.key) !== null).toBe(loads);
    expect(data.has(RECORDS.monitor.key)).toBe(loads);
    expect(RECORDS.monitor.key in saved()).toBe(loads);
  });

  const refused = [
    { what: 'another version', text: JSON.stringify(envelope(1, NOW, { snapshot: {} })) },
    { what: 'payload 0', text: JSON.stringify(envelope(2, NOW, 0)) },
    { what: 'payload empty text', text: JSON.stringify(envelope(2, NOW, '')) },
    { what: 'payload null', text: JSON.stringify(envelope(2, NOW, null)) },
    { what: 'payload false', text: JSON.stringify(envelope(2, NOW, false)) },
    { what: 'no payload', text: JSON.stringify({ version: 2, savedAt: NOW }) },
    { what: 'savedAt as text', text: JSON.stringify(envelope(2, String(NOW) as unknown as number, { a: 1 })) },
    { what: 'savedAt not finite', text: '{"version":2,"savedAt":1e999,"payload":{"a":1}}' },
    { what: 'not JSON', text: '{"version":2,' },
    { what: 'not an object', text: '42' },
    { what: 'null', text: 'null' },
  ];

  it.each(refused)('$what loads as nothing and stays stored', ({ text }) => {
    localStorage.setItem(RECORDS.workflow.key, text);
    const record = createPersistedRecord({ ...RECORDS.workflow, serialize: (v) => v, deserialize: (p) => p, adapter: localStorageAdapter });
    expect(record.load()).toBeUndefined();
    expect(localStorage.getItem(RECORDS.workflow.key)).toBe(text);
  });

  it('treats a payload its store cannot read as absent', () => {
    localStorage.setItem(RECORDS.tasks.key, JSON.stringify(envelope(1, NOW, { tasks: [1] })));
    const record = createPersistedRecord({
      ...RECORDS.tasks,
      serialize: (v) => v,
      deserialize: () => {
        throw new TypeError('not a task');
      },
      adapter: localStorageAdapter,
    });
    expect(record.load()).toBeUndefined();
  });

  it('asks isFresh and clears the record it refuses', () => {
    localStorage.setItem('wobbin.x.v1', JSON.stringify(envelope(1, NOW - 10, { a: 1 })));
    const isFresh = vi.fn(() => false);
    const record = createPersistedRecord({ key: 'wobbin.x.v1', version: 1, isFresh, serialize: (v) => v, deserialize: (p) => p, adapter: localStorageAdapter });
    expect(record.load()).toBeUndefined();
    expect(isFresh).toHaveBeenCalledWith(NOW - 10, { a: 1 });
    expect(localStorage.getItem('wobbin.x.v1')).toBeNull();
  });

  it('a full local storage loses that write and nothing else', async () => {
    const { file, saved } = memoryFile();
    const { mirror } = mirrorOver(file);
    const record = monitor(mirror);
    record.save({ score: 1 });
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => record.save({ score: 2 })).not.toThrow();
    setItem.mockRestore();
    await mirror.settled();
    expect(record.load()).toEqual({ score: 1 });
    expect((saved()[RECORDS.monitor.key] as PersistedEnvelope).payload).toEqual({ score: 2 });
  });

  it('without any local storage loads give nothing and saves do nothing', () => {
    vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const record = monitor();
    expect(() => record.save({ score: 1 })).not.toThrow();
    expect(record.load()).toBeUndefined();
    expect(() => record.clear()).not.toThrow();
  });
});

describe('store file mirror', () => {
  const key = RECORDS.monitor.key;
  const old = envelope(1, NOW - 1000, { score: 40 });

  it('copies the first loaded key back from the file when local storage was emptied', async () => {
    const { file } = memoryFile({ [key]: old, [RECORDS.tasks.key]: envelope(1, NOW, { tasks: [] }) });
    const { mirror } = mirrorOver(file);
    // This start answers from local storage alone.
    expect(mirror.load(key)).toBeUndefined();
    expect(mirror.load(RECORDS.tasks.key)).toBeUndefined();
    await mirror.settled();
    // The next start finds the monitor record; the other keys are not restored.
    expect(stored(key)).toEqual(old);
    expect(localStorage.getItem(RECORDS.tasks.key)).toBeNull();
  });

  it('does not copy back once the page has written the store file', async () => {
    const { file } = memoryFile({ [key]: old });
    const { mirror } = mirrorOver(file);
    mirror.save(RECORDS.tasks.key, envelope(1, NOW, { tasks: [] }));
    await mirror.settled();
    mirror.load(key);
    await mirror.settled();
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('does not let the copy-back undo a save the page made meanwhile', async () => {
    const { file } = memoryFile({ [key]: old });
    const { mirror } = mirrorOver(file);
    mirror.load(key);
    const fresh = envelope(1, NOW, { score: 90 });
    mirror.save(key, fresh);
    await mirror.settled();
    expect(stored(key)).toEqual(fresh);
  });

  it('gathers a burst of saves into one write of the file with the last value of each key', async () => {
    const { file, saved } = memoryFile();
    const order: string[] = [];
    const set = file.set;
    file.set = async (k, v) => {
      order.push(`set ${k} ${JSON.stringify(v)}`);
      await set(k, v);
    };
    const save = file.save;
    file.save = async () => {
      order.push('save');
      await save();
    };
    const { mirror } = mirrorOver(file);
    for (const n of [1, 2, 3]) mirror.save(key, n);
    mirror.save(RECORDS.tasks.key, 'tasks');
    expect(stored(key)).toBe(3);
    await mirror.settled();
    expect(order).toEqual([`set ${key} 3`, `set ${RECORDS.tasks.key} "tasks"`, 'save']);
    expect(saved()).toEqual({ [key]: 3, [RECORDS.tasks.key]: 'tasks' });
    mirror.clear(RECORDS.tasks.key);
    await mirror.settled();
    expect(saved()).toEqual({ [key]: 3 });
    mirror.clear(key);
    expect(localStorage.getItem(key)).toBeNull();
    await mirror.settled();
    expect(saved()).toEqual({});
  });

  it('opens the file once; a failure leaves the page on local storage alone', async () => {
    const { mirror, open } = mirrorOver(null);
    mirror.load(key);
    mirror.save(key, 1);
    mirror.clear(key);
    mirror.save(key, 2);
    await mirror.settled();
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith('wobbin-store.json');
    expect(mirror.load(key)).toBe(2);
    // Said once, through the pages' reporter.
    expect(reports).toEqual(['opening the store file wobbin-store.json failed: cannot open']);
  });

  it.each([
    ['set', 'writing'],
    ['save', 'writing'],
    ['delete', 'writing'],
    ['get', 'reading'],
  ] as const)('a failing %s is reported once and local storage keeps the value', async (op, doing) => {
    const { file } = memoryFile({ [key]: old }, { [op]: true });
    const { mirror } = mirrorOver(file);
    mirror.load(key);
    mirror.save(key, 5);
    mirror.clear('wobbin.other.v1');
    await expect(mirror.settled()).resolves.toBeUndefined();
    mirror.save(key, 6);
    await mirror.settled();
    expect(stored(key)).toBe(6);
    expect(reports).toEqual([`${doing} the store file wobbin-store.json failed: ${op} failed`]);
  });
});

describe('settings in the store file', () => {
  it('a setting reaches the saved file within a second of the change', async () => {
    vi.useFakeTimers();
    const { file, saved } = memoryFile();
    const mirror = createStoreMirror(async () => file);
    writeSetting('theme', 'light', mirror);
    writeSetting('settings', '{"nickname":"Ann"}', mirror);
    expect(localStorage.getItem('wobbin-theme')).toBe('light');
    expect(localStorage.getItem('tamiro-theme')).toBe('light');
    await vi.advanceTimersByTimeAsync(999);
    await mirror.settled(); // what the timer set off, with no more time passing
    expect(saved()).toEqual({
      'wobbin-theme': 'light',
      'wobbin-settings': '{"nickname":"Ann"}',
      'wobbin-settings-generation': 2,
    });
    expect(localStorage.getItem('wobbin-settings-generation')).toBe('2');
    // The file holds the text as local storage does, not a JSON value of it.
    expect(localStorage.getItem('wobbin-settings')).toBe('{"nickname":"Ann"}');
  });

  it('a page start takes back what only the file kept, when the file is the later', async () => {
    const file = () =>
      memoryFile({
        'wobbin-settings-generation': 5,
        'wobbin-theme': 'light', // newer than local storage
        'wobbin-skin': 'eve', // the same
        'wobbin-lang': 7, // not a text: not ours
        'wobbin-settings': '{"socialEnabled":true}', // local storage lost it
      }).file;
    // Killed before local storage reached the disk: it holds an earlier generation, or none (a
    // text that is no generation counts as none).
    for (const local of ['3', null, 'x', '1e300']) {
      localStorage.clear();
      localStorage.setItem('wobbin-theme', 'dark');
      localStorage.setItem('wobbin-skin', 'eve');
      if (local) localStorage.setItem('wobbin-settings-generation', local);
      await restoreSettings(async () => file());
      expect(localStorage.getItem('wobbin-theme')).toBe('light');
      expect(localStorage.getItem('tamiro-theme')).toBe('light');
      expect(localStorage.getItem('wobbin-settings')).toBe('{"socialEnabled":true}');
      expect(localStorage.getItem('wobbin-lang')).toBeNull();
      // The same text is not written again (its legacy twin would be written with it).
      expect(localStorage.getItem('tamiro-skin')).toBeNull();
      expect(localStorage.getItem('wobbin-settings-generation')).toBe('5');
    }
    // Quit in order before the file's batch, or a page reloaded in the same run: local storage
    // holds the same or a later generation and stays as it is.
    for (const local of ['5', '6']) {
      localStorage.clear();
      localStorage.setItem('wobbin-theme', 'dark');
      localStorage.setItem('wobbin-settings-generation', local);
      await restoreSettings(async () => file());
      expect(localStorage.getItem('wobbin-theme')).toBe('dark');
      expect(localStorage.getItem('wobbin-settings')).toBeNull();
    }
    expect(reports).toEqual([]);
  });

  it('a file that cannot be opened or does not answer leaves local storage as it is, and says so', async () => {
    localStorage.setItem('wobbin-theme', 'dark');
    await restoreSettings(async () => Promise.reject('invalid store path wobbin-store.json: not a regular file'));
    vi.useFakeTimers();
    const waiting = restoreSettings(() => new Promise<StoreFile>(() => {}), 1000);
    await vi.advanceTimersByTimeAsync(1000);
    await waiting;
    expect(localStorage.getItem('wobbin-theme')).toBe('dark');
    expect(reports).toEqual([
      'reading the settings from the store file wobbin-store.json failed: invalid store path wobbin-store.json: not a regular file',
      'reading the settings from the store file wobbin-store.json failed: no answer within 1000 ms',
    ]);
  });
});
