import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InterventionDecision, InterventionStatus } from '../src/model/interventions/types';
import { useInterventionStore } from '../src/stores/intervention';
import { action, item } from './support/interventions';

const NOW = 1_800_000_000_000;
const KEY = 'wobbin.intervention.v1';

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
// A store as a window creates it: a fresh instance over what is in local storage.
const freshStore = () => {
  setActivePinia(createPinia());
  return useInterventionStore();
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('upsert', () => {
  it('merges an item with the same dedupe key into the stored one, which keeps its id and creation time', () => {
    const store = freshStore();
    store.upsert(item('a', { dedupeKey: 'k', createdAt: 10, updatedAt: 10, title: 'old' }));
    store.upsert(item('b', { dedupeKey: 'other', updatedAt: 10 }));
    store.upsert(item('b', { dedupeKey: 'k', createdAt: 50, updatedAt: 50, title: 'new' }));
    expect(store.items.map((i) => [i.id, i.title, i.createdAt, i.updatedAt])).toEqual([
      ['a', 'new', 10, 50],
      ['b', 'Task b', 1000, 10],
    ]);
  });

  it('never matches by a blank dedupe key', () => {
    const store = freshStore();
    store.upsert(item('a', { dedupeKey: '' }));
    store.upsert(item('b', { dedupeKey: '', updatedAt: 5000 }));
    expect(store.items.map((i) => [i.id, i.updatedAt])).toEqual([
      ['a', 1000],
      ['b', 5000],
    ]);
  });

  it.each([
    ['a newer update replaces', { updatedAt: 2000 }, {}, true],
    ['an older update is ignored even when more urgent', { updatedAt: 500, priority: 'urgent' }, {}, false],
    ['same time, more urgent replaces', { priority: 'high' }, {}, true],
    ['same time, less urgent is ignored', { priority: 'low' }, {}, false],
    ['same time and priority, fewer actions is ignored', { actions: [] }, {}, false],
    ['same time and priority, as many actions replaces', { actions: [action('x')] }, {}, true],
  ])('%s', (_, incoming, base, replaced) => {
    const store = freshStore();
    store.upsert(item('a', { title: 'stored', ...base }));
    store.upsert(item('a', { title: 'incoming', ...incoming }));
    expect(store.items).toHaveLength(1);
    expect(store.items[0].title).toBe(replaced ? 'incoming' : 'stored');
  });

  it('keeps the stored log and decision when the incoming item has none, and the run of each action', () => {
    const store = freshStore();
    store.upsert(item('a'));
    store.settleAction('a', 'a-approve', 'approved');
    vi.setSystemTime(NOW + 1);
    store.upsert(item('a', { updatedAt: NOW + 1, status: 'pending' }));
    const [a] = store.items;
    expect(a.actionLog).toHaveLength(1);
    expect(a.lastDecision).toBe('approved');
    expect(a.lastDecisionAt).toBe(NOW);
    expect(a.status).toBe('approved');
    expect(a.actions[0].execution).toMatchObject({ state: 'succeeded', attempts: 1 });
    expect(a.resolutionNote).toBeNull();
  });

  // A decision sticks to the request it was made on: the next update of the same request does
  // not undo it, and a new request of the same task asks again.
  const request = (waitingFor: string) => ({ waitingFor, requestKey: `monitor:a:waiting:none:${waitingFor}`, dedupeKey: 'monitor:a:waiting:none' });
  it.each([
    ['held', 'review', 'held'],
    ['approved', 'review', 'approved'],
    ['presented', 'review', 'presented'],
    ['dismissed', 'review', 'dismissed'],
    ['held', 'deploy sign-off', 'pending'],
    ['dismissed', 'deploy sign-off', 'pending'],
    ['expired', 'review', 'pending'],
  ] as [InterventionStatus, string, InterventionStatus][])('%s while it waited for "review", then waiting for "%s": %s', (decided, next, status) => {
    const store = freshStore();
    store.upsert(item('a', request('review')));
    store.setStatus('a', decided);
    store.setActionState('a', 'a-approve', 'succeeded');
    store.upsert(item('a', { ...request(next), updatedAt: NOW + 3000 }));
    const [a] = store.items;
    expect(a.status).toBe(status);
    expect(a.waitingFor).toBe(next);
    // A new request starts with fresh runs; the same one keeps what already ran.
    expect(a.actions[0].execution.state).toBe(status === 'pending' ? 'idle' : 'succeeded');
  });

  it('normalises what it takes in', () => {
    const store = freshStore();
    store.upsert(item('a', { taskRunId: '  run-1 ', sourceToolRunId: '   ' }));
    expect(store.items[0]).toMatchObject({ taskRunId: 'run-1', sourceToolRunId: null, actionLog: [], lastDecision: null });
  });

  it('keeps a terminal status when the same situation is derived again', () => {
    const store = freshStore();
    store.upsert(item('a', { dedupeKey: 'monitor:a:waiting:none' }));
    store.dismiss('a');
    store.upsert(item('a', { dedupeKey: 'monitor:a:waiting:none', updatedAt: NOW + 5, title: 'refreshed' }));
    expect(store.items[0]).toMatchObject({ status: 'dismissed', title: 'refreshed' });
    expect(store.activeInterventions).toEqual([]);
  });

  it('reopens a terminal item for a new occurrence: a changed situation, or an expired one derived again', () => {
    const store = freshStore();
    store.upsert(item('task', { dedupeKey: 'monitor:task:waiting:none' }));
    store.dismiss('task');
    store.upsert(item('src', { dedupeKey: 'monitor-health:git:degraded', expiresAt: 2000 }));
    store.expireStale(3000);
    expect(store.activeInterventions).toEqual([]);

    store.upsert(item('task', { dedupeKey: 'monitor:task:error:none', status: 'pending', updatedAt: NOW + 1 }));
    store.upsert(item('src', { dedupeKey: 'monitor-health:git:degraded', expiresAt: NOW + 1_200_000, updatedAt: NOW + 1 }));
    expect(store.activeInterventions.map((i) => [i.id, i.status])).toEqual([
      ['task', 'pending'],
      ['src', 'pending'],
    ]);
  });

  it('upsertMany saves the list once it has taken every item', () => {
    const store = freshStore();
    store.upsertMany([item('a'), item('b'), item('a', { updatedAt: 5000, title: 'again' })]);
    expect(stored().payload.items.map((i: { id: string; updatedAt: number }) => [i.id, i.updatedAt])).toEqual([
      ['a', 5000],
      ['b', 1000],
    ]);
    expect(store.lastUpdatedAt).toBe(NOW);
  });

  it('takes the same item derived again as no change: its time of last change stays, its lifetime moves on by halves', () => {
    const store = freshStore();
    store.upsert(item('a', { updatedAt: 1000, expiresAt: 9000 }));
    const before = localStorage.getItem(KEY);
    store.upsert(item('a', { updatedAt: 2000, expiresAt: 10000 }));
    // Nothing it says changed and most of its lifetime is left, so the record is not written again.
    expect(store.items[0]).toMatchObject({ updatedAt: 1000, expiresAt: 9000 });
    expect(localStorage.getItem(KEY)).toBe(before);
    store.upsert(item('a', { updatedAt: 6000, expiresAt: 14000 }));
    expect(store.items[0]).toMatchObject({ updatedAt: 1000, expiresAt: 14000 });
    expect(stored().payload.items[0].expiresAt).toBe(14000);
  });
});

describe('derived lists', () => {
  it('orders active items by priority, then newest first, leaving out terminal and expired ones', () => {
    const store = freshStore();
    store.upsertMany([
      item('low', { priority: 'low', updatedAt: 9000 }),
      item('old-high', { priority: 'high', updatedAt: 1000 }),
      item('new-high', { priority: 'high', updatedAt: 2000 }),
      item('gone', { priority: 'urgent', status: 'executed' }),
      item('stale', { priority: 'urgent', expiresAt: NOW }),
      item('never', { priority: 'medium', expiresAt: 0, status: 'held' }),
    ]);
    expect(store.activeInterventions.map((i) => i.id)).toEqual(['new-high', 'old-high', 'never', 'low']);
    expect(store.urgentInterventions.map((i) => i.id)).toEqual(['new-high', 'old-high']);
    expect(store.pendingDecisionCount).toBe(3);
    expect(store.blockedInterventions).toHaveLength(4);
    expect(store.primaryIntervention?.id).toBe('new-high');
  });

  it('counts as decisions only the items that need the user; a suggestion is no decision', () => {
    const store = freshStore();
    store.upsertMany([
      item('hint', { kind: 'suggestion', priority: 'high', updatedAt: 3000 }),
      item('watch', { kind: 'risk', riskLevel: 'medium', priority: 'high', updatedAt: 2000 }),
      item('ask', { kind: 'approval', priority: 'medium' }),
      item('broke', { kind: 'error', priority: 'low', status: 'presented' }),
      item('down', { kind: 'risk', riskLevel: 'high', priority: 'low' }),
    ]);
    // The bubble still leads with the suggestion; the pet's first decision is the approval.
    expect(store.primaryIntervention?.id).toBe('hint');
    expect(store.primaryDecision?.id).toBe('ask');
    expect(store.pendingDecisionCount).toBe(3);
  });

  it('picks the first item with actions and its recommended, else primary, else first action', () => {
    const store = freshStore();
    store.upsertMany([
      item('bare', { priority: 'urgent', actions: [] }),
      item('second', {
        priority: 'high',
        actions: [action('ghost', { style: 'ghost' }), action('main', { style: 'primary' }), action('rec', { style: 'ghost' })],
      }),
    ]);
    expect(store.primaryIntervention?.id).toBe('bare');
    expect(store.actionablePrimaryIntervention?.id).toBe('second');
    expect(store.primaryAction?.id).toBe('main');
    store.updateItem('second', { recommendedActionId: 'rec' });
    expect(store.primaryAction?.id).toBe('rec');
    store.updateItem('second', { recommendedActionId: 'missing', actions: [action('g1', { style: 'ghost' })] });
    expect(store.primaryAction?.id).toBe('g1');
  });

  it('falls back to the primary intervention when none has actions', () => {
    const store = freshStore();
    store.upsert(item('bare', { actions: [] }));
    expect(store.actionablePrimaryIntervention?.id).toBe('bare');
    expect(store.primaryAction).toBeNull();
  });
});

describe('settling actions', () => {
  it.each<[InterventionDecision, InterventionStatus, string]>([
    ['approved', 'approved', 'Approved Go for Task a'],
    ['continued', 'continued', 'Continuing Task a'],
    ['held', 'held', 'Held Task a'],
    ['dismissed', 'dismissed', 'Dismissed Task a'],
    ['retried', 'pending', 'Retry requested for Task a'],
    ['opened', 'presented', 'Opened details for Task a'],
    ['stopped', 'failed', 'Stopped Task a'],
    ['selected', 'presented', 'Selected Go for Task a'],
  ])('%s gives the status %s and the message "%s"', (decision, status, message) => {
    const store = freshStore();
    store.upsert(item('a', { actions: [action('x', { label: 'Go' })] }));
    const result = store.settleAction('a', 'x', decision);
    expect(result).toMatchObject({ decision, status, message, adapterStatus: null, resultSummary: null, finishedAt: NOW });
    expect(store.items[0]).toMatchObject({ status, lastDecision: decision, lastDecisionAt: NOW, updatedAt: NOW });
    expect(store.items[0].actions[0].execution.state).toBe(decision === 'held' ? 'held' : 'succeeded');
  });

  it('takes the caller status and a non-blank note, and recommends the action for forward decisions', () => {
    const store = freshStore();
    store.upsert(item('a', { recommendedActionId: 'a-approve', actions: [action('a-approve'), action('opt')] }));
    const blank = store.settleAction('a', 'opt', 'opened', { note: '   ' });
    expect(blank?.message).toBe('Opened details for Task a');
    expect(store.items[0].recommendedActionId).toBe('a-approve');
    const result = store.settleAction('a', 'opt', 'selected', {
      status: 'held',
      note: 'picked',
      holdReason: 'why',
      taskPatch: { status: 'running' },
      metadata: { m: 1 },
      resultSummary: 'done',
      adapterStatus: 'succeeded',
    });
    expect(result).toMatchObject({ status: 'held', message: 'picked', taskPatch: { status: 'running' }, metadata: { m: 1 }, resultSummary: 'done' });
    expect(store.items[0]).toMatchObject({ status: 'held', recommendedActionId: 'opt' });
    expect(store.items[0].actions[1].execution).toMatchObject({ state: 'succeeded', attempts: 1, holdReason: 'why', result });
  });

  it('leaves the action failed or pending when its executor failed or has not answered yet', () => {
    const store = freshStore();
    store.upsert(item('a', { actions: [action('p'), action('f'), action('h')] }));
    store.settleAction('a', 'p', 'approved', { status: 'presented', adapterStatus: 'pending' });
    store.settleAction('a', 'f', 'approved', { status: 'failed', adapterStatus: 'failed' });
    store.settleAction('a', 'h', 'held', { adapterStatus: 'failed' });
    expect(store.items[0].actions.map((a) => a.execution.state)).toEqual(['pending', 'failed', 'held']);
  });

  it('keeps only the twelve newest results in the log', () => {
    const store = freshStore();
    store.upsert(item('a'));
    for (let i = 1; i <= 13; i++) store.settleAction('a', 'a-approve', 'approved', { note: `n${i}` });
    const log = store.items[0].actionLog;
    expect(log).toHaveLength(12);
    expect([log[0].message, log[11].message]).toEqual(['n2', 'n13']);
  });

  it('counts runs and stamps request and settle times by state', () => {
    const store = freshStore();
    store.upsert(item('a'));
    store.beginAction('a', 'a-approve');
    vi.setSystemTime(NOW + 10);
    store.setActionState('a', 'a-approve', 'pending', { error: 'kept?' });
    expect(store.items[0].actions[0].execution).toMatchObject({ state: 'pending', attempts: 2, lastRequestedAt: NOW + 10, error: 'kept?' });
    expect(store.items[0].actions[0].execution.lastSettledAt).toBeUndefined();
    vi.setSystemTime(NOW + 20);
    store.failAction('a', 'a-approve', 'boom');
    expect(store.items[0].actions[0].execution).toMatchObject({
      state: 'failed',
      attempts: 2,
      error: 'boom',
      lastRequestedAt: NOW + 10,
      lastSettledAt: NOW + 20,
    });
    expect(store.items[0]).toMatchObject({ status: 'failed', updatedAt: NOW + 20 });
    store.setActionState('a', 'a-approve', 'idle', { attempts: 7, lastSettledAt: 5 });
    expect(store.items[0].actions[0].execution).toMatchObject({ state: 'idle', attempts: 7, lastSettledAt: 5 });
    store.beginAction('a', 'a-approve');
    expect(store.items[0].actions[0].execution).toMatchObject({ state: 'running', attempts: 8, error: null, holdReason: null });
  });

  it('changes and saves nothing for a missing item or action', () => {
    const store = freshStore();
    store.upsert(item('a'));
    vi.setSystemTime(NOW + 100);
    const before = localStorage.getItem(KEY);
    expect(store.settleAction('a', 'nope', 'approved')).toBeNull();
    expect(store.settleAction('nope', 'a-approve', 'approved')).toBeNull();
    store.setActionState('a', 'nope', 'running');
    store.beginAction('nope', 'a-approve');
    store.failAction('a', 'nope', 'x');
    store.setStatus('nope', 'dismissed');
    expect(store.updateItem('nope', { title: 'x' })).toBe(false);
    expect(localStorage.getItem(KEY)).toBe(before);
    expect(store.items[0].status).toBe('pending');
    expect(store.lastUpdatedAt).toBe(NOW);
  });
});

describe('other operations', () => {
  it('updateItem merges, keeps the actions unless given, and takes the patch time when it is a number', () => {
    const store = freshStore();
    store.upsert(item('a'));
    expect(store.updateItem('a', { status: 'approved', resolutionNote: 'sent', taskRunId: ' r ', updatedAt: 42 })).toBe(true);
    expect(store.items[0]).toMatchObject({ status: 'approved', resolutionNote: 'sent', taskRunId: 'r', updatedAt: 42 });
    expect(store.items[0].actions.map((a) => a.id)).toEqual(['a-approve']);
    vi.setSystemTime(NOW + 3);
    store.updateItem('a', { title: 'x' });
    expect(store.items[0].updatedAt).toBe(NOW + 3);
  });

  it('finds items and action labels, terminal items included', () => {
    const store = freshStore();
    store.upsert(item('a', { status: 'failed', actions: [action('x', { label: 'Retry' })] }));
    const a = store.findItem('a');
    expect(a?.id).toBe('a');
    expect(store.findItem('b')).toBeNull();
    expect(store.getActionLabel(a, 'x')).toBe('Retry');
    expect(store.getActionLabel(a, '')).toBeNull();
    expect(store.getActionLabel(a, 'y')).toBeNull();
  });

  it('expireStale turns due items expired at the given time and saves only when one changed', () => {
    const store = freshStore();
    store.upsertMany([
      item('due', { expiresAt: 5000 }),
      item('later', { expiresAt: 5001 }),
      item('zero', { expiresAt: 0 }),
      item('done', { expiresAt: 10, status: 'dismissed' }),
    ]);
    store.expireStale(4999);
    expect(store.lastUpdatedAt).toBe(NOW);
    store.expireStale(5000);
    expect(store.items.map((i) => [i.id, i.status, i.updatedAt])).toEqual([
      ['due', 'expired', 5000],
      ['later', 'pending', 1000],
      ['zero', 'pending', 1000],
      ['done', 'dismissed', 1000],
    ]);
    expect(store.lastUpdatedAt).toBe(5000);
    expect(stored().payload.lastUpdatedAt).toBe(5000);
  });

  it('expireStale drops settled items untouched for longer than a saved list is kept', () => {
    const store = freshStore();
    const now = NOW + 100_000_000;
    store.upsertMany([
      item('old-done', { status: 'executed', updatedAt: now - 86_400_001 }),
      item('day-done', { status: 'dismissed', updatedAt: now - 86_400_000 }),
      item('old-open', { updatedAt: now - 90_000_000 }),
      item('old-due', { updatedAt: now - 90_000_000, expiresAt: now - 90_000_000 }),
    ]);
    store.expireStale(now);
    expect(store.items.map((i) => [i.id, i.status])).toEqual([
      ['day-done', 'dismissed'],
      ['old-open', 'pending'],
      ['old-due', 'expired'],
    ]);
    expect(stored().payload.items).toHaveLength(3);
  });

  it('markPresented and setStatus stamp the time; clearTerminal drops terminal and expired items', () => {
    const store = freshStore();
    store.upsertMany([item('a'), item('b', { expiresAt: 1 }), item('c')]);
    store.markPresented('a');
    store.setStatus('c', 'executed');
    expect(store.items[0]).toMatchObject({ status: 'presented', updatedAt: NOW });
    store.clearTerminal();
    expect(store.items.map((i) => i.id)).toEqual(['a']);
    expect(stored().payload.items).toHaveLength(1);
  });
});

describe('persistence', () => {
  it('a new window loads the saved list, normalised', () => {
    const store = freshStore();
    store.upsert(item('a'));
    store.beginAction('a', 'a-approve');
    const again = freshStore();
    expect(again.items).toEqual(store.items);
    expect(again.lastUpdatedAt).toBe(NOW);
  });

  it.each([
    ['saved more than a day ago', { version: 1, savedAt: NOW - 86_400_001 }, 0],
    ['saved exactly a day ago', { version: 1, savedAt: NOW - 86_400_000 }, 1],
    ['of another version', { version: 2, savedAt: NOW }, 0],
  ])('an envelope %s', (_, envelope, count) => {
    localStorage.setItem(KEY, JSON.stringify({ ...envelope, payload: { items: [item('a')], lastUpdatedAt: 7 } }));
    expect(freshStore().items).toHaveLength(count);
  });

  it('reads a damaged payload defensively', () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 1, savedAt: NOW, payload: { items: 'nope', lastUpdatedAt: 'x' } }));
    const store = freshStore();
    expect([store.items, store.lastUpdatedAt]).toEqual([[], 0]);
    const raw = { ...item('b'), actions: [{ ...action('x'), execution: { state: 'running' } }], actionLog: undefined };
    localStorage.setItem(KEY, JSON.stringify({ version: 1, savedAt: NOW, payload: { items: [raw, 5, null], lastUpdatedAt: 9 } }));
    const again = freshStore();
    expect(again.items).toHaveLength(1);
    expect(again.items[0].actionLog).toEqual([]);
    expect(again.items[0].actions[0].execution).toEqual({ state: 'running', attempts: 0, holdReason: null, error: null, result: null });
  });

  it('clearPersisted removes the stored envelope', () => {
    const store = freshStore();
    store.upsert(item('a'));
    store.clearPersisted();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
