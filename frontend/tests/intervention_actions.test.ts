import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { COMPLETION_EVENT, panelTexts, PROVIDER_REPLY_UNAVAILABLE, runAdapter, SEAM_UNAVAILABLE } from '../src/model/execution/adapters';
import type { AdapterRequest, BridgeHost, ProviderReplyCompletion } from '../src/model/execution/types';
import {
  ACTION_TEXTS,
  applyCompletionToWriteback,
  createInterventionActions,
  listenToActionEvents,
  mergeActionWriteback,
  type CompletionInput,
} from '../src/model/interventions/actions';
import { deriveTaskIntervention } from '../src/model/interventions/derive';
import type { InterventionActionInput, InterventionItem } from '../src/model/interventions/types';
import {
  createMonitorBridge,
  createMonitorIntake,
  useMonitorBridge,
  type IntakeTargets,
  type MonitorBridge,
  type WindowListeners,
} from '../src/boot/monitor_intake';
import type { ActionWriteback } from '../src/model/tasks';
import { useInterventionStore } from '../src/stores/intervention';
import { useTasksStore } from '../src/stores/tasks';
import { setLang } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { action, item } from './support/interventions';
import { DELIVERED, installTestBridge, REJECTED } from './support/reply_bridge';
import { coreTask as sharedCoreTask } from './support/tasks';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const EN = ACTION_TEXTS.en;

const newHost = () => new EventTarget() as EventTarget & BridgeHost;

const coreTask = (over: Record<string, unknown> = {}) => sharedCoreTask({ tool: 'codex', name: 'Build', taskId: 't1', ...over });

function setup(taskList: Record<string, unknown>[] = [coreTask()], run?: (r: AdapterRequest) => Promise<never>) {
  setActivePinia(createPinia());
  const tasks = useTasksStore();
  const interventions = useInterventionStore();
  tasks.updateTasks(taskList, NOW);
  const host = newHost();
  const sent = installTestBridge(host);
  const ops = createInterventionActions({ interventions, tasks, runAdapter: run ?? ((r) => runAdapter(r, host)) });
  const writes = vi.spyOn(tasks, 'applyActionWriteback');
  const task = (id = 't1') => tasks.tasks.find((t) => t.taskId === id) ?? null;
  const stored = (id: string) => interventions.findItem(id) as InterventionItem;
  return { tasks, interventions, host, ops, writes, task, stored, sent };
}

// The fields of a writeback that a replay may not move.
const settledFields = (w: ActionWriteback | null | undefined) => {
  if (!w) return w;
  const { updatedAt: _ignored, ...rest } = w;
  return rest;
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  setLang('en');
  fakeCore('tasks', (cmd) => (cmd === 'plugin:store|get' ? [null, false] : null));
});
afterEach(() => {
  vi.useRealTimers();
  dropCore();
});

