import { describe, expect, it } from 'vitest';
import { normalizeItem } from '../src/model/interventions/model';
import type { InterventionItem } from '../src/model/interventions/types';
import {
  buildResumeSummary,
  deriveWorkflowState,
  needsUserDecision,
  runsFromTasks,
  sourceKindOf,
  workflowInterventionsFromItems,
  workflowInterventionStatus,
  type RunTask,
} from '../src/model/workflow/runs';
import type { WorkflowSnapshot } from '../src/model/workflow/rebuild';
import { action, item } from './support/interventions';

const NOW = 1_800_000_000_000;
const task = (over: Record<string, unknown> = {}): RunTask =>
  ({ tool: 'claude', name: 'Build', status: 'running', taskRunId: 'run-1', ...over }) as RunTask;
const run = (over: Record<string, unknown> = {}) => runsFromTasks('wf', [task(over)], NOW)[0];

describe('runsFromTasks', () => {
  it.each([
    ['the trimmed task run id', { taskRunId: '  tr-9 ' }, 'tr-9'],
    ['run: and the task id without a run id', { taskRunId: null, taskId: 't-1', sourceRef: 'ref' }, 'run:t-1'],
    ['run: and the source ref without a task id', { taskRunId: null, sourceRef: 'ref-2' }, 'run:ref-2'],
    ['run: and the slug of the name', { taskRunId: null, name: 'Build  Login Page!' }, 'run:build-login-page'],
    ['just run when nothing is left', { taskRunId: null, name: '!!!' }, 'run'],
  ])('takes %s as run id', (_, over, id) => {
    const r = run(over);
    expect(r.id).toBe(id);
    expect(r.taskRunId).toBe(id);
  });

  it('gives one run per run id, from the first task, in list order', () => {
    const runs = runsFromTasks('wf', [task({ name: 'first' }), task({ taskRunId: 'other', name: 'b' }), task({ name: 'second' })], NOW);
    expect(runs.map((r) => [r.id, r.title])).toEqual([
      ['run-1', 'first'],
      ['other', 'b'],
    ]);
  });

  it('fills the run from the task, with the rebuild time when the task has no times', () => {
    const r = run({
      taskId: 'T',
      source: { type: 'github', label: 'GH repo' },
      description: 'Compiling',
      recommendedAction: 'Wait',
      riskLevel: 'high',
      blockers: [],
      timing: { startedAt: null, createdAt: 5, completedAt: null },
    });
    expect(r).toMatchObject({
      workflowId: 'wf',
      taskId: 'T',
      sourceToolRunId: 'T',
      sourceKind: 'github',
      sourceLabel: 'GH repo',
      status: 'running',
      title: 'Build',
      summary: 'Compiling',
      recommendedAction: 'Wait',
      riskLevel: 'high',
      startedAt: 5,
      updatedAt: NOW,
      completedAt: null,
      executionMode: 'automatic',
      resumeHint: 'Wait',
      lifecycleDetail: 'Compiling',
      requiresUserDecision: false,
    });
    expect(run({ timing: {}, lastMeaningfulEventAt: 77 }).updatedAt).toBe(77);
  });

  it('lets an empty text stand in a fallback chain', () => {
    expect(run({ description: '', interventionReason: 'x' }).summary).toBe('');
    expect(run({ description: null, interventionReason: null, monitorMessage: null }).summary).toBe('running');
  });

  it.each([
    ['error', {}, 'failed'],
    ['completed', { blockers: [{ label: 'b' }] }, 'completed'],
    ['waiting', { waitingFor: 'review' }, 'waiting'],
    ['waiting', { waitingFor: null }, 'blocked'],
    ['running', { blockedBy: ['x'] }, 'blocked'],
    ['thinking', {}, 'running'],
    ['generating', {}, 'running'],
    ['idle', {}, 'queued'],
  ])('a task %s with %o has the run status %s', (status, over, expected) => {
    expect(run({ status, ...over }).status).toBe(expected);
  });

  it('hints at the blocker of a waiting task without waitingFor, else its action, else the fixed text', () => {
    expect(run({ status: 'waiting', blockers: [{ label: 'CI red' }], recommendedAction: 'Fix' }).resumeHint).toBe('CI red');
    expect(run({ status: 'waiting', recommendedAction: 'Fix' }).resumeHint).toBe('Fix');
    expect(run({ status: 'waiting' }).resumeHint).toBe('Remove blocker before continuing');
  });

  it('reads the label of the first blocker only, then the blocker text', () => {
    const r = run({ status: 'waiting', blockers: [{ id: 'b1' }, { label: 'later' }], blocker: 'dep', recommendedAction: 'Fix' });
    expect(r.blocker).toBe('dep');
    expect(r.resumeHint).toBe('dep');
  });

  it.each([
    ['failed', { status: 'error', errorMessage: 'boom' }, 'boom', 'boom'],
    ['failed bare', { status: 'error' }, 'Investigate failure and retry', 'Run failed'],
    ['waiting', { status: 'waiting', waitingFor: 'CI' }, 'CI', 'CI'],
    ['waiting on a reason', { status: 'waiting', waitingFor: 'x', waiting: { reason: 'r' } }, 'x', 'x'],
    ['completed', { status: 'completed' }, 'No resume action needed', 'Completed'],
    ['queued', { status: 'idle' }, 'Continue the next workflow step', 'Queued for execution'],
    ['running', { status: 'running', monitorMessage: 'busy' }, 'Continue the next workflow step', 'busy'],
  ])('%s: hint and lifecycle detail', (_, over, hint, detail) => {
    const r = run(over);
    expect([r.resumeHint, r.lifecycleDetail]).toEqual([hint, detail]);
  });

  it('joins the labels of all blockers for the detail of a blocked run, skipping empty texts', () => {
    expect(run({ blockers: [{ label: 'a' }, { label: 'b' }] }).lifecycleDetail).toBe('a, b');
    expect(run({ blockedBy: ['x'], blocker: '  ', description: 'desc' }).lifecycleDetail).toBe('desc');
    expect(run({ blockedBy: ['x'], blocker: ' ', description: '' }).lifecycleDetail).toBe('Blocked by dependency');
  });

  it.each([
    [{ status: 'running', recommendedAction: 'Please review the diff' }, 'manual', true],
    [{ status: 'running', waitingFor: 'yours to check' }, 'manual', true],
    [{ status: 'running', waiting: { reason: 'needs input' } }, 'automatic', true],
    [{ status: 'idle', tool: 'manual-entry', source: { type: null } }, 'manual', false],
    [{ status: 'error' }, 'assisted', false],
    [{ status: 'idle', activeSessions: 2 }, 'automatic', false],
    [{ status: 'idle' }, 'assisted', false],
  ])('%o runs %s (user decision %s)', (over, mode, decision) => {
    const r = run(over);
    expect([r.executionMode, r.requiresUserDecision]).toEqual([mode, decision]);
  });
});

