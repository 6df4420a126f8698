import { createPinia, setActivePinia } from 'pinia';
import { describe, expect, it, vi } from 'vitest';
import type { AdapterResult } from '../src/model/execution/types';
import { normalizeItem } from '../src/model/interventions/model';
import type { InterventionItem } from '../src/model/interventions/types';
import type { DispatchRequest } from '../src/model/workflow/dispatch';
import type { WorkflowRebuildInput } from '../src/model/workflow/rebuild';
import { useInterventionStore } from '../src/stores/intervention';
import { useWorkflowStore } from '../src/stores/workflow';
import { useFakeDate } from './support/fake_date';
import { action, item } from './support/interventions';

const NOW = 1_800_000_000_000;
const KEY = 'wobbin.workflow.v2';

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
// A store as a window creates it: a fresh instance over what is in local storage.
const freshStore = () => {
  setActivePinia(createPinia());
  return useWorkflowStore();
};
const at = (ms: number) => vi.setSystemTime(NOW + ms);

const task = (over: Record<string, unknown> = {}) => ({
  tool: 'claude',
  name: 'Build',
  status: 'running',
  taskId: 't1',
  taskRunId: 'run-1',
  description: 'Compiling',
  arbitrationScore: 10,
  timing: { updatedAt: NOW - 1000 },
  ...over,
});

// An item the system may run by itself: its eligible action runs as a tool call.
const autoItem = (id = 'int-1', over: Record<string, unknown> = {}): InterventionItem =>
  normalizeItem(
    item(id, {
      taskRunId: 'run-1',
      kind: 'suggestion',
      actions: [action('go', { kind: 'continue', executionMode: 'tool_call' })],
      recommendedActionId: 'go',
      policy: {
        mode: 'authorized',
        autoExecutable: true,
        requiresHumanConfirm: false,
        allowedExecutor: 'system',
        eligibleActionId: 'go',
        eligibleActionLabel: 'Go on',
      },
      createdAt: NOW - 5000,
      updatedAt: NOW - 5000,
      ...over,
    }),
  );

const input = (over: Partial<WorkflowRebuildInput> = {}): WorkflowRebuildInput => ({
  workflowId: 'wobbin-primary',
  workflowTitle: 'Glimmet Primary Workflow',
  workflowState: 'working',
  workflowMessage: 'Building',
  tasks: [task()] as never,
  interventions: [],
  pendingDecisionCount: 0,
  ...over,
});

useFakeDate(NOW);