describe('handleInterventionAction', () => {
  // Nothing carries these to the tool here: a run that claimed "approved" or "held" would tell
  // the user to walk away from a tool that still waits for them.
  it.each([
    ['an approve', 'waiting', { kind: 'approve' }, {}],
    ['a hold with the caller’s reason', 'waiting', { kind: 'hold', label: 'Hold for now' }, { holdReason: 'review' }],
    ['a continue on a failed task', 'error', { kind: 'continue', label: 'Go on' }, {}],
  ] as [string, string, Partial<InterventionActionInput>, { holdReason?: string }][])(
    '%s that reaches nothing claims nothing: the item stays open, the task as it was, the action not sent',
    async (_name, status, over, options) => {
      const { ops, interventions, writes, task, stored } = setup([coreTask({ status })]);
      interventions.upsert(item('i1', { taskId: 't1', status: 'presented', actions: [action('a', over)] }));
      const before = JSON.stringify(task());

      expect(await ops.handleInterventionAction('i1', 'a', options)).toBeNull();
      expect(stored('i1')).toMatchObject({ status: 'presented', lastDecision: null, actionLog: [] });
      expect(stored('i1').actions[0].execution).toMatchObject({ state: 'not_sent', error: null, result: null });
      expect(writes).not.toHaveBeenCalled();
      expect(JSON.stringify(task())).toBe(before);
    },
  );

  it('keeps a waiting item open through the updates after an approve that reached nothing, and resolves it when the tool moves on', async () => {
    const s = setup([coreTask({ status: 'waiting' })]);
    const derive = () => {
      const derived = deriveTaskIntervention(s.task() as never, Date.now());
      s.interventions.reconcile(derived ? [derived] : [], Date.now());
    };
    derive();
    const itemId = s.interventions.items[0].id;
    const approve = s.interventions.items[0].actions.find((a) => a.kind === 'approve')!;
    expect(approve.executionMode).toBe('local_only');
    await s.ops.handleInterventionAction(itemId, approve.id);

    vi.advanceTimersByTime(3000);
    s.tasks.updateTasks([coreTask({ status: 'waiting' })], Date.now());
    derive();
    expect(s.stored(itemId).status).toBe('pending');
    expect(s.stored(itemId).actions.find((a) => a.id === approve.id)?.execution.state).toBe('not_sent');
    expect(s.interventions.pendingDecisionCount).toBe(1);

    // The user answered in the tool's terminal: it runs again and the item is done with.
    vi.advanceTimersByTime(3000);
    s.tasks.updateTasks([coreTask({ status: 'running' })], Date.now());
    derive();
    expect(s.stored(itemId).status).toBe('expired');
    expect(s.interventions.pendingDecisionCount).toBe(0);
  });

  const target = { sessionKey: 'S' };
  it.each([
    // name, task status, action, item status, action state, adapter status, task fields, writeback fields
    ['a provider-reply approve the bridge accepts', 'waiting',
      { kind: 'approve', executionMode: 'provider_reply', adapterKey: 'provider-reply.default', payload: target },
      'presented', 'pending', 'pending',
      { status: 'running', interventionHint: EN.approvedAndMovingForward },
      { adapterStatus: 'pending', deliveryStatus: 'staged', pendingActionId: 'a', pendingReason: EN.pendingReason,
        adapterKey: 'provider-reply.default', bridgeName: 'test-bridge', idempotencyKey: 'provider_reply:t1:S:a' }],
    // A reply that could not go out leaves the request open and the task as it was.
    ['a provider-reply approve without a target', 'waiting', { kind: 'approve', executionMode: 'provider_reply' },
      'presented', 'failed', 'failed',
      {},
      { adapterStatus: 'failed', deliveryStatus: 'failed', pendingActionId: null, bridgeName: 'test-bridge' }],
    // Seams without a body: nothing ran, nothing on the task moves, and the run says why.
    ['a tool-call retry', 'error', { kind: 'retry', executionMode: 'tool_call', label: 'Retry' }, 'pending', 'failed', 'failed',
      {},
      { lastDecision: 'retried', adapterStatus: 'failed', resultSummary: SEAM_UNAVAILABLE.tool_call, deliveryStatus: null }],
    // Without a control panel to show (no core answers here), nothing opens and the run says so.
    ['an open-panel details action with no panel', 'running', { kind: 'open_details', executionMode: 'open_panel', label: 'Details' },
      'presented', 'failed', 'failed',
      {},
      { lastDecision: 'opened', adapterStatus: 'failed', resultSummary: panelTexts().missing }],
    ['a local dismiss', 'error', { kind: 'dismiss' }, 'dismissed', 'succeeded', 'idle',
      { interventionHint: EN.reminderDismissedForNow },
      { lastDecision: 'dismissed', pendingActionId: null, pendingReason: null }],
    ['a local option', 'running', { kind: 'choose_option', label: 'Plan B' }, 'presented', 'succeeded', 'idle',
      { recommendedAction: 'Plan B', interventionHint: `${EN.selectedPrefix}Plan B` },
      { lastDecision: 'selected', resultSummary: 'Selected Plan B for Task i1' }],
    ['a local stop', 'running', { kind: 'stop' }, 'failed', 'succeeded', 'idle',
      { status: 'error', interventionHint: EN.stopRequestedForCurrentAction, interventionReason: 'Stopped Task i1' },
      { lastDecision: 'stopped' }],
    ['an approve in a mode without an adapter', 'waiting', { kind: 'approve', executionMode: 'carrier_pigeon' },
      'presented', 'failed', 'failed',
      {},
      { adapterStatus: 'failed', executionMode: null, resultSummary: 'No adapter registered for carrier_pigeon.' }],
  ] as [string, string, Partial<InterventionActionInput>, string, string, string, Record<string, unknown>, Record<string, unknown>][])(
    '%s',
    async (_name, taskStatus, over, itemStatus, actionState, adapterStatus, taskFields, writeback) => {
      const { ops, interventions, writes, task, stored } = setup([coreTask({ status: taskStatus })]);
      interventions.upsert(item('i1', { taskId: 't1', actions: [action('a', over)] }));

      const result = await ops.handleInterventionAction('i1', 'a');

      expect(result?.status).toBe(itemStatus);
      expect(result?.adapterStatus).toBe(adapterStatus);
      expect(stored('i1').status).toBe(itemStatus);
      expect(stored('i1').actions[0].execution.state).toBe(actionState);
      // The patch as handed over: the task store fills some emptied fields from its own rules.
      expect(writes.mock.calls[0][1]).toMatchObject(taskFields);
      if (adapterStatus === 'failed') {
        // Only the record of the failed run lands on the task.
        expect(Object.keys(writes.mock.calls[0][1])).toEqual(['actionWriteback']);
        expect(stored('i1').actions[0].execution.error).toBe(result?.message);
        expect(stored('i1').lastDecision).toBeNull();
      }
      expect(task()?.actionWriteback).toMatchObject({ lastActionId: 'a', updatedAt: NOW, ...writeback });
    },
  );

  it('opens details in the control panel: the panel window is shown and focused, and the run succeeds', async () => {
    const core = fakeCore('tasks', (cmd) => (cmd === 'plugin:window|get_all_windows' ? ['pet', 'tasks', 'social'] : null));
    try {
      const { ops, interventions, task, stored } = setup([coreTask()]);
      interventions.upsert(item('i1', { taskId: 't1', actions: [action('d', { kind: 'open_details', executionMode: 'open_panel', label: 'Details' })] }));

      const result = await ops.handleInterventionAction('i1', 'd');

      expect(core.commands().filter(([c]) => c !== 'plugin:window|get_all_windows')).toEqual([
        ['plugin:window|show', { label: 'social' }],
        ['plugin:window|set_focus', { label: 'social' }],
      ]);
      expect(result).toMatchObject({ status: 'presented', adapterStatus: 'succeeded' });
      expect(stored('i1').actions[0].execution.state).toBe('succeeded');
      expect(task()?.actionWriteback).toMatchObject({ lastDecision: 'opened', adapterStatus: 'succeeded', resultSummary: panelTexts().opened });
    } finally {
      dropCore();
    }
  });

  it('settles an action whose executor throws as failed instead of leaving it running', async () => {
    const { ops, interventions, task, stored } = setup([coreTask({ status: 'waiting' })], async () => {
      throw new Error('bridge went away');
    });
    interventions.upsert(item('i1', { taskId: 't1', actions: [action('a', { executionMode: 'provider_reply' })] }));

    const result = await ops.handleInterventionAction('i1', 'a');

    expect(result).toMatchObject({ status: 'presented', adapterStatus: 'failed', message: 'bridge went away' });
    expect(stored('i1').actions[0].execution.state).toBe('failed');
    expect(task()?.actionWriteback).toMatchObject({ adapterStatus: 'failed', deliveryStatus: 'failed', resultSummary: 'bridge went away' });
  });

  it.each([
    ['no such item', 'nope', 'i1-approve'],
    ['no such action', 'i1', 'nope'],
  ])('answers null and changes nothing for %s', async (_name, itemId, actionId) => {
    const { ops, interventions, writes } = setup();
    interventions.upsert(item('i1'));
    const before = JSON.stringify(interventions.items);
    expect(await ops.handleInterventionAction(itemId, actionId)).toBeNull();
    expect(JSON.stringify(interventions.items)).toBe(before);
    expect(writes).not.toHaveBeenCalled();
  });

  it('writes nothing to any task for a source item without a task id', async () => {
    const { ops, interventions, writes, task, stored } = setup();
    const source = item('monitor:source:cursor', {
      sourceType: 'monitor-health',
      actions: [action('review', { kind: 'open_details', executionMode: 'open_panel', adapterKey: undefined })],
    });
    delete source.taskId;
    interventions.upsert(source);
    const result = await ops.handleInterventionAction('monitor:source:cursor', 'review');
    expect(result?.status).toBe('presented');
    expect(stored('monitor:source:cursor').status).toBe('presented');
    expect(writes).not.toHaveBeenCalled();
    expect(task()?.actionWriteback).toBeNull();
  });

  it('hands the adapter the action and item details over the payload', async () => {
    const seen: AdapterRequest[] = [];
    const { ops, interventions } = setup([coreTask()], async (r) => {
      seen.push(r);
      throw new Error('x');
    });
    interventions.upsert(
      item('i1', {
        taskId: null,
        sourceType: 'openclaw',
        sourceRef: null,
        actions: [action('a', { kind: 'continue', label: 'Go', executionMode: 'tool_call', payload: { taskId: 'p1', actionId: 'old', extra: 1 } })],
      }),
    );
    await ops.handleInterventionAction('i1', 'a');
    expect(seen).toEqual([
      {
        mode: 'tool_call',
        itemId: 'i1',
        actionId: 'a',
        payload: { taskId: 'p1', actionId: 'a', extra: 1, actionLabel: 'Go', actionKind: 'continue', sourceType: 'openclaw', sourceRef: null },
      },
    ]);
  });

  it('takes its texts in the page language', async () => {
    setLang('zh');
    const { ops, interventions, task } = setup([coreTask({ status: 'error' })]);
    interventions.upsert(item('i1', { taskId: 't1', actions: [action('d', { kind: 'dismiss' })] }));
    await ops.handleInterventionAction('i1', 'd');
    expect(task()).toMatchObject({ interventionHint: '已暂时收起这条提醒。' });
  });
});