describe('text rules', () => {
  it.each([
    ['GitHub Actions', 'github'],
    ['gitlab', 'git'],
    ['gh', 'github'],
    ['ghost', 'unknown'],
    [' OpenClaw ', 'openclaw'],
    ['autoclaw-runner', 'autoclaw'],
    ['monitor', 'monitor'],
    ['end user', 'manual'],
    ['localhost', 'local'],
    ['system', 'system'],
    ['', 'unknown'],
    [null, 'unknown'],
  ])('sourceKindOf(%o) is %s', (value, kind) => {
    expect(sourceKindOf(value)).toBe(kind);
  });

  it.each([
    ['Please REVIEW', true],
    ['yours', true],
    ['selection', true],
    ['   ', false],
    ['compile', false],
    [null, false],
  ])('needsUserDecision(%o) is %s', (value, expected) => {
    expect(needsUserDecision(value)).toBe(expected);
  });

  it.each([
    ['approved', 'resolved'],
    ['continued', 'resolved'],
    ['executed', 'resolved'],
    ['held', 'held'],
    ['dismissed', 'dismissed'],
    ['expired', 'dismissed'],
    ['failed', 'failed'],
    ['presented', 'presented'],
    ['pending', 'pending'],
    ['whatever', 'pending'],
  ])('the item status %s is %s', (status, expected) => {
    expect(workflowInterventionStatus(status)).toBe(expected);
  });
});

