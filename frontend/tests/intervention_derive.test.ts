import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deriveInterventions, deriveTaskIntervention, type DerivationTask } from '../src/model/interventions/derive';
import type { InterventionItemInput } from '../src/model/interventions/types';
import { normalizeMonitorUpdate } from '../src/model/monitor/normalize';
import { useInterventionStore } from '../src/stores/intervention';
import { setLang } from '../src/texts';

const TS = 1_800_000_000_000;

const task = (over: DerivationTask = {}): DerivationTask => ({
  taskId: 't1',
  name: 'Build app',
  tool: 'claude',
  status: 'running',
  riskLevel: 'low',
  priority: 'medium',
  ...over,
});

const derive = (over: DerivationTask) => deriveTaskIntervention(task(over), TS) as InterventionItemInput;
const shape = (item: InterventionItemInput) => item.actions.map((a) => [a.id, a.kind, a.style, a.executionMode]);

beforeEach(() => setLang('en'));
afterEach(() => vi.useRealTimers());

describe('which tasks get an item', () => {
  it.each<[string, DerivationTask, boolean]>([
    ['running, medium risk, not focused', { riskLevel: 'medium' }, false],
    ['focused without a hint', { focusMatched: true, interventionHint: '  ' }, false],
    ['focused with a hint', { focusMatched: true, interventionHint: 'look' }, true],
    ['high risk', { riskLevel: 'high' }, true],
    ['waiting', { status: 'waiting' }, true],
    ['failed', { status: 'error' }, true],
  ])('%s', (_, over, yields) => {
    expect(deriveTaskIntervention(task(over), TS) !== null).toBe(yields);
  });
});

describe('actions', () => {
  it('a high-risk task offers its first two distinct suggestions, details and dismiss', () => {
    const item = derive({ riskLevel: 'high', suggestedActions: [' Run tests ', '', 'Run tests', '  ', 'Rebase', 'Third'] });
    expect(item).toMatchObject({ kind: 'risk', priority: 'high', riskLevel: 'high' });
    expect(shape(item)).toEqual([
      ['t1-suggested-0', 'continue', 'primary', 'local_only'],
      ['t1-suggested-1', 'choose_option', 'secondary', 'local_only'],
      ['t1-details', 'open_details', 'ghost', 'open_panel'],
      ['t1-dismiss', 'dismiss', 'ghost', 'local_only'],
    ]);
    expect(item.actions.map((a) => a.label)).toEqual(['Run tests', 'Rebase', 'Open details', 'Dismiss for now']);
    expect(item.actions[1].payload).toMatchObject({ optionIndex: 1, actionId: 't1:choose_option', actionKind: 'choose_option' });
    expect(item.actions[2].payload).toMatchObject({ panelKind: 'risk-review', focusTab: 'summary', previewRef: 't1', title: 'Build app' });
  });

  it('without suggestions, open details leads', () => {
    expect(shape(derive({ riskLevel: 'high' }))[0]).toEqual(['t1-details', 'open_details', 'primary', 'open_panel']);
  });

  it('a waiting task with two suggestions loses its dismiss action to the limit of five', () => {
    const item = derive({ status: 'waiting', suggestedActions: ['A', 'B'] });
    expect(item).toMatchObject({ kind: 'approval', priority: 'high', recommendedActionId: 't1-approve' });
    expect(shape(item)).toEqual([
      ['t1-approve', 'approve', 'primary', 'local_only'],
      ['t1-hold', 'hold', 'secondary', 'local_only'],
      ['t1-suggested-0', 'continue', 'secondary', 'local_only'],
      ['t1-suggested-1', 'choose_option', 'secondary', 'local_only'],
      ['t1-details', 'open_details', 'ghost', 'open_panel'],
    ]);
    expect(item.actions[0]).toMatchObject({ requiresConfirmation: true, adapterKey: 'local' });
  });

  it('a waiting task from an openclaw source replies to the provider on approval and on the first suggestion', () => {
    const item = derive({ status: 'waiting', sourceType: 'openclaw', sourceRef: 'sess-9', waitingFor: 'review', suggestedActions: ['Ship it', 'Later'] });
    const [approve, , first, second] = item.actions;
    expect([approve.executionMode, approve.adapterKey, first.executionMode, second.executionMode]).toEqual([
      'provider_reply',
      'provider-reply.default',
      'provider_reply',
      'local_only',
    ]);
    expect(approve.payload).toMatchObject({
      sessionKey: 't1',
      providerId: 'sess-9',
      providerName: 'claude',
      messageTemplate: 'The user approved this. Please continue and write back the result when done.',
      continueStrategy: 'append',
      replyChannel: 'session',
      conversationId: 't1',
      taskName: 'Build app',
      waitingFor: 'review',
      userDecision: 'approved',
      requestNonce: 't1:approve',
      idempotencyKey: 'provider-reply:t1:approve:review',
      sourceType: 'openclaw',
      actionId: 't1:approve',
      actionLabel: 'Approve and continue',
    });
    expect(first.payload).toMatchObject({
      messageTemplate: 'Ship it',
      userDecision: 'continued',
      requestNonce: 't1:continue:0',
      idempotencyKey: 'provider-reply:t1:continue:0:review',
      optionIndex: 0,
    });
    expect(item.sourceType).toBe('openclaw');
  });

  it('a failed task with a tool is retried by a tool call, with its logs as details', () => {
    const item = derive({ status: 'error', errorMessage: 'exit 1', source: { provider: 'codex' } });
    expect(item).toMatchObject({ kind: 'error', priority: 'urgent' });
    const retry = item.actions[0];
    expect([retry.id, retry.style, retry.executionMode, retry.adapterKey, retry.requiresConfirmation]).toEqual([
      't1-retry',
      'primary',
      'tool_call',
      'tool-call.default',
      true,
    ]);
    expect(retry.payload).toMatchObject({
      toolName: 'codex',
      operation: 'retry_task',
      args: { taskId: 't1', taskName: 'Build app' },
      previewText: 'exit 1',
      dangerous: false,
    });
    expect(item.actions[1].payload).toMatchObject({ panelKind: 'logs', focusTab: 'logs' });
    expect(derive({ status: 'error', tool: '  ' }).actions[0].executionMode).toBe('local_only');
  });
});