describe('provider reply through the intake and a host bridge', () => {
  // An intake that receives no updates; only its window listeners matter here.
  function intakeWith(listeners: WindowListeners) {
    const targets = {
      monitor: { updateFromEvent: () => {} },
      tasks: { updateTasks: () => {} },
      intervention: { expireStale: () => {} },
      settings: { monitorPrivacy: { ai: true, git: true, process: true } },
    } as unknown as IntakeTargets;
    return createMonitorIntake(targets, async () => () => {}, listeners);
  }
  const intakeOver = (ops: ReturnType<typeof createInterventionActions>, host: BridgeHost) =>
    intakeWith(() => listenToActionEvents(ops.applyProviderReplyCompletionPatch, host));

  it('listens for completions on the window from start to stop, and answers no dispatch itself', async () => {
    const host = newHost(); // no window function: dispatches go out as events
    const applied: unknown[] = [];
    const intake = intakeWith(() => listenToActionEvents((k) => applied.push(k), host));
    const request: AdapterRequest = { mode: 'provider_reply', itemId: 'i', actionId: 'a', payload: { sessionKey: 'S' } };
    const complete = () => host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: { taskId: 't1' } }));

    complete();
    intake.start();
    complete();
    expect(await runAdapter(request, host)).toMatchObject({ ok: false, summary: PROVIDER_REPLY_UNAVAILABLE });
    intake.stop();
    complete();
    expect(applied).toEqual([{ taskId: 't1' }]);
  });

  it('approves once the completion arrives, ignores a replay and a late pending, and stops listening at stop', async () => {
    const s = setup([coreTask({ status: 'waiting', sourceType: 'openclaw', sourceRef: 'sess-1', taskRunId: 'run-1' })]);
    const derived = deriveTaskIntervention(s.task() as never, NOW)!;
    s.interventions.upsert(derived);
    const approve = derived.actions.find((a) => a.kind === 'approve')!;
    expect(approve.executionMode).toBe('provider_reply');
    const completions: ProviderReplyCompletion[] = [];
    s.host.addEventListener(COMPLETION_EVENT, (e) => completions.push((e as CustomEvent).detail));
    const intake = intakeOver(s.ops, s.host);
    intake.start();

    await s.ops.handleInterventionAction(derived.id, approve.id);
    expect(s.stored(derived.id).status).toBe('presented');
    expect(s.stored(derived.id).actions.find((a) => a.id === approve.id)?.execution.state).toBe('pending');
    expect(s.task()?.actionWriteback).toMatchObject({
      adapterStatus: 'pending',
      deliveryStatus: 'staged',
      pendingActionId: approve.id,
      bridgeCompletedAt: null,
    });

    vi.advanceTimersByTime(300);
    await settle();
    expect(completions).toHaveLength(1);
    const after = s.task()?.actionWriteback;
    expect(after).toMatchObject({
      adapterStatus: 'succeeded',
      deliveryStatus: 'sent',
      bridgeCompletedAt: NOW + 300,
      pendingActionId: null,
      lastDecision: 'approved',
      resultSummary: DELIVERED,
    });
    const approved = s.stored(derived.id);
    expect(approved).toMatchObject({ status: 'approved', resolutionNote: DELIVERED });
    expect(approved.actions.find((a) => a.id === approve.id)?.execution.state).toBe('succeeded');

    // The same completion again, later.
    vi.advanceTimersByTime(5000);
    s.host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: completions[0] }));
    await settle();
    expect(settledFields(s.task()?.actionWriteback)).toEqual(settledFields(after));
    expect(s.task()?.actionWriteback?.updatedAt).toBe(NOW + 5300);
    expect(s.stored(derived.id)).toMatchObject({ status: 'approved', resolutionNote: approved.resolutionNote });

    // A pending report for the same dispatch comes in after the success.
    const late = { ...completions[0], adapterStatus: 'pending', deliveryStatus: 'staged', resultSummary: '', taskPatch: { status: 'waiting' } };
    s.host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: late }));
    await settle();
    expect(settledFields(s.task()?.actionWriteback)).toEqual(settledFields(after));
    expect(s.task()?.status).toBe('running');
    expect(s.stored(derived.id).status).toBe('approved');

    intake.stop();
    const failed = { ...completions[0], adapterStatus: 'failed', deliveryStatus: 'failed', metadata: {}, markInterventionFailed: true };
    s.host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: failed }));
    await settle();
    expect(settledFields(s.task()?.actionWriteback)).toEqual(settledFields(after));
    expect(s.stored(derived.id).status).toBe('approved');
  });

  it('fails the item and its run when the bridge rejects a reply without a target', async () => {
    const s = setup([coreTask({ status: 'waiting' })]);
    s.interventions.upsert(
      item('i1', { taskId: 't1', actions: [action('a', { executionMode: 'provider_reply' }), action('b', { kind: 'hold' })] }),
    );
    const intake = intakeOver(s.ops, s.host);
    intake.start();
    await s.ops.handleInterventionAction('i1', 'a');
    vi.advanceTimersByTime(300);
    await settle();
    expect(s.stored('i1').status).toBe('failed');
    expect(s.stored('i1').resolutionNote).toBe(REJECTED);
    expect(s.task()?.actionWriteback).toMatchObject({ adapterStatus: 'failed', deliveryStatus: 'failed' });
    intake.stop();
  });
});