const normalized = (over: Parameters<typeof item>[1]): InterventionItem => normalizeItem(item('a', over));

describe('workflowInterventionsFromItems', () => {
  it('keeps the recommended action state but no last action when no action has execution times', () => {
    const [wi] = workflowInterventionsFromItems('wf', [normalized({ recommendedActionId: 'a-approve' })]);
    expect(wi).toMatchObject({
      id: 'a',
      workflowId: 'wf',
      taskId: 'a',
      taskRunId: 'run:a',
      sourceToolRunId: 'a',
      sourceKind: 'monitor',
      status: 'pending',
      recommendedActionLabel: 'a-approve',
      eligibleActionExecutionMode: 'local_only',
      allowedExecutor: 'human',
      lastActionStatus: 'idle',
      lastActionId: null,
      lastActionLabel: null,
      lastActionAt: null,
      actionResultSummary: null,
      resolvedAt: null,
    });
  });

  it('reads the last action, its time and result over all actions', () => {
    const base = normalized({
      taskRunId: ' tr ',
      recommendedActionId: 'b',
      actions: [action('a', { executionMode: 'provider_reply' }), action('b', { executionMode: 'tool_call' }), action('c')],
      policy: { mode: 'authorized', autoExecutable: true, requiresHumanConfirm: false, allowedExecutor: 'system', eligibleActionId: 'a' },
      lastDecisionAt: 42,
    });
    base.actions[0].execution = { ...base.actions[0].execution, state: 'succeeded', lastRequestedAt: 10, lastSettledAt: 20 };
    base.actions[1].execution = { ...base.actions[1].execution, state: 'running', lastRequestedAt: 30 };
    base.actions[2].execution = {
      ...base.actions[2].execution,
      result: { decision: 'approved', status: 'approved', message: 'm', adapterStatus: null, resultSummary: 'done it', finishedAt: 1 },
    };
    const [wi] = workflowInterventionsFromItems('wf', [base]);
    expect(wi).toMatchObject({
      taskRunId: 'tr',
      recommendedActionLabel: 'b',
      eligibleActionExecutionMode: 'provider_reply',
      allowedExecutor: 'system',
      autoExecutable: true,
      eligibleActionId: 'a',
      lastActionStatus: 'running',
      lastActionId: 'a',
      lastActionLabel: 'a',
      lastActionAt: 30,
      actionResultSummary: 'done it',
      resolvedAt: 42,
    });
  });

  it('has no run id without any identity, and keeps the first of equal ids', () => {
    const list = workflowInterventionsFromItems('wf', [
      normalized({ taskId: null, title: 'one' }),
      { ...normalized({ title: 'two' }) },
    ]);
    expect(list).toHaveLength(1);
    expect([list[0].title, list[0].taskRunId, list[0].sourceToolRunId]).toEqual(['one', null, null]);
  });

  it('takes an unknown executor as unknown and an item without actions as mode unknown', () => {
    const [wi] = workflowInterventionsFromItems('wf', [{ ...normalized({ actions: [] }), policy: { allowedExecutor: 'robot' } as never }]);
    expect([wi.allowedExecutor, wi.eligibleActionExecutionMode, wi.recommendedActionLabel]).toEqual(['unknown', 'unknown', null]);
  });
});

describe('deriveWorkflowState', () => {
  const s = (status: string) => ({ status });
  it.each([
    ['explicit state with nothing pending', ' working ', [], [], [], 0, 'working'],
    ['explicit core state passed through', 'multi_tool', [s('pending')], [s('running')], [], 0, 'multi_tool'],
    ['explicit state with a presented intervention', 'working', [s('presented')], [], [], 0, 'waiting_input'],
    ['explicit state with a pending decision', 'working', [], [], [], 1, 'waiting_input'],
    ['a held intervention', null, [s('held')], [], [], 0, 'blocked'],
    ['a pending intervention', null, [s('pending')], [], [], 0, 'waiting_input'],
    ['a high risk', 'working', [], [s('waiting')], [{ level: 'high' }], 0, 'at_risk'],
    ['a blocked run', null, [], [s('running'), s('blocked')], [], 0, 'blocked'],
    ['a waiting run', null, [], [s('waiting')], [], 0, 'waiting'],
    ['a running run', '  ', [], [s('running')], [], 0, 'working'],
    ['a completed run', null, [], [s('completed')], [], 0, 'review'],
    ['nothing', null, [], [], [], 0, 'idle'],
  ])('%s', (_, explicit, interventions, runs, risks, pending, expected) => {
    expect(deriveWorkflowState(explicit, interventions, runs, risks, pending)).toBe(expected);
  });
});