describe('the item', () => {
  it('identifies the task by its most specific reference, its situation by status and risk', () => {
    const waiting = derive({ status: 'waiting', taskRunId: ' run-7 ', sourceRef: 'ref' });
    const failed = derive({ status: 'error', taskRunId: 'run-7', sourceRef: 'ref', riskLevel: undefined });
    expect([waiting.id, waiting.dedupeKey]).toEqual(['monitor:run-7', 'monitor:run-7:waiting:low']);
    expect([failed.id, failed.dedupeKey]).toEqual(['monitor:run-7', 'monitor:run-7:error:none']);
    expect(waiting).toMatchObject({ taskRunId: 'run-7', sourceToolRunId: 'ref', sourceRef: 'ref' });
    const anonymous = derive({ taskId: null, status: 'waiting' });
    expect(anonymous.id).toBe('monitor:claude:Build app');
    expect(anonymous.actions[0].id).toBe('Build app-approve');
    expect(anonymous.sourceRef).toBe('claude');
    expect(anonymous.sourceToolRunId).toBeNull();
  });

  it('builds title, summary and detail from the first texts present', () => {
    const item = derive({
      status: 'waiting',
      riskTitles: ['  ', 'Force push', 'Force push'],
      description: 'Deploys',
      waitingFor: 'review',
      errorMessage: 'Deploys',
      monitorMessage: 'mm',
    });
    expect(item).toMatchObject({ title: 'Force push', summary: 'mm', detail: 'Deploys · review · Force push', waitingFor: 'review' });
    const bare = derive({ status: 'waiting' });
    expect(bare).toMatchObject({ title: 'Build app', summary: 'Needs a quick look.', waitingFor: null, createdAt: TS, updatedAt: TS, expiresAt: null });
    expect('detail' in bare).toBe(false);
  });

  it('follows the decision of a write-back on the task', () => {
    const writeback = { lastDecision: 'retried', resultSummary: 'Retry queued', pendingActionId: 't1-retry', updatedAt: TS - 5 };
    const item = derive({ status: 'error', actionWriteback: writeback });
    expect(item).toMatchObject({ status: 'continued', summary: 'Retry queued', recommendedActionId: 't1-retry', updatedAt: TS - 5 });
    expect(item.detail).toContain('Retry queued');
    expect(derive({ status: 'waiting', actionWriteback: { lastDecision: 'held' } }).status).toBe('held');
    expect(derive({ status: 'waiting', actionWriteback: { lastDecision: 'opened' } }).status).toBe('pending');
  });

  it('carries the policy and lane of its actions', () => {
    const waiting = derive({ status: 'waiting', waitingFor: 'review' });
    expect(waiting.policy).toMatchObject({
      mode: 'strong_confirm',
      autoExecutable: false,
      requiresHumanConfirm: true,
      blockedReason: 'review',
      allowedExecutor: 'human',
      suppressionReason: 'review',
      eligibleActionId: null,
    });
    const failed = derive({ status: 'error', errorMessage: 'exit 1' });
    expect(failed.policy).toMatchObject({ mode: 'authorized', escalationReason: 'exit 1', eligibleActionId: null });
    expect('blockedReason' in failed.policy).toBe(false);
  });

  it('speaks the page language', () => {
    setLang('zh');
    const item = derive({ status: 'waiting' });
    expect(item.actions.map((a) => a.label)).toEqual(['批准并继续', '先暂停', '查看详情', '稍后再说']);
    expect(item.summary).toBe('需要你看一眼。');
  });
});