describe('the monitor bridge of a window', () => {
  it('hands its operations to the components below and takes completions on the window while mounted', async () => {
    let seen: MonitorBridge | null = null;
    const Child = defineComponent({
      setup() {
        seen = useMonitorBridge();
        return () => h('i');
      },
    });
    let made: MonitorBridge | null = null;
    const Root = defineComponent({
      setup() {
        made = createMonitorBridge();
        return () => h(Child);
      },
    });
    const pinia = createPinia();
    setActivePinia(pinia);
    useTasksStore().updateTasks([coreTask()], NOW);
    useInterventionStore().upsert(item('i1', { taskId: 't1', actions: [action('a', { payload: { idempotencyKey: 'k' } })] }));
    const wrapper = mount(Root, { global: { plugins: [pinia] } });
    await settle();
    expect(seen).toBe(made);
    expect(Object.keys(made!).sort()).toEqual(
      ['applyProviderReplyCompletionPatch', 'handleInterventionAction', 'presentInterventions', 'processMonitorUpdate'],
    );
    const complete = (resultSummary: string) =>
      window.dispatchEvent(
        new CustomEvent(COMPLETION_EVENT, { detail: { taskId: 't1', idempotencyKey: 'k', adapterStatus: 'succeeded', resultSummary } }),
      );

    complete('while mounted');
    expect(useTasksStore().tasks[0].actionWriteback?.resultSummary).toBe('while mounted');
    wrapper.unmount();
    complete('after unmount');
    expect(useTasksStore().tasks[0].actionWriteback?.resultSummary).toBe('while mounted');
  });
});

