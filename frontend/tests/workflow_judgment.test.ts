import { describe, expect, it } from 'vitest';
import {
  buildWorkflowJudgment,
  type JudgmentTask,
  type JudgmentTransition,
  type WorkflowJudgmentInput,
} from '../src/model/workflow/judgment';
import { normalizeTask } from '../src/model/tasks';
import { emptyPlan } from './support/plans';

const task = (over: Record<string, unknown> = {}): JudgmentTask =>
  ({ tool: 'claude', name: 'Build', status: 'running', taskRunId: 'run-1', arbitrationScore: 10, ...over }) as JudgmentTask;

// Codes and lanes outside their lists too: the judgment reads stored transitions defensively.
const transition = (reasonCode: string | null, at: number, over: Record<string, unknown> = {}): JudgmentTransition =>
  ({ type: 'promoted', reasonCode, reason: null, toLane: 'assisted', at, ...over }) as unknown as JudgmentTransition;

const judge = (input: WorkflowJudgmentInput) => buildWorkflowJudgment(input);

describe('an idle judgment', () => {
  it('has nothing to focus on, observes and refuses dispatch as not ready', () => {
    expect(buildWorkflowJudgment()).toEqual({
      summary: 'Workflow is idle',
      summaryCode: 'idle',
      nextAction: null,
      confidence: 55,
      focusTaskId: null,
      focusTaskRunId: null,
      focusSourceToolRunId: null,
      blockers: [],
      reasons: [],
      transitionHighlights: [],
      transitionReasonCodes: [],
      actionCandidate: null,
      executionLane: 'observe',
      eligibleActionId: null,
      eligibleActionLabel: null,
      suppressionReason: null,
      escalationReason: null,
      executionPlan: emptyPlan(),
      dispatchAuthorization: {
        allowed: false,
        reason: 'not_ready',
        detail: 'workflow is not dispatch-ready',
        request: null,
      },
    });
  });

  it('ignores completed and idle tasks, their blockers and their reasons', () => {
    const tasks = [
      task({ status: 'completed', blocker: 'review', interventionReason: 'ship it', monitorMessage: 'done' }),
      task({ status: 'idle', waitingFor: 'input', errorMessage: 'old failure', blockers: [{ label: 'dep' }] }),
    ];
    const judgment = judge({ tasks });
    expect(judgment).toMatchObject({ summaryCode: 'idle', confidence: 55, focusTaskRunId: null, blockers: [], reasons: [] });
  });

  it('treats missing lists as empty', () => {
    expect(judge({ tasks: null, risks: undefined, transitions: null }).summaryCode).toBe('idle');
  });
});

describe('the focus task', () => {
  it.each([
    ['the first listed of equal scores', [task({ name: 'A', taskRunId: 'a' }), task({ name: 'B', taskRunId: 'b' })], 'a'],
    ['the highest score', [task({ taskRunId: 'a', arbitrationScore: 3 }), task({ taskRunId: 'b', arbitrationScore: 9 })], 'b'],
    ['a missing score counts as 0', [task({ taskRunId: 'a', arbitrationScore: -1 }), task({ taskRunId: 'b', arbitrationScore: undefined })], 'b'],
    ['active over a higher-scored completed task', [task({ taskRunId: 'a', status: 'completed', arbitrationScore: 99 }), task({ taskRunId: 'b', status: 'thinking', arbitrationScore: 1 })], 'b'],
  ])('is %s', (_name, tasks, runId) => {
    expect(judge({ tasks }).focusTaskRunId).toBe(runId);
  });

  it('takes each identity field from the explicit focus first, then from the focus task', () => {
    const tasks = [task({ taskId: ' task-1 ', taskRunId: 'run-1', sourceToolRunId: null, sourceRef: 'ref-1' })];
    expect(judge({ tasks })).toMatchObject({ focusTaskId: 'task-1', focusTaskRunId: 'run-1', focusSourceToolRunId: 'ref-1' });
    expect(judge({ tasks: [task({ taskId: 'task-1', taskRunId: null })] }).focusSourceToolRunId).toBe('task-1');
    expect(judge({ tasks, explicitFocus: { taskId: ' focus-task ', taskRunId: '  ', sourceToolRunId: 'focus-src' } })).toMatchObject({
      focusTaskId: 'focus-task',
      focusTaskRunId: 'run-1',
      focusSourceToolRunId: 'focus-src',
    });
    expect(judge({ explicitFocus: { taskRunId: 'run-x' } })).toMatchObject({ focusTaskId: null, focusTaskRunId: 'run-x' });
  });
});