describe('source items', () => {
  const health = {
    sourceStates: [
      { sourceId: 'git', sourceName: 'Git', state: 'unavailable', message: '  ' },
      { sourceId: '', sourceName: 'Cursor', state: 'degraded', message: ' slow db ' },
      { sourceId: 'ps', sourceName: 'Processes', state: 'skipped', message: '' },
      { sourceId: 'hooks', sourceName: '', state: 'idle', message: '' },
    ],
  };

  it('come after the task items, one per degraded or unavailable source', () => {
    const items = deriveInterventions([task(), task({ taskId: 't2', status: 'waiting' })], TS, health);
    expect(items.map((i) => i.id)).toEqual(['monitor:t2', 'monitor:source:git', 'monitor:source:Cursor']);
    const [, git, cursor] = items;
    expect(git).toMatchObject({
      dedupeKey: 'monitor-health:git:unavailable',
      sourceType: 'monitor-health',
      sourceRef: 'git',
      sourceToolRunId: 'git',
      taskRunId: null,
      status: 'pending',
      kind: 'risk',
      priority: 'urgent',
      riskLevel: 'high',
      title: 'Git monitor unavailable',
      summary: 'This monitor source is unavailable; verify workflow state manually.',
      recommendedActionId: 'monitor:source:git:review',
      policy: { mode: 'suggest', autoExecutable: false, requiresHumanConfirm: false, allowedExecutor: 'human' },
      expiresAt: TS + 1_200_000,
    });
    expect('detail' in git).toBe(false);
    expect(git.actions).toEqual([
      {
        id: 'monitor:source:git:review',
        label: 'Open details',
        kind: 'open_details',
        style: 'primary',
        executionMode: 'open_panel',
        payload: { sourceId: 'git', sourceName: 'Git' },
      },
    ]);
    expect(cursor).toMatchObject({ priority: 'high', riskLevel: 'medium', title: 'Cursor monitor degraded', summary: 'slow db', detail: 'slow db' });
  });

  it('take a core update as the monitor intake hands it over', () => {
    const update = normalizeMonitorUpdate(
      {
        timestamp: TS,
        activeTasks: [
          { tool: 'claude', name: 'Build app', status: 'waiting', taskId: 't1', waitingOn: 'review' },
          { tool: 'codex', name: 'Lint', status: 'running' },
        ],
        monitorHealth: { sourceStates: [{ sourceId: 'git', sourceName: 'Git', state: 'degraded', message: 'slow' }] },
      },
      { monitorPrivacy: { ai: true, git: true, process: true } },
    );
    const items = deriveInterventions(update.activeTasks, TS, update.monitorHealth);
    expect(items.map((i) => [i.id, i.kind, i.status])).toEqual([
      ['monitor:t1', 'approval', 'pending'],
      ['monitor:source:git', 'risk', 'pending'],
    ]);
    expect(items[0]).toMatchObject({ sourceType: 'monitor', sourceRef: 'claude' });
    expect(items[0].actions.map((a) => a.executionMode)).toEqual(['local_only', 'local_only', 'open_panel', 'local_only']);
  });

  it('tolerates an update without tasks or health', () => {
    expect(deriveInterventions(undefined, TS, null)).toEqual([]);
  });
});