describe('rebuildFromStores', () => {
  it('starts with a state event, the first queue transitions, and one event per run, intervention and action', () => {
    const store = freshStore();
    const presented = normalizeItem(item('monitor:a', { status: 'presented', updatedAt: NOW - 3000 }));
    presented.actions[0].execution = { ...presented.actions[0].execution, state: 'succeeded', lastRequestedAt: NOW - 2500, lastSettledAt: NOW - 2000 };
    store.rebuildFromStores(input({ interventions: [presented] }));

    const types = store.events.map((e) => e.type).sort();
    const transitions = store.workflow!.executionQueue.transitions.length;
    expect(transitions).toBeGreaterThan(0);
    expect(types.filter((t) => t.startsWith('workflow.') && t !== 'workflow.state_changed')).toHaveLength(transitions);
    expect(types.filter((t) => !t.startsWith('workflow.') || t === 'workflow.state_changed')).toEqual([
      'intervention.action_succeeded',
      'intervention.created',
      'run.started',
      'workflow.state_changed',
    ]);
    expect(store.events.map((e) => e.createdAt)).toEqual([...store.events.map((e) => e.createdAt)].sort((a, b) => b - a));
    expect(store.lastUpdatedAt).toBe(NOW);
    expect(store.workflow).toMatchObject({ id: 'wobbin-primary', title: 'Glimmet Primary Workflow', state: 'waiting_input', message: 'Building' });
    expect(store.resume).toMatchObject({ workflowId: 'wobbin-primary', pendingInterventionIds: ['monitor:a'], resumable: true });
    expect(stored()).toMatchObject({ version: 2, savedAt: NOW, payload: { lastUpdatedAt: NOW } });
    expect(stored().payload.snapshot.events).toHaveLength(store.events.length);
  });

  it('adds nothing when the same inputs come again', () => {
    const store = freshStore();
    store.rebuildFromStores(input({ interventions: [normalizeItem(item('monitor:a'))] }));
    const first = store.events;
    at(1000);
    store.rebuildFromStores(input({ interventions: [normalizeItem(item('monitor:a'))] }));
    expect(store.workflow!.executionQueue.transitions).toEqual([]);
    expect(store.events).toEqual(first);
    expect(store.lastUpdatedAt).toBe(NOW + 1000);
  });

  it('replaces the state event when the message changes while the state stays', () => {
    const store = freshStore();
    store.rebuildFromStores(input());
    at(1000);
    store.rebuildFromStores(input({ workflowMessage: 'Linking' }));
    const stateEvents = store.events.filter((e) => e.type === 'workflow.state_changed');
    expect(stateEvents.map((e) => [e.eventKey, e.summary, e.createdAt])).toEqual([
      ['workflow-state:wobbin-primary:working', 'Linking', NOW + 1000],
    ]);
  });

  it('records a run that goes running, waiting and back to running once per status', () => {
    const store = freshStore();
    const running = task({ timing: {}, lastMeaningfulEventAt: null });
    store.rebuildFromStores(input({ tasks: [running] as never }));
    at(1000);
    store.rebuildFromStores(input({ tasks: [{ ...running, status: 'waiting', waitingFor: 'CI' }] as never }));
    at(2000);
    store.rebuildFromStores(input({ tasks: [running] as never }));
    const runEvents = store.events.filter((e) => e.type.startsWith('run.'));
    expect(runEvents.map((e) => [e.type, e.createdAt])).toEqual([
      ['run.waiting', NOW + 1000],
      ['run.started', NOW],
    ]);
  });

  it('keeps at most 200 events, dropping the oldest', () => {
    // A stored timeline that is nearly full of older events of other keys.
    const old = Array.from({ length: 199 }, (_, i) => ({
      id: `event:old:${i}:${NOW - 10_000 - i}`,
      eventKey: `old:${i}`,
      workflowId: 'wobbin-primary',
      type: 'run.queued',
      status: 'queued',
      summary: 'old',
      createdAt: NOW - 10_000 - i,
      payload: {},
    }));
    localStorage.setItem(KEY, JSON.stringify({ version: 2, savedAt: NOW, payload: { snapshot: { events: old }, lastUpdatedAt: 1 } }));
    const store = freshStore();
    store.rebuildFromStores(input());
    const added = store.events.filter((e) => !e.eventKey.startsWith('old:'));
    expect(added.length).toBeGreaterThan(1);
    expect(store.events).toHaveLength(200);
    expect(store.events.slice(0, added.length)).toEqual(added);
    expect(store.events.at(-1)!.eventKey).toBe(`old:${199 - added.length}`);
  });

  it('uses the default id and title, the judgment summary for an empty message, and no focus without task or run', () => {
    const store = freshStore();
    store.rebuildFromStores({ workflowMessage: '   ', tasks: [] });
    expect(store.workflow).toMatchObject({
      id: 'wobbin-primary',
      title: 'Wobbin Primary Workflow',
      message: 'Workflow is idle',
      state: 'idle',
      focusRef: null,
      focusTitle: null,
      monitorHealth: { level: 'ok', message: '', expectedSources: 0, sourceStates: [], disabledSources: [] },
    });
    expect(store.events.find((e) => e.type === 'workflow.state_changed')!.summary).toBe('Workflow is idle');
  });

  it('takes the focus from the input before the judgment and the first run', () => {
    const store = freshStore();
    store.rebuildFromStores(
      input({ focusTask: { taskId: ' F ', taskRunId: null, title: 'Focus', recommendedAction: ' Do it ' }, nextAction: '' }),
    );
    expect(store.workflow).toMatchObject({
      focusTaskId: 'F',
      focusRunId: 'run-1',
      focusRef: { taskId: 'F', taskRunId: 'run-1', sourceToolRunId: 't1' },
      focusTitle: 'Focus',
      nextAction: 'Do it',
    });
  });

  it('starts the dispatch state of a refreshed request from idle and still compares with the stored one', () => {
    const store = freshStore();
    store.rebuildFromStores(input({ interventions: [autoItem()] }));
    const first = store.workflow!;
    expect(first.dispatchAuthorization.allowed).toBe(true);
    expect(first.dispatchDecision).toMatchObject({ allowed: true, reason: 'allowed', requestFreshness: 'new_request' });

    // Another window finished that request: the stored state says it succeeded.
    const snap = stored();
    snap.payload.snapshot.workflow.dispatchState = { ...first.dispatchState, status: 'succeeded', lastSuccessAt: NOW };
    localStorage.setItem(KEY, JSON.stringify(snap));
    const reloaded = freshStore();
    at(1000);
    reloaded.rebuildFromStores(input({ interventions: [autoItem('int-1', { updatedAt: NOW + 500 })] }));
    const wf = reloaded.workflow!;
    expect(wf.dispatchDecision).toMatchObject({ allowed: true, requestFreshness: 'fresh_represented_request' });
    expect(wf.dispatchState).toMatchObject({ status: 'idle', requestFamilyKey: first.dispatchState.requestFamilyKey });
    expect(wf.dispatchState.requestVersion).not.toBe(first.dispatchState.requestVersion);
  });
});