describe('summary rules', () => {
  const highlighted = [transition('next_active_selected', 5)];
  it.each<[string, WorkflowJudgmentInput, string | null, string]>([
    ['a highlight without a focus task', { transitions: highlighted }, 'transition_update', 'Workflow update: next active work item selected'],
    ['a highlight with a focus task and the stale flag', { tasks: [task()], transitions: [transition('stale_blocked_intervention', 5)] }, 'transition_update', 'Workflow update: stale blocked intervention'],
    ['a highlight with a focus task and the release flag', { tasks: [task()], transitions: [transition('hold_released', 5)] }, 'transition_update', 'Workflow update: hold released'],
    ['a highlight with a focus task and neither flag', { tasks: [task()], transitions: highlighted }, 'focus', 'Build is the current focus'],
    ['a failure with its message', { tasks: [task({ status: 'error', errorMessage: ' tests failed ' })] }, 'failure_blocked', 'Build is blocked by a failure: tests failed'],
    ['a failure without a message', { tasks: [task({ status: 'error', errorMessage: '  ' })] }, 'failure_blocked', 'Build is blocked by a failure'],
    ['waiting on something', { tasks: [task({ status: 'waiting', waitingFor: 'review' })] }, 'waiting', 'Build is waiting on review'],
    ['waiting on nothing named', { tasks: [task({ status: 'waiting', waitingFor: null })] }, 'waiting', 'Build is waiting'],
    [
      'one tool waits while another failed with a higher score',
      { tasks: [task({ name: 'Claude Code', status: 'error', arbitrationScore: 120 }), task({ name: 'Codex CLI', status: 'waiting', waitingFor: 'approval', arbitrationScore: 60 })] },
      'waiting',
      'Codex CLI is waiting on approval',
    ],
    ['a focus task whose policy needs confirmation', { tasks: [task({ riskLevel: 'high' })], risks: [{ level: 'high', title: 'Danger' }] }, 'awaiting_confirmation', 'Build needs human confirmation before continuing'],
    ['a high risk with its title', { tasks: [], risks: [{ level: 'low', title: 'Minor' }, { level: 'high', title: ' Push to main ' }, { level: 'high', title: 'Other' }] }, 'high_risk', 'Workflow attention needed: Push to main'],
    ['a high risk without a title', { risks: [{ level: 'high', detail: 'pushing' }] }, 'high_risk', 'Workflow attention needed: high-risk item present'],
    ['a plain focus task', { tasks: [task()], risks: [{ level: 'medium', title: 'Meh' }] }, 'focus', 'Build is the current focus'],
  ])('%s', (_name, input, code, summary) => {
    const judgment = judge(input);
    expect(judgment.summaryCode).toBe(code);
    expect(judgment.summary).toBe(summary);
  });

  it('takes a given developer summary, trimmed, with no code, and computes the rest as usual', () => {
    const judgment = judge({ tasks: [task({ status: 'error' })], explicitDeveloperSummary: '  Two tools busy  ' });
    expect(judgment).toMatchObject({
      summary: 'Two tools busy',
      summaryCode: null,
      nextAction: 'Investigate the failure and retry',
      confidence: 82,
    });
    expect(judge({ explicitDeveloperSummary: '   ' })).toMatchObject({ summary: 'Workflow is idle', summaryCode: 'idle' });
  });
});

describe('next action', () => {
  const waiting = task({ status: 'waiting', waitingFor: 'review' });
  it.each<[string, WorkflowJudgmentInput, string | null]>([
    ['the explicit next action first', { tasks: [waiting], explicitNextAction: ' Ship ', explicitFocus: { recommendedAction: 'Look' } }, 'Ship'],
    ['then the explicit focus recommendation', { tasks: [waiting], explicitNextAction: ' ', explicitFocus: { recommendedAction: ' Look ' } }, 'Look'],
    ['then the focus task recommendation', { tasks: [task({ status: 'error', recommendedAction: 'Rerun tests', nextActionHint: 'Hint' })] }, 'Rerun tests'],
    ['then its hint', { tasks: [task({ status: 'error', nextActionHint: ' Read the log ' })] }, 'Read the log'],
    ['a failure without a recommendation', { tasks: [task({ status: 'error' })] }, 'Investigate the failure and retry'],
    ['waiting on something named', { tasks: [waiting] }, 'Resolve: review'],
    ['waiting on nothing named', { tasks: [task({ status: 'waiting' })] }, 'Wait for required input'],
    ['a running task with nothing to say', { tasks: [task()] }, null],
  ])('%s', (_name, input, nextAction) => {
    expect(judge(input).nextAction).toBe(nextAction);
  });
});

