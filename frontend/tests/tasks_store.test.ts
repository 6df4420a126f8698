import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLang } from '../src/texts';
import { storeMirrorAdapter } from '../src/persistence/store_mirror';
import { useTasksStore } from '../src/stores/tasks';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { coreTask } from './support/tasks';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const DAY = 86_400_000;
const KEY = 'wobbin.tasks.v1';


const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const putEnvelope = (value: unknown) => localStorage.setItem(KEY, JSON.stringify(value));

let core: ReturnType<typeof fakeCore>;

function freshStore() {
  setActivePinia(createPinia());
  return useTasksStore();
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  core = fakeCore('tasks', (cmd) => {
    if (cmd === 'plugin:store|load') return 1;
    if (cmd === 'plugin:store|get') return [null, false];
    return null;
  });
});
afterEach(() => {
  vi.useRealTimers();
  dropCore();
});

describe('updateTasks', () => {
  it('replaces the list with normalised tasks in the order given, and persists it with its time', async () => {
    const store = freshStore();
    store.updateTasks([coreTask({ name: 'a', taskId: 'a' }), coreTask({ name: 'b', status: 'error' })], NOW - 500);
    expect(store.tasks.map((t) => [t.name, t.sourceKey, t.arbitrationScore])).toEqual([
      ['a', 'unknown:a', 30 + 32 + 6 + 22],
      ['b', 'unknown:b', 30 + 48 + 6 + 50],
    ]);
    expect(store.sortedTasks.map((t) => t.name)).toEqual(['b', 'a']);
    expect(store.lastUpdate).toBe(NOW - 500);
    expect(stored()).toEqual({ version: 1, savedAt: NOW, payload: { tasks: JSON.parse(JSON.stringify(store.tasks)), lastUpdate: NOW - 500 } });

    store.updateTasks([], NOW);
    expect(store.tasks).toEqual([]);
    expect(stored().payload).toEqual({ tasks: [], lastUpdate: NOW });

    // the record also goes to the store file
    await storeMirrorAdapter.settled();
    await settle(30);
    const sets = core.commands().filter(([c, a]) => c === 'plugin:store|set' && a.key === KEY);
    expect(sets.at(-1)?.[1].value).toEqual(stored());
  });
});

describe('persisted record', () => {
  const snapshot = (savedAt: number, payload: unknown, version = 1) => ({ version, savedAt, payload });
  const oldRunning = coreTask({ name: 'old', taskId: 'o', lastMeaningfulEventAt: NOW - 3_600_000, arbitrationScore: 1 });

  it('a record up to a day old comes back, normalised against the clock of the restore', () => {
    putEnvelope(snapshot(NOW - DAY, { tasks: [oldRunning], lastUpdate: NOW - DAY }));
    const store = freshStore();
    expect(store.lastUpdate).toBe(NOW - DAY);
    expect(store.tasks).toHaveLength(1);
    expect(store.tasks[0]).toMatchObject({ name: 'old', attentionState: 'stale', stale: true, interventionTone: 'warning' });
    // 30 + 32 + 18 + 6 + 22 + 12
    expect(store.tasks[0].arbitrationScore).toBe(120);
  });

  const dropped: [string, unknown, boolean][] = [
    ['one millisecond older than a day', snapshot(NOW - DAY - 1, { tasks: [oldRunning], lastUpdate: 1 }), false],
    ['of another version', snapshot(NOW, { tasks: [oldRunning], lastUpdate: 1 }, 2), true],
    ['without a payload', snapshot(NOW, null), true],
    ['with a task that is not a record', snapshot(NOW, { tasks: [oldRunning, 'x'], lastUpdate: 1 }), true],
  ];

  it.each(dropped)('a record %s is not restored (kept in storage: %s)', (_, value, kept) => {
    putEnvelope(value);
    const store = freshStore();
    expect(store.tasks).toEqual([]);
    expect(store.lastUpdate).toBe(0);
    expect(localStorage.getItem(KEY) !== null).toBe(kept);
  });

  it('a missing list gives no tasks and a non-numeric time gives 0', () => {
    putEnvelope(snapshot(NOW, { tasks: 'many', lastUpdate: '12' }));
    const store = freshStore();
    expect(store.tasks).toEqual([]);
    expect(store.lastUpdate).toBe(0);
  });

  it('unreadable stored text starts empty', () => {
    localStorage.setItem(KEY, '{not json');
    expect(freshStore().tasks).toEqual([]);
  });

  it('clearPersisted removes the record and leaves the list in memory', () => {
    const store = freshStore();
    store.updateTasks([coreTask({})], NOW);
    store.clearPersisted();
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(store.tasks).toHaveLength(1);
  });
});