describe('buildResumeSummary', () => {
  const workflow = (over: Record<string, unknown> = {}) => ({
    id: 'wf',
    state: 'waiting',
    focusTaskId: 't',
    focusRunId: 'r',
    focusRef: { taskId: 't', taskRunId: 'r', sourceToolRunId: null },
    nextAction: 'Go',
    judgment: { dispatchState: { requestFamilyKey: 'j-fam', requestVersion: 'j-v' }, dispatchDecision: { requestFreshness: 'new_request' } },
    updatedAt: 99,
    ...over,
  });
  const snap = (wf: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    ({ workflow: wf, runs: [], interventions: [], events: [], ...extra }) as unknown as WorkflowSnapshot;

  it('without a queue takes the request keys from the dispatch state and builds a default policy', () => {
    const resume = buildResumeSummary(snap(workflow({ dispatchState: { requestFamilyKey: 'fam', requestVersion: 'v1' } })));
    expect(resume).toMatchObject({
      workflowId: 'wf',
      workflowState: 'waiting',
      primaryRequestFamilyKey: 'fam',
      primaryRequestVersion: 'v1',
      nextPrimaryRequestFamilyKey: null,
      executionQueue: null,
      executionQueuePolicy: null,
      dispatchRequestFreshness: 'new_request',
      orchestrationPolicy: {
        queue: { staleAfterMs: 1_800_000, escalateAfterMs: 2_700_000 },
        dispatchRetry: { cooldownMs: 30_000 },
        execution: { autoDispatchModes: ['provider_reply', 'tool_call', 'open_panel', 'local_only'] },
      },
      resumable: false,
      lastEventId: null,
      updatedAt: 99,
    });
    expect(buildResumeSummary(snap(workflow())).primaryRequestFamilyKey).toBe('j-fam');
    expect(Object.keys(resume)[0]).toBe('workflowId');
  });

  it('takes the primary and next primary of a queue and lists what is left to resume', () => {
    const queue = {
      primary: { requestFamilyKey: 'p', requestVersion: 'pv' },
      nextPrimary: { requestFamilyKey: 'n', requestVersion: 'nv' },
      policy: { staleAfterMs: 5, escalateAfterMs: 6 },
    };
    const resume = buildResumeSummary(
      snap(workflow({ executionQueue: queue }), {
        runs: [
          { id: 'r1', status: 'waiting' },
          { id: 'r2', status: 'failed' },
          { id: 'r3', status: 'running' },
        ],
        interventions: [
          { id: 'i1', status: 'held' },
          { id: 'i2', status: 'resolved' },
        ],
        events: [
          { id: 'e-new', createdAt: 50 },
          { id: 'e-old', createdAt: 10 },
        ],
      }),
    );
    expect(resume).toMatchObject({
      primaryRequestFamilyKey: 'p',
      primaryRequestVersion: 'pv',
      nextPrimaryRequestFamilyKey: 'n',
      nextPrimaryRequestVersion: 'nv',
      executionQueuePolicy: { staleAfterMs: 5, escalateAfterMs: 6 },
      orchestrationPolicy: { queue: { staleAfterMs: 5, escalateAfterMs: 6 } },
      pendingInterventionIds: ['i1'],
      blockedRunIds: ['r2'],
      waitingRunIds: ['r1'],
      lastEventId: 'e-new',
      lastEventAt: 50,
      resumable: true,
    });
  });

  it('is resumable for one waiting run and nothing else', () => {
    const resume = buildResumeSummary(snap(workflow(), { runs: [{ id: 'w', status: 'waiting' }] }));
    expect([resume.waitingRunIds, resume.resumable]).toEqual([['w'], true]);
  });
});