describe('confidence', () => {
  it.each<[string, WorkflowJudgmentInput, number]>([
    ['a given value above the range', { explicitConfidence: 140 }, 100],
    ['a given value below the range', { explicitConfidence: -5 }, 0],
    ['a given zero', { tasks: [task()], explicitConfidence: 0 }, 0],
    ['a given fraction', { explicitConfidence: 73.5 }, 73.5],
    ['a given value that is no number', { explicitConfidence: Number.NaN }, 55],
    ['the stale flag', { tasks: [task({ status: 'error' })], transitions: [transition('stale_blocked_intervention', 1), transition('hold_released', 2)] }, 84],
    ['the release flag', { tasks: [task({ status: 'error' })], transitions: [transition('hold_released', 1)] }, 76],
    ['a failing focus', { tasks: [task({ status: 'error' })], risks: [{ level: 'high' }] }, 82],
    ['a waiting focus', { tasks: [task({ status: 'waiting' })], risks: [{ level: 'high' }] }, 78],
    ['a high risk', { tasks: [task()], risks: [{ level: 'high' }] }, 72],
    ['a focus task', { tasks: [task()] }, 68],
  ])('%s', (_name, input, confidence) => {
    expect(judge(input).confidence).toBe(confidence);
  });
});

describe('transitions', () => {
  it('highlights the three newest of five, lists the codes of all, and the oldest still sets the stale flag', () => {
    const transitions = [
      transition('next_active_selected', 300),
      transition('stale_blocked_intervention', 100),
      transition('blocker_cleared', 500),
      transition('auto_execution_allowed', 200),
      transition('escalation_threshold_reached', 400),
    ];
    const judgment = judge({ tasks: [task()], transitions });
    expect(judgment.transitionHighlights).toEqual(['blocker cleared', 'escalation threshold reached', 'next active work item selected']);
    expect(judgment.transitionReasonCodes).toEqual([
      'next_active_selected',
      'stale_blocked_intervention',
      'blocker_cleared',
      'auto_execution_allowed',
      'escalation_threshold_reached',
    ]);
    expect(judgment.summaryCode).toBe('transition_update');
    expect(judgment.summary).toBe('Workflow update: blocker cleared');
    expect(judgment.confidence).toBe(84);
  });

  it.each<[string, JudgmentTransition, string | null]>([
    ['hold released', transition('hold_released', 1, { reason: 'ignored' }), 'hold released'],
    ['suppression cleared with a reason', transition('suppression_cleared', 1, { reason: ' review done ' }), 'review done'],
    ['suppression cleared without a reason', transition('suppression_cleared', 1), 'suppression cleared'],
    ['confirmation cleared', transition('confirmation_cleared', 1), 'confirmation no longer required'],
    ['confirmation cleared and auto', transition('confirmation_cleared_and_auto_execution_allowed', 1), 'confirmation cleared and auto-execution is now allowed'],
    ['auto execution', transition('auto_execution_allowed', 1), 'auto-execution is now allowed'],
    ['refreshed work', transition('refreshed_authorized_work', 1), 're-presented authorized work is fresh again'],
    ['an unknown code takes the reason', transition('primary_moved', 1, { reason: 'primary moved' }), 'primary moved'],
    ['no code takes the lane', transition(null, 1, { toLane: 'blocked' }), 'blocked'],
    ['nothing but the type', transition('', 1, { toLane: ' ', type: 'deferred' }), 'deferred'],
    ['nothing at all', { at: 1 }, null],
  ])('highlight of %s', (_name, given, highlight) => {
    expect(judge({ transitions: [given] }).transitionHighlights).toEqual(highlight === null ? [] : [highlight]);
  });

  it('keeps each highlight and code once and drops empty codes', () => {
    const judgment = judge({ transitions: [transition('blocker_cleared', 3), transition(' blocker_cleared ', 2), transition('  ', 1, { reason: 'moved' })] });
    expect(judgment.transitionHighlights).toEqual(['blocker cleared', 'moved']);
    expect(judgment.transitionReasonCodes).toEqual(['blocker_cleared']);
  });
});