describe('lookups', () => {
  function shared() {
    const store = freshStore();
    store.updateTasks(
      [
        coreTask({ name: 'first', taskId: 'T', taskRunId: 'run-1' }),
        coreTask({ name: 'second', taskId: 'T', taskRunId: 'run-2', sourceToolRunId: 'tool-2' }),
        coreTask({ name: 'nameless id', tool: 'gh' }),
        coreTask({ name: 'child', taskId: 'C', parentTaskId: 'T' }),
        coreTask({ name: 'orphan', taskId: 'O', parentTaskId: 'missing' }),
      ],
      NOW,
    );
    return store;
  }

  const finds: [string, Record<string, string>, string | null][] = [
    ['a run id', { taskRunId: ' run-1 ', taskId: 'C' }, 'first'],
    ['an unknown run id gives null even when the task id is known', { taskRunId: 'gone', taskId: 'T' }, null],
    ['a tool-run id', { sourceToolRunId: 'tool-2' }, 'second'],
    ['an unknown tool-run id gives null', { sourceToolRunId: 'gone', taskId: 'T' }, null],
    ['a shared task id gives the last task with it', { taskId: 'T' }, 'second'],
    ['a task without id under its source key', { taskId: 'github:nameless id' }, 'nameless id'],
    ['nothing', {}, null],
  ];

  it.each(finds)('findTask with %s', (_, identity, name) => {
    expect(shared().findTask(identity)?.name ?? null).toBe(name);
  });

  it('children in arbitration order, and the parent through the task map', () => {
    const store = shared();
    expect(store.getTaskChildren('T').map((t) => t.name)).toEqual(['child']);
    expect(store.getTaskChildren(' ')).toEqual([]);
    const child = store.findTask({ taskId: 'C' });
    expect(store.getTaskParent(child)?.name).toBe('second');
    expect(store.getTaskParent(store.findTask({ taskId: 'O' }))).toBeNull();
    expect(store.getTaskParent(store.findTask({ taskRunId: 'run-1' }))).toBeNull();
  });
});

describe('applyActionWriteback', () => {
  const writeback = { lastDecision: 'approved', lastActionId: 'a1', lastActionLabel: 'Approve', adapterStatus: 'succeeded', updatedAt: NOW - 5 };

  function withTasks() {
    const store = freshStore();
    store.updateTasks(
      [
        coreTask({ name: 'one', taskId: 'T1', actionWriteback: writeback }),
        coreTask({ name: 'two', taskId: 'T2', taskRunId: 'R2', status: 'waiting' }),
      ],
      NOW - 60_000,
    );
    return store;
  }

  it('patches the task the identity matches, falling through an unknown run id', () => {
    const store = withTasks();
    expect(store.findTask({ taskId: 'T1', taskRunId: 'nope' })).toBeNull();
    vi.setSystemTime(NOW + 1000);
    expect(store.applyActionWriteback('T1', { status: 'error', interventionHint: ' stopped ' }, { taskId: 'T1', taskRunId: 'nope', sourceToolRunId: null })).toBe(true);
    const patched = store.findTask({ taskId: 'T1' })!;
    expect(patched).toMatchObject({ name: 'one', status: 'error', interventionHint: 'stopped', taskId: 'T1' });
    expect(patched.arbitrationScore).toBe(30 + 48 + 6 + 50);
    expect(patched.actionWriteback).toMatchObject({ lastDecision: 'approved', adapterStatus: 'succeeded' });
    expect(store.tasks.map((t) => t.name)).toEqual(['one', 'two']);
    expect(store.lastUpdate).toBe(NOW + 1000);
    expect(stored().payload.tasks[0].status).toBe('error');
  });

  it('a patch with a null write-back clears it, one with a write-back replaces it normalised', () => {
    const store = withTasks();
    store.applyActionWriteback('T1', { actionWriteback: null });
    expect(store.tasks[0].actionWriteback).toBeNull();
    store.applyActionWriteback('T1', { actionWriteback: { holdReason: ' later ', executionMode: 'bogus' } });
    expect(store.tasks[0].actionWriteback).toMatchObject({ holdReason: 'later', executionMode: null, lastDecision: null });
  });

  it('a write-back found by run id alone keeps the task id the task had, and a later lastUpdate stays', () => {
    const store = withTasks();
    store.updateTasks(store.tasks, NOW + 10_000);
    expect(store.applyActionWriteback(null, { recommendedAction: 'Go' }, { taskRunId: 'R2' })).toBe(true);
    expect(store.tasks[1]).toMatchObject({ taskId: 'T2', recommendedAction: 'Go' });
    expect(store.lastUpdate).toBe(NOW + 10_000);
  });

  const refused: [string, string | null, Record<string, string | null> | undefined][] = [
    ['no id at all', null, undefined],
    ['blank ids', ' ', { taskId: ' ', taskRunId: '', sourceToolRunId: null }],
    ['a task that is not in the list', 'T9', undefined],
    ['a run id no task has and no task id', null, { taskRunId: 'R9' }],
  ];

  it.each(refused)('with %s nothing changes and the answer is false', (_, taskId, identity) => {
    const store = withTasks();
    const before = JSON.stringify(store.tasks);
    const savedAt = stored().savedAt;
    vi.setSystemTime(NOW + 1000);
    expect(store.applyActionWriteback(taskId, { status: 'error' }, identity)).toBe(false);
    expect(JSON.stringify(store.tasks)).toBe(before);
    expect(stored().savedAt).toBe(savedAt);
  });
});