describe('through the store, update after update', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(TS);
    setActivePinia(createPinia());
  });

  const intake = (store: ReturnType<typeof useInterventionStore>, at: number, tasks: DerivationTask[], states: unknown[]) => {
    store.expireStale(at);
    store.upsertMany(deriveInterventions(tasks, at, { sourceStates: states as never }));
  };

  it('refreshes one item per situation and shows a recurring outage again after it expired', () => {
    const store = useInterventionStore();
    const down = [{ sourceId: 'git', sourceName: 'Git', state: 'degraded', message: '' }];
    intake(store, TS, [task({ status: 'waiting' })], down);
    intake(store, TS + 3000, [task({ status: 'waiting' })], down);
    // The same situation again is no change: the items keep their time of last change.
    expect(store.items.map((i) => [i.id, i.createdAt, i.updatedAt])).toEqual([
      ['monitor:t1', TS, TS],
      ['monitor:source:git', TS, TS],
    ]);
    intake(store, TS + 3000 + 1_200_000, [task({ status: 'waiting' })], []);
    expect(store.findItem('monitor:source:git')?.status).toBe('expired');
    intake(store, TS + 3_000_000, [task({ status: 'waiting' })], down);
    // The outage shown again is the newest change of the two.
    expect(store.activeInterventions.map((i) => i.id)).toEqual(['monitor:source:git', 'monitor:t1']);
  });

  // What the monitor intake does with each update.
  const reconcile = (store: ReturnType<typeof useInterventionStore>, at: number, tasks: DerivationTask[]) => {
    store.expireStale(at);
    store.reconcile(deriveInterventions(tasks, at, { sourceStates: [] }), at);
  };

  it.each([
    ['runs again', [task({ status: 'running' })]],
    ['finished', [task({ status: 'completed' })]],
    ['is gone', []],
  ])('resolves the item of a task that stopped waiting and %s; waiting again asks again', (_name, next) => {
    const store = useInterventionStore();
    reconcile(store, TS, [task({ status: 'waiting', waitingFor: 'review' })]);
    store.setStatus('monitor:t1', 'held');
    reconcile(store, TS + 3000, next as DerivationTask[]);
    expect(store.findItem('monitor:t1')).toMatchObject({ status: 'expired', updatedAt: TS + 3000 });
    expect(store.activeInterventions).toEqual([]);
    reconcile(store, TS + 6000, [task({ status: 'waiting', waitingFor: 'review' })]);
    expect(store.activeInterventions.map((i) => [i.id, i.status])).toEqual([['monitor:t1', 'pending']]);
  });

  it('keeps a dismissed reminder dismissed until the task is in another situation', () => {
    const store = useInterventionStore();
    intake(store, TS, [task({ status: 'waiting' })], []);
    store.settleAction('monitor:t1', 't1-dismiss', 'dismissed');
    intake(store, TS + 3000, [task({ status: 'waiting' })], []);
    expect(store.activeInterventions).toEqual([]);
    intake(store, TS + 6000, [task({ status: 'error' })], []);
    expect(store.activeInterventions.map((i) => [i.id, i.status, i.kind])).toEqual([['monitor:t1', 'pending', 'error']]);
  });
});