describe('the saved record', () => {
  it('comes back in a new window', () => {
    const store = freshStore();
    store.rebuildFromStores(input());
    const again = freshStore();
    expect(again.snapshot).toEqual(JSON.parse(JSON.stringify(store.snapshot)));
    expect([again.lastUpdatedAt, again.canResume, again.focusRun?.id]).toEqual([NOW, false, 'run-1']);
  });

  it.each([
    ['of version 1', { version: 1, savedAt: NOW, payload: { snapshot: { workflow: {} }, lastUpdatedAt: 5 } }],
    ['saved more than 7 days ago', { version: 2, savedAt: NOW - 604_800_001, payload: { snapshot: { workflow: {} }, lastUpdatedAt: 5 } }],
  ])('is not taken back when %s', (_, envelope) => {
    localStorage.setItem(KEY, JSON.stringify(envelope));
    const store = freshStore();
    expect([store.snapshot, store.resume, store.lastUpdatedAt, store.events]).toEqual([null, null, 0, []]);
  });

  it('reads a stored time that is no number as 0, and clearPersisted empties the store', () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 2, savedAt: NOW, payload: { snapshot: null, lastUpdatedAt: 'x' } }));
    expect(freshStore().lastUpdatedAt).toBe(0);
    const store = freshStore();
    store.rebuildFromStores(input());
    store.clearPersisted();
    expect([store.snapshot, store.resume, store.lastUpdatedAt, localStorage.getItem(KEY)]).toEqual([null, null, 0, null]);
  });
});