describe('derived views', () => {
  it('sorts, filters and counts the list', () => {
    const store = freshStore();
    store.updateTasks(
      [
        coreTask({ name: 'idle', status: 'idle', activeSessions: 0 }),
        coreTask({ name: 'done', status: 'completed', activeSessions: 4 }),
        coreTask({ name: 'blocked', blockedBy: ['x'], activeSessions: 2 }),
        coreTask({ name: 'ask', status: 'waiting', activeSessions: 1 }),
        coreTask({ name: 'broken', status: 'error', activeSessions: 1 }),
        coreTask({ name: 'late', timing: { deadlineAt: NOW - 1 }, activeSessions: 1 }),
        coreTask({ name: 'soon', timing: { deadlineAt: NOW + 1000 }, activeSessions: 1 }),
        coreTask({ name: 'sub', parentTaskId: 'p', activeSessions: 3 }),
      ],
      NOW,
    );
    const names = (list: { name: string }[]) => list.map((t) => t.name);
    expect(names(store.sortedTasks)).toEqual(['broken', 'late', 'blocked', 'ask', 'soon', 'sub', 'idle', 'done']);
    expect(names(store.activeTasks)).toEqual(['broken', 'late', 'blocked', 'ask', 'soon', 'sub']);
    expect(names(store.completedTasks)).toEqual(['done']);
    expect(names(store.blockedTasks)).toEqual(['blocked']);
    expect(names(store.waitingTasks)).toEqual(['blocked', 'ask']);
    expect(names(store.overdueTasks)).toEqual(['late']);
    expect(names(store.dueSoonTasks)).toEqual(['soon']);
    expect(store.staleTasks).toEqual([]);
    expect(names(store.subTasks)).toEqual(['sub']);
    expect(store.rootTasks).toHaveLength(7);
    expect(names(store.interventionRelevantTasks)).toEqual(['broken', 'late', 'blocked', 'ask']);
    // blocked tones first, the later event first among them (neither has one: list order)
    expect(names(store.interventionCandidates)).toEqual(['blocked', 'ask', 'broken', 'late']);
    expect(store.primaryInterventionCandidate?.name).toBe('blocked');
    expect(names(store.actionableTasks)).toEqual(['broken', 'late', 'soon', 'sub']);
    expect(store.focusTask?.name).toBe('broken');
    expect([store.waitingCount, store.blockedCount, store.completedCount, store.errorCount, store.activeCount]).toEqual([2, 1, 1, 1, 6]);
    expect([store.hasError, store.hasWaiting, store.hasBlocked]).toEqual([true, true, true]);
    expect(store.totalActiveSessions).toBe(1 + 1 + 2 + 1 + 1 + 3);
    setLang('zh');
    expect(store.getStatusLabel('waiting')).toBe('等你点头');
  });

  it('an empty store has no focus and no candidate', () => {
    const store = freshStore();
    expect([store.focusTask, store.primaryInterventionCandidate, store.hasError, store.totalActiveSessions]).toEqual([null, null, false, 0]);
  });
});