describe('applyProviderReplyCompletionPatch', () => {
  it('applies a completion that arrives after a monitor update to the fresh records', async () => {
    const s = setup([coreTask({ status: 'waiting', sourceType: 'openclaw', sourceRef: 'sess-1' })]);
    const derive = () => s.interventions.upsertMany([deriveTaskIntervention(s.task() as never, Date.now())!]);
    derive();
    const itemId = s.interventions.items[0].id;
    const approve = s.interventions.items[0].actions.find((a) => a.kind === 'approve')!;
    const completions: CompletionInput[] = [];
    s.host.addEventListener(COMPLETION_EVENT, (e) => completions.push((e as CustomEvent).detail));
    await s.ops.handleInterventionAction(itemId, approve.id);

    // The next update brings the core's record without a writeback; the item is derived afresh.
    vi.advanceTimersByTime(100);
    s.tasks.updateTasks([coreTask({ status: 'waiting', sourceType: 'openclaw', sourceRef: 'sess-1' })], Date.now());
    derive();
    expect(s.task()?.actionWriteback).toBeNull();
    // The same request: the approval on its way stays, and is not offered again.
    expect(s.stored(itemId).status).toBe('presented');
    expect(s.stored(itemId).actions.find((a) => a.id === approve.id)?.execution.state).toBe('pending');
    expect(await s.ops.handleInterventionAction(itemId, approve.id)).toBeNull();
    expect(s.sent).toHaveLength(1);

    vi.advanceTimersByTime(200);
    expect(await s.ops.applyProviderReplyCompletionPatch(completions[0])).toBe(true);
    expect(s.task()?.actionWriteback).toMatchObject({ adapterStatus: 'succeeded', deliveryStatus: 'sent', lastDecision: null });
    // The re-derived item still knows the user approved it.
    expect(s.stored(itemId)).toMatchObject({ status: 'approved', lastDecision: 'approved' });
  });


  // Completions answer a dispatch: its key is on the actions below.
  const keyed = (id: string) => action(id, { payload: { idempotencyKey: 'k' } });
  const completion = (over: Partial<CompletionInput> = {}): CompletionInput => ({
    taskId: 't1',
    idempotencyKey: 'k',
    adapterStatus: 'succeeded',
    resultSummary: 'Delivered.',
    deliveryStatus: 'sent',
    metadata: { bridgeCompletedAt: NOW + 10 },
    ...over,
  });

  it('finds the intervention by run before tool run before task id, terminal ones included', async () => {
    const s = setup([coreTask({ taskRunId: 'run-1' })]);
    s.interventions.upsert(item('by-task', { taskId: 't1', status: 'dismissed', actions: [keyed('a')] }));
    s.interventions.upsert(item('by-run', { taskId: 'other', taskRunId: 'run-1', lastDecision: 'approved', actions: [keyed('a')] }));
    expect(await s.ops.applyProviderReplyCompletionPatch(completion({ taskRunId: 'run-1' }))).toBe(true);
    expect(s.stored('by-run')).toMatchObject({ status: 'approved', resolutionNote: 'Delivered.' });
    expect(s.stored('by-task').status).toBe('dismissed');

    expect(await s.ops.applyProviderReplyCompletionPatch(completion({ resultSummary: 'Again.', metadata: {} }))).toBe(true);
    expect(s.stored('by-task')).toMatchObject({ status: 'continued', resolutionNote: 'Again.' });
  });

  it('updates the task but not the intervention when the only reference is the tool run', async () => {
    const s = setup([coreTask({ sourceToolRunId: 'tool-9' })]);
    s.interventions.upsert(item('i1', { sourceToolRunId: 'tool-9', actions: [keyed('a')] }));
    const ok = await s.ops.applyProviderReplyCompletionPatch(completion({ taskId: null, sourceToolRunId: 'tool-9' }));
    expect(ok).toBe(true);
    expect(s.task()?.actionWriteback).toMatchObject({ adapterStatus: 'succeeded', executionMode: 'provider_reply', adapterKey: 'provider-reply.default' });
    expect(s.stored('i1').status).toBe('pending');
  });

  it.each([
    ['a task the store no longer has', { taskId: 'gone' }],
    ['no reference at all', { taskId: '  ', taskRunId: null }],
  ])('answers false for %s and leaves the intervention alone', async (_name, over) => {
    const s = setup();
    s.interventions.upsert(item('i1', { taskId: 'gone', actions: [keyed('a')] }));
    expect(await s.ops.applyProviderReplyCompletionPatch(completion(over))).toBe(false);
    expect(s.stored('i1').status).toBe('pending');
    expect(s.task()?.actionWriteback).toBeNull();
  });

  it.each([
    ['marked failed: the first running or held run fails with the summary', true, 'Nope.', ['idle', 'failed', 'held'], 'Nope.'],
    ['marked failed without a summary: the fixed text', true, '', ['idle', 'failed', 'held'], 'Provider reply completion failed.'],
    ['not marked: only the run that waited for the reply fails', false, 'Nope.', ['idle', 'running', 'held'], null],
  ])('a failed completion, %s', async (_name, marked, summary, states, error) => {
    const s = setup();
    s.interventions.upsert(item('i1', { taskId: 't1', actions: [keyed('x'), action('y'), action('z')] }));
    s.interventions.beginAction('i1', 'y');
    s.interventions.setActionState('i1', 'z', 'held');
    await s.ops.applyProviderReplyCompletionPatch(
      completion({ adapterStatus: 'failed', deliveryStatus: 'failed', resultSummary: summary, metadata: {}, markInterventionFailed: marked }),
    );
    const stored = s.stored('i1');
    expect(stored.status).toBe('failed');
    expect(stored.actions.map((a) => a.execution.state)).toEqual(states);
    expect(stored.actions[1].execution.error).toBe(marked ? error : null);
  });

  it.each([
    ['without a key', { idempotencyKey: undefined }],
    ['with a key no action of the task went out with', { idempotencyKey: 'other' }],
  ])('refuses a completion %s and changes nothing', async (_name, over) => {
    const s = setup();
    s.interventions.upsert(item('i1', { taskId: 't1', actions: [keyed('a')] }));
    expect(await s.ops.applyProviderReplyCompletionPatch(completion(over))).toBe(false);
    expect(s.stored('i1').status).toBe('pending');
    expect(s.task()?.actionWriteback).toBeNull();
  });

  it('does not apply the task patch of a stale completion', async () => {
    const s = setup();
    s.interventions.upsert(item('i1', { taskId: 't1', actions: [keyed('a')] }));
    await s.ops.applyProviderReplyCompletionPatch(completion({ taskPatch: { interventionHint: 'fresh' } }));
    expect(s.task()?.interventionHint).toBe('fresh');
    await s.ops.applyProviderReplyCompletionPatch(
      completion({ adapterStatus: 'pending', taskPatch: { interventionHint: 'stale', status: 'waiting' } }),
    );
    expect(s.task()).toMatchObject({ interventionHint: 'fresh', status: 'running' });
    expect(s.task()?.actionWriteback?.adapterStatus).toBe('succeeded');
  });
});

