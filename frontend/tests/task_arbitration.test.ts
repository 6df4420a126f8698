import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  arbitrationScore,
  compareTasks,
  getStatusColor,
  getStatusLabel,
  interventionCandidateKey,
  interventionCandidateOrder,
  normalizeTask,
  sortTasks,
  taskGroupRank,
  type TaskRecord,
} from '../src/model/tasks';
import { setLang } from '../src/texts';

const NOW = Date.parse('2026-03-01T12:00:00Z');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

const task = (over: Record<string, unknown>): TaskRecord =>
  normalizeTask({ tool: 'foo', name: 'task', status: 'idle', filesAffected: 0, activeSessions: 0, ...over });

describe('arbitrationScore', () => {
  const scores: [string, Record<string, unknown>, number][] = [
    ['a running medium task with 1 session and 3 files', { status: 'running', activeSessions: 1, filesAffected: 3 }, 30 + 32 + 6 + 3 + 22],
    ['a high-priority error with a high risk', { status: 'error', priority: 'high', riskLevel: 'high' }, 60 + 48 + 50 + 24],
    ['a waiting medium task', { status: 'waiting' }, 30 + 40 + 14],
    ['a waiting medium task with a blocker', { status: 'waiting', blockedBy: ['x'] }, 30 + 40 + 14 + 20],
    ['an urgent thinking task with a medium risk', { status: 'thinking', priority: 'urgent', riskLevel: 'medium' }, 90 + 24 + 12 + 10],
    ['a low generating task', { status: 'generating', priority: 'low' }, 0 + 16 + 12],
    ['sessions and files are capped', { status: 'completed', activeSessions: 9, filesAffected: 40 }, 30 + 0 + 18 + 10],
    ['a focused idle task', { focusMatched: true }, 30 + 8 + 40],
    ['an overdue idle task', { timing: { deadlineAt: NOW - 1 } }, 30 + 8 + 54 + 35],
    ['a due-soon idle task', { timing: { deadlineAt: NOW + 1000 } }, 30 + 8 + 36 + 15],
    ['a stale idle task', { lastMeaningfulEventAt: NOW - 2_700_000 }, 30 + 8 + 18 + 12],
    ['a subtask', { parentTaskId: 'p' }, 30 + 8 + 12],
    ['a task with children', { childTaskIds: ['c'] }, 30 + 8 + 6],
    ['a status outside the list counts as idle', { status: 'paused' }, 30 + 8],
    ['counts that are not numbers count as 0', { activeSessions: '3', filesAffected: null }, 30 + 8],
  ];

  it.each(scores)('%s scores %i', (_, over, expected) => {
    const t = task(over);
    expect(t.arbitrationScore).toBe(expected);
    expect(arbitrationScore(t)).toBe(expected);
  });
});