describe('maybeDispatchAuthorizedWork', () => {
  const result = (over: Partial<AdapterResult> = {}): AdapterResult => ({ ok: true, mode: 'tool_call', summary: 'ran it', metadata: {}, ...over });

  it('answers null and changes nothing without an allowed authorization', async () => {
    const store = freshStore();
    expect(await store.maybeDispatchAuthorizedWork()).toBeNull();
    store.rebuildFromStores(input());
    const before = store.snapshot;
    const execute = vi.fn();
    expect(await store.maybeDispatchAuthorizedWork(null, execute)).toBeNull();
    expect(execute).not.toHaveBeenCalled();
    expect(store.snapshot).toBe(before);
  });

  it('records a failure, cools the request down and fails the intervention action', async () => {
    const interventions = (setActivePinia(createPinia()), useInterventionStore());
    interventions.upsert(autoItem());
    const store = useWorkflowStore();
    store.rebuildFromStores(input({ interventions: interventions.items }));
    const execute = vi.fn(async (request: DispatchRequest) => {
      expect(interventions.findItem('int-1')!.actions[0].execution.state).toBe('running');
      expect(store.workflow!.dispatchState.status).toBe('pending');
      expect(request).toMatchObject({ mode: 'tool_call', itemId: 'int-1', actionId: 'go' });
      at(1000);
      return result({ ok: false, summary: 'tool refused' });
    });

    const answer = await store.maybeDispatchAuthorizedWork(interventions, execute);
    expect(answer).toMatchObject({ ok: false, summary: 'tool refused' });
    const wf = store.workflow!;
    expect(wf.dispatchState).toMatchObject({ status: 'failed', lastAttemptAt: NOW, lastErrorAt: NOW + 1000, lastError: 'tool refused' });
    expect(wf.dispatchDecision).toMatchObject({ allowed: false, reason: 'cooldown' });
    expect(wf.primaryStatus.reason).toBe('cooldown');
    expect(wf.judgment.dispatchState).toEqual(wf.dispatchState);
    const key = wf.dispatchState.requestKey;
    const dispatchEvents = store.events.filter((e) => e.eventKey.startsWith('workflow-dispatch'));
    expect(dispatchEvents.map((e) => [e.type, e.status, e.eventKey, e.interventionId])).toEqual([
      ['intervention.action_failed', 'failed', `workflow-dispatch:wobbin-primary:${key}:failed`, 'int-1'],
      ['intervention.action_requested', 'pending', `workflow-dispatch:wobbin-primary:${key}:requested`, 'int-1'],
    ]);
    expect(dispatchEvents[1].summary).toBe('Dispatch requested for Go on');
    expect(interventions.findItem('int-1')).toMatchObject({ status: 'failed' });
    expect(stored().payload.lastUpdatedAt).toBe(NOW + 1000);

    // Within the cooldown a second call dispatches nothing.
    at(20_000);
    expect(await store.maybeDispatchAuthorizedWork(interventions, execute)).toBeNull();
    expect(execute).toHaveBeenCalledTimes(1);
  });

  it('keeps the pending state through a rebuild and records the success on the rebuilt snapshot', async () => {
    const store = freshStore();
    store.rebuildFromStores(input({ interventions: [autoItem()] }));
    let finish: (value: AdapterResult) => void = () => {};
    const running = store.maybeDispatchAuthorizedWork(null, () => new Promise((resolve) => (finish = resolve)));

    at(500);
    store.rebuildFromStores(input({ interventions: [autoItem()], workflowMessage: 'Still building' }));
    expect(store.workflow!.dispatchState.status).toBe('pending');
    expect(store.workflow!.dispatchDecision.reason).toBe('already_pending');

    at(800);
    finish(result({ adapterStatus: 'succeeded' }));
    await running;
    const wf = store.workflow!;
    expect(wf.message).toBe('Still building');
    expect(wf.dispatchState).toMatchObject({ status: 'succeeded', lastSuccessAt: NOW + 800, lastSummary: 'ran it' });
    expect(wf.dispatchDecision).toMatchObject({ allowed: true, reason: 'allowed' });
    const success = store.events.find((e) => e.type === 'intervention.action_succeeded' && e.sourceKind === 'system')!;
    expect(success.payload).toMatchObject({ resultSummary: 'ran it', adapterStatus: 'succeeded', dispatchMode: 'tool_call' });

    at(1000);
    store.rebuildFromStores(input({ interventions: [autoItem()], workflowMessage: 'Still building' }));
    expect(store.workflow!.dispatchDecision.reason).toBe('already_succeeded');
  });

  it('takes an executor that throws as a failed dispatch instead of leaving it pending', async () => {
    const store = freshStore();
    store.rebuildFromStores(input({ interventions: [autoItem()] }));
    const answer = await store.maybeDispatchAuthorizedWork(null, async () => {
      throw new Error('bridge gone');
    });
    expect(answer).toMatchObject({ ok: false, summary: 'bridge gone' });
    expect(store.workflow!.dispatchState).toMatchObject({ status: 'failed', lastError: 'bridge gone' });
  });

  it('fails a local-only request with its fixed summary through the real executor', async () => {
    const store = freshStore();
    const local = autoItem('int-2');
    local.actions[0].executionMode = 'local_only';
    store.rebuildFromStores(input({ interventions: [local] }));
    expect(store.workflow!.dispatchDecision.reason).toBe('allowed');
    const answer = await store.maybeDispatchAuthorizedWork();
    expect(answer).toMatchObject({ ok: false, summary: 'Local-only workflow dispatch is not adapter-executable.' });
    expect(store.workflow!.dispatchDecision.reason).toBe('cooldown');
  });
});