describe('presentInterventions', () => {
  it('marks only the active pending items presented', () => {
    const s = setup();
    s.interventions.upsertMany([
      item('p'),
      item('h', { status: 'held' }),
      item('d', { status: 'dismissed' }),
      item('e', { expiresAt: NOW - 1 }),
    ]);
    s.ops.presentInterventions();
    expect(s.interventions.items.map((i) => [i.id, i.status])).toEqual([
      ['p', 'presented'],
      ['h', 'held'],
      ['d', 'dismissed'],
      ['e', 'pending'],
    ]);
  });
});

describe('mergeActionWriteback', () => {
  it.each([
    ['a success outranks a later idle', { adapterStatus: 'succeeded' }, { adapterStatus: 'idle' }, undefined, { adapterStatus: 'succeeded' }],
    ['a success outranks a later pending, which then has no pending action', { adapterStatus: 'succeeded' },
      { adapterStatus: 'pending', pendingActionId: 'a', pendingReason: 'wait' }, undefined,
      { adapterStatus: 'succeeded', pendingActionId: null, pendingReason: null }],
    ['"sent" beats "failed" in either order', { deliveryStatus: 'sent' }, { deliveryStatus: 'failed' }, { deliveryStatus: 'staged' },
      { deliveryStatus: 'sent' }],
    ['a known completion time drops the failure code and text', { bridgeFailureCode: 'x', bridgeFailureMessage: 'y', bridgeCompletedAt: 5 },
      { bridgeCompletedAt: 3 }, undefined, { bridgeCompletedAt: 5, bridgeFailureCode: null, bridgeFailureMessage: null }],
    ['without a completion time the failure stays', { bridgeFailureCode: 'x' }, { bridgeFailureMessage: 'y' }, undefined,
      { bridgeFailureCode: 'x', bridgeFailureMessage: 'y' }],
    ['pending fields come from the third, then the second, then the first', { adapterStatus: 'pending', pendingActionId: 'c', pendingReason: 'rc' },
      { pendingActionId: 's' }, { pendingReason: 'rd' }, { pendingActionId: 's', pendingReason: 'rd' }],
    ['keys come from the second, then the third, then the first', { adapterKey: 'c', bridgeName: 'c' }, { adapterKey: 's' }, { adapterKey: 'd', bridgeName: 'd' },
      { adapterKey: 's', bridgeName: 'd' }],
    ['hold reason from the third before the second', { holdReason: 'c' }, { holdReason: 's' }, { holdReason: 'd' }, { holdReason: 'd' }],
    ['the last record carrying a summary wins, even an empty one', { resultSummary: 'c', lastActionId: 'c' }, { resultSummary: 's' },
      { resultSummary: '  ' }, { resultSummary: null, lastActionId: 'c' }],
  ] as [string, object, object, object | undefined, object][])('%s', (_name, c, s, d, expected) => {
    expect(mergeActionWriteback(c, s, d)).toMatchObject(expected);
  });

  it('gives null when every field ends up empty', () => {
    expect(mergeActionWriteback(null, { resultSummary: ' ', adapterStatus: 'weird' })).toBeNull();
  });
});