describe('arbitration order', () => {
  it('an error comes before any other task whatever its score', () => {
    const error = task({ name: 'e', status: 'error', priority: 'low' });
    const heavy = task({
      name: 'h',
      status: 'waiting',
      priority: 'urgent',
      focusMatched: true,
      riskLevel: 'high',
      timing: { deadlineAt: NOW - 1 },
      activeSessions: 3,
    });
    expect(heavy.arbitrationScore).toBeGreaterThan(error.arbitrationScore);
    expect(sortTasks([heavy, error]).map((t) => t.name)).toEqual(['e', 'h']);
  });

  const groups: [string, Record<string, unknown>, number][] = [
    ['error', { status: 'error' }, 0],
    ['overdue', { status: 'running', timing: { deadlineAt: NOW - 1 } }, 1],
    ['stale (always relevant)', { status: 'running', lastMeaningfulEventAt: NOW - 3_000_000 }, 2],
    ['hinted', { status: 'running', interventionHint: 'look' }, 2],
    ['due soon', { status: 'running', timing: { deadlineAt: NOW + 1000 } }, 3],
    ['running', { status: 'running' }, 4],
    ['thinking', { status: 'thinking' }, 5],
    ['generating', { status: 'generating' }, 5],
    ['idle', { status: 'idle' }, 7],
    ['completed', { status: 'completed' }, 8],
  ];

  it.each(groups)('a %s task is in group %i', (_, over, group) => {
    expect(taskGroupRank(task(over))).toBe(group);
  });

  it('outside the pressing groups: running, then thinking and generating, then idle, then completed', () => {
    const list = [
      task({ name: 'done', status: 'completed', priority: 'urgent', activeSessions: 3 }),
      task({ name: 'idle', status: 'idle', priority: 'urgent' }),
      task({ name: 'gen', status: 'generating', priority: 'urgent' }),
      task({ name: 'run', status: 'running', priority: 'low' }),
      task({ name: 'think', status: 'thinking' }),
    ];
    expect(sortTasks(list).map((t) => t.name)).toEqual(['run', 'gen', 'think', 'idle', 'done']);
  });

  // Each pair ties on every criterion above the one named and differs in it; `first` wins.
  // Equal scores are set by hand so the lower criteria can be reached.
  const base: Partial<TaskRecord> = {
    status: 'running',
    attentionState: 'normal',
    priority: 'medium',
    depth: 0,
    childTaskIds: [],
    activeSessions: 1,
    arbitrationScore: 100,
    name: 'same',
    timing: { lastMeaningfulEventAt: 10 } as TaskRecord['timing'],
  };
  const ties: [string, Partial<TaskRecord>, Partial<TaskRecord>][] = [
    ['the higher score', { arbitrationScore: 101 }, {}],
    ['a missing score counts as 0', {}, { arbitrationScore: undefined }],
    ['the lower attention rank', { attentionState: 'stale', interventionHint: 'x' }, { interventionHint: 'x' }],
    ['the subtask', { depth: 1 }, { childTaskIds: ['c'] }],
    ['the task with children', { childTaskIds: ['c'] }, {}],
    ['the higher priority', { priority: 'high' }, {}],
    ['the lower status rank', { status: 'thinking' }, { status: 'generating' }],
    ['more sessions', { activeSessions: 2 }, {}],
    ['the later event from the timing', { timing: { lastMeaningfulEventAt: 20 } as TaskRecord['timing'] }, {}],
    ['the record event when the timing has none', { timing: {} as TaskRecord['timing'], lastMeaningfulEventAt: 5 }, { timing: {} as TaskRecord['timing'] }],
    ['the name, by locale', { name: 'alpha' }, { name: 'Beta' }],
  ];

  it.each(ties)('on a tie above, %s comes first', (_, first, second) => {
    const a = { ...base, ...first };
    const b = { ...base, ...second };
    expect(compareTasks(a, b)).toBeLessThan(0);
    expect(compareTasks(b, a)).toBeGreaterThan(0);
  });
});

describe('intervention candidates', () => {
  it('the key weighs tone, attention, priority and status, missing ones as info and normal', () => {
    expect(interventionCandidateKey({ interventionTone: 'blocked', attentionState: 'stale', priority: 'high', status: 'waiting' })).toBe(0 + 200 + 10 + 1);
    expect(interventionCandidateKey({ priority: 'low', status: 'completed' })).toBe(5000 + 300 + 30 + 6);
    expect(interventionCandidateKey({ interventionTone: 'whatever', attentionState: 'overdue', priority: 'urgent', status: 'error' })).toBe(5000);
  });

  it('only relevant tasks, by ascending key, the later event first on equal keys', () => {
    const ordered = sortTasks([
      task({ name: 'quiet', status: 'running' }),
      task({ name: 'retry', status: 'error' }),
      task({ name: 'old wait', status: 'waiting', lastMeaningfulEventAt: NOW - 60_000 }),
      task({ name: 'new wait', status: 'waiting', lastMeaningfulEventAt: NOW - 1_000 }),
      task({ name: 'hinted', status: 'running', interventionHint: 'look' }),
    ]);
    expect(interventionCandidateOrder(ordered).map((t) => t.name)).toEqual(['new wait', 'old wait', 'retry', 'hinted']);
  });
});

describe('status colour and label', () => {
  const looks: [string, string, string, string][] = [
    ['thinking', '#6366f1', '在琢磨', 'Thinking'],
    ['generating', '#8b5cf6', '在输出', 'Writing'],
    ['running', '#06b6d4', '在忙着跑', 'Running'],
    ['waiting', '#f59e0b', '等你点头', 'Needs you'],
    ['error', '#ef4444', '卡住了', 'Stuck'],
    ['completed', '#22c55e', '已收工', 'Done'],
    ['idle', '#6b7280', '空闲', 'Idle'],
    ['toString', '#6b7280', '空闲', 'Idle'],
  ];

  // The label is read in the page's language each time it is drawn.
  it.each(looks)('%s is %s, %s / %s', (status, color, zhLabel, enLabel) => {
    setLang('zh');
    expect([getStatusColor(status), getStatusLabel(status)]).toEqual([color, zhLabel]);
    setLang('en');
    expect([getStatusColor(status), getStatusLabel(status)]).toEqual([color, enLabel]);
  });
});