describe('blockers and reasons', () => {
  const tasks = [
    task({
      name: 'A',
      arbitrationScore: 5,
      blockers: [{ label: 'dep-a' }, { label: ' shared ' }],
      blocker: 'blocker-a',
      waitingFor: 'wait-a',
      interventionReason: 'reason-a',
      monitorMessage: 'message-a',
      errorMessage: 'shared',
    }),
    task({ name: 'B', arbitrationScore: 9, blockers: [{ label: 'dep-b' }], blocker: 'shared', waitingFor: ' ', monitorMessage: 'message-b' }),
    task({ name: 'C', status: 'completed', blockers: [{ label: 'done-c' }], interventionReason: 'reason-c' }),
  ];

  it('collects the blockers of active tasks: labels, then blocker texts, then waits, in focus order', () => {
    expect(judge({ tasks }).blockers).toEqual(['dep-b', 'dep-a', 'shared', 'blocker-a', 'wait-a']);
  });

  it('collects the reasons of tasks, policy, lane, risks and highlights in that order', () => {
    const judgment = judge({
      tasks,
      risks: [{ level: 'low', detail: 'risk detail' }, { level: 'high', detail: 'message-b' }],
      transitions: [transition('hold_released', 1)],
    });
    // The focus B has no recommendation, so its lane suppresses with the missing next action.
    expect(judgment.reasons).toEqual([
      'reason-a',
      'message-b',
      'message-a',
      'shared',
      'no executable next action is available',
      'risk detail',
      'hold released',
    ]);
  });

  it('adds the policy and lane reasons of a failing focus', () => {
    const judgment = judge({ tasks: [task({ status: 'error', errorMessage: 'boom', recommendedAction: 'Rerun' })] });
    expect(judgment.reasons).toEqual(['boom']);
    expect(judgment).toMatchObject({ executionLane: 'blocked', escalationReason: 'boom', suppressionReason: null });
  });
});

describe('execution terms of the focus task', () => {
  it('offers a recommended next step as an assisted candidate that stays with the operator', () => {
    const judgment = judge({ tasks: [task({ recommendedAction: 'Open the diff' })] });
    expect(judgment.actionCandidate).toEqual({
      actionId: 'derived:run-1:next',
      actionLabel: 'Open the diff',
      executionMode: 'unknown',
      allowedExecutor: 'human',
      requiresHumanConfirm: false,
      autoExecutable: false,
    });
    expect(judgment).toMatchObject({
      executionLane: 'assisted',
      eligibleActionId: 'derived:run-1:next',
      eligibleActionLabel: 'Open the diff',
      suppressionReason: null,
      escalationReason: null,
    });
    expect(judgment.executionPlan).toMatchObject({
      status: 'observe',
      dispatchMode: 'none',
      executionTarget: 'human',
      actionId: 'derived:run-1:next',
      reason: 'action available for operator dispatch',
    });
    expect(judgment.dispatchAuthorization).toEqual({
      allowed: false,
      reason: 'not_ready',
      detail: 'action available for operator dispatch',
      request: null,
    });
  });

  it('asks for confirmation of a waiting focus, with its wait as the reason', () => {
    const judgment = judge({ tasks: [task({ status: 'waiting', waitingFor: 'review' })] });
    expect(judgment).toMatchObject({ executionLane: 'confirm_required', suppressionReason: 'review', actionCandidate: null });
    expect(judgment.executionPlan).toMatchObject({ status: 'observe', dispatchMode: 'none', reason: 'review' });
    expect(judgment.dispatchAuthorization).toMatchObject({ allowed: false, reason: 'not_ready', detail: 'review' });
  });

  it('carries the transition texts into the plan', () => {
    const judgment = judge({ tasks: [task()], transitions: [transition('escalation_threshold_reached', 1)] });
    expect(judgment.executionPlan.guardrails).toContain('escalation threshold reached');
  });

  it.each([
    ['running', {}],
    ['thinking with a hint', { status: 'thinking', nextActionHint: 'Continue' }],
    ['failing with a recommendation', { status: 'error', recommendedAction: 'Retry' }],
    ['high risk', { riskLevel: 'high', recommendedAction: 'Push' }],
    ['waiting', { status: 'waiting', waitingFor: 'input', recommendedAction: 'Approve' }],
  ])('never grants a dispatch: %s', (_name, over) => {
    const judgment = judge({ tasks: [task(over)], transitions: [transition('auto_execution_allowed', 1)] });
    expect(judgment.executionLane).not.toBe('auto_ready');
    expect(judgment.executionPlan.status).not.toBe('ready');
    expect(judgment.dispatchAuthorization).toMatchObject({ allowed: false, reason: 'not_ready', request: null });
    expect(judgment).not.toHaveProperty('dispatchDecision');
  });
});

describe('on normalised task records', () => {
  it('judges a running task held up by a blocker as waiting, with the blocker once', () => {
    const tasks = [
      normalizeTask({ tool: 'claude', name: 'Build', status: 'running', taskId: 't-1', blocker: 'review by Ana' }),
      normalizeTask({ tool: 'codex', name: 'Docs', status: 'completed', taskId: 't-2' }),
    ];
    const judgment = judge({ tasks });
    expect(judgment).toMatchObject({
      summary: 'Build is waiting',
      summaryCode: 'waiting',
      nextAction: 'Wait for required input',
      confidence: 78,
      focusTaskId: 't-1',
      focusSourceToolRunId: 't-1',
      blockers: ['review by Ana'],
    });
    expect(judgment.reasons[0]).toBe('review by Ana');
  });
});