describe('applyCompletionToWriteback', () => {
  const done: Partial<ActionWriteback> = { adapterStatus: 'succeeded', bridgeCompletedAt: 1000, deliveryStatus: 'sent', resultSummary: 'ok' };
  const bridge = (times: Record<string, number>) => ({ providerReply: { bridge: times } });
  it.each([
    ['pending after a confirmed success is stale', done, { adapterStatus: 'pending' }, true],
    ['a failure with no failure time after a confirmed success is stale', done, { adapterStatus: 'failed', metadata: {} }, true],
    ['a failure at the same time as the success is stale', done, { adapterStatus: 'failed', metadata: bridge({ failedAt: 1000 }) }, true],
    ['a failure from before the success applies', done, { adapterStatus: 'failed', metadata: bridge({ failedAt: 999 }) }, false],
    ['a success completed earlier is stale', done, { adapterStatus: 'succeeded', metadata: bridge({ completedAt: 999 }) }, true],
    ['the same success again applies', done, { adapterStatus: 'succeeded', metadata: { bridgeCompletedAt: 1000 } }, false],
    ['a success with no time applies', done, { adapterStatus: 'succeeded' }, false],
    ['pending after a failure is stale', { adapterStatus: 'failed' }, { adapterStatus: 'pending' }, true],
    ['a failure while pending applies', { adapterStatus: 'pending', pendingActionId: 'a' }, { adapterStatus: 'failed' }, false],
  ] as [string, Partial<ActionWriteback>, CompletionInput, boolean][])('%s', (_name, current, k, stale) => {
    const out = applyCompletionToWriteback(current, k, 7777);
    expect(out.stale).toBe(stale);
    expect(out.writeback.updatedAt).toBe(7777);
    if (stale) expect(settledFields(out.writeback)).toEqual(settledFields(mergeActionWriteback(current, {})));
  });

  it('a failure that is not stale keeps the pending run only while still pending, and fills the defaults', () => {
    const out = applyCompletionToWriteback({ adapterStatus: 'pending', pendingActionId: 'a', pendingReason: 'r', rollbackToken: 'rb' }, {
      adapterStatus: 'failed',
      deliveryStatus: 'failed',
      resultSummary: '  Bounced. ',
      rollbackToken: '',
      metadata: { bridgeFailureCode: 'missing_target_identity', bridgeName: 'b' },
    }, 5);
    expect(out.writeback).toMatchObject({
      adapterStatus: 'failed',
      deliveryStatus: 'failed',
      executionMode: 'provider_reply',
      adapterKey: 'provider-reply.default',
      resultSummary: 'Bounced.',
      pendingActionId: null,
      pendingReason: null,
      rollbackToken: 'rb',
      bridgeName: 'b',
      bridgeFailureCode: 'missing_target_identity',
    });
  });
});
