import { describe, expect, it } from 'vitest';
import {
  assessExecutionLane,
  buildExecutionPlan,
  evaluateActionPolicy,
  type ActionCandidate,
  type LaneTask,
  type PolicyAction,
} from '../src/model/workflow/policy';
import { emptyPlan } from './support/plans';

const act = (kind: string, executionMode = 'local_only', extra: Partial<PolicyAction> = {}): PolicyAction => ({
  id: `t-${kind}`,
  label: `${kind} label`,
  kind,
  style: 'secondary',
  executionMode,
  ...extra,
});

// Each expectation below is the whole record, with the texts as the workflow's rules write them,
// so a changed text or flag anywhere in a result fails its case.
type Policy = ReturnType<typeof evaluateActionPolicy>;
// Nothing to confirm, nothing to run: a suggestion for the human.
const calmPolicy: Policy = {
  autoExecutable: false,
  requiresHumanConfirm: false,
  blockedReason: null,
  escalationReason: null,
  allowedExecutor: 'human',
  recommendedMode: 'suggest',
};
const humanPolicy = (over: Partial<Policy>): Policy => ({ ...calmPolicy, requiresHumanConfirm: true, ...over });
const systemPolicy = (over: Partial<Policy> = {}): Policy => ({
  ...calmPolicy,
  autoExecutable: true,
  allowedExecutor: 'system',
  recommendedMode: 'authorized',
  ...over,
});

describe('evaluateActionPolicy', () => {
  const cases: Array<{
    name: string;
    task: LaneTask;
    actions: PolicyAction[];
    preferred?: string;
    want: Policy;
  }> = [
    {
      name: 'a waiting text with a local approve: strong confirmation blocked by that text',
      task: { status: 'waiting', waitingFor: '  deploy approval ' },
      actions: [act('approve')],
      preferred: 'suggest',
      want: {
        requiresHumanConfirm: true,
        autoExecutable: false,
        blockedReason: 'deploy approval',
        escalationReason: null,
        allowedExecutor: 'human',
        recommendedMode: 'strong_confirm',
      },
    },
    {
      name: 'a running task with a local continue runs by itself',
      task: { status: 'running' },
      actions: [act('continue')],
      want: {
        requiresHumanConfirm: false,
        autoExecutable: true,
        blockedReason: null,
        escalationReason: null,
        allowedExecutor: 'system',
        recommendedMode: 'authorized',
      },
    },
    {
      name: 'a stricter preferred mode wins',
      task: { status: 'running' },
      actions: [act('continue')],
      preferred: 'strong_confirm',
      want: systemPolicy({ recommendedMode: 'strong_confirm' }),
    },
    {
      name: 'a laxer preferred mode loses',
      task: { status: 'running' },
      actions: [act('continue')],
      preferred: 'observe',
      want: systemPolicy(),
    },
    {
      name: 'a preferred mode outside the table loses',
      task: { status: 'running' },
      actions: [],
      preferred: 'paranoid',
      want: calmPolicy,
    },
    {
      name: 'a continue next to a tool call is not auto-executable',
      task: { status: 'running' },
      actions: [act('continue'), act('retry', 'tool_call')],
      want: calmPolicy,
    },
    {
      name: 'a provider reply needs strong confirmation',
      task: { status: 'running' },
      actions: [act('continue', 'provider_reply')],
      want: humanPolicy({ recommendedMode: 'strong_confirm' }),
    },
    {
      name: 'a danger style blocks',
      task: { status: 'running' },
      actions: [act('continue', 'local_only', { style: 'danger' })],
      want: humanPolicy({ blockedReason: 'dangerous action requires explicit approval', recommendedMode: 'authorized' }),
    },
    {
      name: 'a stop action blocks; the waiting text still comes first',
      task: { status: 'running', waitingFor: 'input' },
      actions: [act('stop')],
      want: humanPolicy({ blockedReason: 'input', recommendedMode: 'strong_confirm' }),
    },
    {
      name: 'an error without a message',
      task: { status: 'error', errorMessage: '   ' },
      actions: [act('retry')],
      want: humanPolicy({ escalationReason: 'error state requires operator review', recommendedMode: 'authorized' }),
    },
    {
      name: 'an error with a message; the error wins over high risk',
      task: { status: 'error', errorMessage: ' build broke ', riskLevel: 'high', interventionReason: 'risky' },
      actions: [],
      want: humanPolicy({ escalationReason: 'build broke', recommendedMode: 'authorized' }),
    },
    {
      name: 'high risk with a reason',
      task: { status: 'running', riskLevel: 'high', interventionReason: ' touches prod ' },
      actions: [act('continue')],
      want: humanPolicy({ escalationReason: 'touches prod', recommendedMode: 'authorized' }),
    },
    {
      name: 'high risk without a reason',
      task: { status: 'running', riskLevel: 'high' },
      actions: [],
      want: humanPolicy({ escalationReason: 'high-risk action should be reviewed before execution', recommendedMode: 'authorized' }),
    },
    {
      name: 'no actions and nothing wrong only suggests',
      task: { status: 'running' },
      actions: [],
      want: calmPolicy,
    },
  ];

  it.each(cases)('$name', ({ task, actions, preferred, want }) => {
    expect(evaluateActionPolicy(task, actions, preferred)).toEqual(want);
  });

  // A waiting task without a waiting text still asks a human: its approve action must never
  // become the system's to run, even with a "continue" suggestion beside it.
  it('a waiting task without a waiting text needs a human, whatever its actions', () => {
    const task = { status: 'waiting', waitingFor: null };
    const approvalActions = [act('approve'), act('hold'), act('dismiss'), act('open_details', 'open_panel')];
    const policy = evaluateActionPolicy(task, approvalActions, 'strong_confirm');
    expect(policy).toEqual({
      autoExecutable: false,
      requiresHumanConfirm: true,
      blockedReason: null,
      escalationReason: null,
      allowedExecutor: 'human',
      recommendedMode: 'strong_confirm',
    });
    const lane = assessExecutionLane(task, approvalActions, policy);
    expect(lane).toMatchObject({
      executionLane: 'assisted',
      eligibleActionId: 't-approve',
      suppressionReason: null,
      requiresHumanConfirm: true,
      autoExecutable: false,
    });

    const withContinue = [act('approve'), act('hold'), act('continue'), act('open_details', 'open_panel')];
    const p2 = evaluateActionPolicy(task, withContinue, 'strong_confirm');
    expect(p2.autoExecutable).toBe(false);
    const lane2 = assessExecutionLane(task, withContinue, p2);
    expect(lane2.executionLane).not.toBe('auto_ready');
    const plan = buildExecutionPlan(lane2.executionLane, {
      actionId: lane2.eligibleActionId,
      actionLabel: lane2.eligibleActionLabel,
      executionMode: lane2.eligibleActionExecutionMode,
      allowedExecutor: lane2.allowedExecutor,
      requiresHumanConfirm: lane2.requiresHumanConfirm,
      autoExecutable: lane2.autoExecutable,
    });
    expect(plan.status).toBe('awaiting_confirmation');
    expect(plan.requiredApproval).toBe(true);
  });
});

describe('assessExecutionLane', () => {
  it('without a task observes and knows nothing', () => {
    expect(assessExecutionLane(null, [act('continue')], { autoExecutable: true, allowedExecutor: 'system' })).toEqual({
      executionLane: 'observe',
      eligibleActionId: null,
      eligibleActionLabel: null,
      eligibleActionExecutionMode: 'unknown',
      allowedExecutor: 'unknown',
      autoExecutable: false,
      requiresHumanConfirm: false,
      suppressionReason: null,
      escalationReason: null,
    });
  });

  const running = { status: 'running', taskId: 'task-1', name: 'Build' };
  const autoPolicy = { autoExecutable: true, requiresHumanConfirm: false, allowedExecutor: 'system' };
  const confirmPolicy = { autoExecutable: false, requiresHumanConfirm: true, allowedExecutor: 'human' };
  type Lane = ReturnType<typeof assessExecutionLane>;
  // Nothing eligible, nothing to confirm, no reason: the lane a human only watches.
  const lane = (over: Partial<Lane>): Lane => ({
    executionLane: 'observe',
    eligibleActionId: null,
    eligibleActionLabel: null,
    eligibleActionExecutionMode: 'unknown',
    allowedExecutor: 'human',
    autoExecutable: false,
    requiresHumanConfirm: false,
    suppressionReason: null,
    escalationReason: null,
    ...over,
  });
  const continueEligible = { eligibleActionId: 't-continue', eligibleActionLabel: 'continue label', eligibleActionExecutionMode: 'local_only' } as const;
  const autoReady = (over: Partial<Lane> = {}): Lane =>
    lane({ executionLane: 'auto_ready', ...continueEligible, allowedExecutor: 'system', autoExecutable: true, ...over });
  const cases: Array<{ name: string; task: LaneTask; actions: PolicyAction[]; policy?: object | null; want: Lane }> = [
    {
      name: 'an auto-executable policy with a continue is auto ready',
      task: running,
      actions: [act('hold'), act('continue')],
      policy: autoPolicy,
      want: autoReady(),
    },
    {
      name: 'a waiting text suppresses and asks for confirmation',
      task: { status: 'waiting', waitingFor: ' sign-off ' },
      actions: [act('approve')],
      policy: { ...confirmPolicy, blockedReason: 'sign-off' },
      want: lane({ executionLane: 'confirm_required', requiresHumanConfirm: true, suppressionReason: 'sign-off' }),
    },
    {
      name: 'a waiting status takes the task text when the policy has no block',
      task: { status: 'waiting', waitingFor: ' the reviewer ' },
      actions: [act('approve')],
      policy: { autoExecutable: false, requiresHumanConfirm: false },
      want: lane({ executionLane: 'confirm_required', requiresHumanConfirm: true, suppressionReason: 'the reviewer' }),
    },
    {
      name: 'a waiting text on a task that is not waiting suppresses nothing by itself',
      task: { status: 'running', waitingFor: 'the reviewer' },
      actions: [act('continue')],
      policy: { autoExecutable: false, requiresHumanConfirm: true },
      want: lane({ executionLane: 'assisted', ...continueEligible, requiresHumanConfirm: true }),
    },
    {
      name: 'an error with its own policy is blocked by the policy reason',
      task: { status: 'error', errorMessage: 'disk full' },
      actions: [act('retry', 'tool_call')],
      policy: { ...confirmPolicy, escalationReason: 'error state requires operator review' },
      want: lane({ executionLane: 'blocked', requiresHumanConfirm: true, escalationReason: 'error state requires operator review' }),
    },
    {
      name: 'an error without a policy reason uses its message',
      task: { status: 'error', errorMessage: ' disk full ' },
      actions: [act('retry')],
      policy: null,
      want: lane({ executionLane: 'blocked', escalationReason: 'disk full' }),
    },
    {
      name: 'an error without any message',
      task: { status: 'error' },
      actions: [act('retry')],
      want: lane({ executionLane: 'blocked', escalationReason: 'task failure requires escalation' }),
    },
    {
      name: 'high risk without a reason',
      task: { status: 'running', riskLevel: 'high' },
      actions: [act('continue')],
      want: lane({ executionLane: 'blocked', escalationReason: 'high-risk work requires escalation' }),
    },
    {
      name: 'high risk with a reason',
      task: { status: 'running', riskLevel: 'high', interventionReason: 'prod data' },
      actions: [act('continue')],
      want: lane({ executionLane: 'blocked', escalationReason: 'prod data' }),
    },
    {
      name: 'a failed task with no way forward under a confirming policy',
      task: { status: 'error' },
      actions: [],
      policy: { ...confirmPolicy, escalationReason: 'error state requires operator review' },
      want: lane({ executionLane: 'confirm_required', requiresHumanConfirm: true, suppressionReason: 'no executable next action is available' }),
    },
    {
      name: 'no next action and no confirmation: observe, still saying why',
      task: running,
      actions: [],
      policy: { autoExecutable: false, requiresHumanConfirm: false, allowedExecutor: 'human' },
      want: lane({ suppressionReason: 'no executable next action is available' }),
    },
    {
      name: 'no next action under a confirming policy',
      task: running,
      actions: [],
      policy: confirmPolicy,
      want: lane({ executionLane: 'confirm_required', requiresHumanConfirm: true, suppressionReason: 'no executable next action is available' }),
    },
    {
      name: 'a candidate without auto-execution is assisted',
      task: running,
      actions: [act('open_details', 'open_panel'), act('approve', 'provider_reply')],
      policy: { autoExecutable: false, requiresHumanConfirm: true, allowedExecutor: 'human' },
      want: lane({
        executionLane: 'assisted',
        eligibleActionId: 't-approve',
        eligibleActionLabel: 'approve label',
        eligibleActionExecutionMode: 'provider_reply',
        requiresHumanConfirm: true,
      }),
    },
    {
      name: 'a blocked reason of an auto policy is dropped in the auto lane',
      task: running,
      actions: [act('continue')],
      policy: { ...autoPolicy, blockedReason: 'ignored here' },
      want: autoReady(),
    },
    {
      name: 'an executor outside the list falls back by the auto flag',
      task: running,
      actions: [act('continue')],
      policy: { autoExecutable: true, allowedExecutor: 'robot' },
      want: autoReady(),
    },
    {
      name: 'an action mode outside the list is unknown',
      task: running,
      actions: [act('continue', 'teleport')],
      policy: autoPolicy,
      want: autoReady({ eligibleActionExecutionMode: 'unknown' }),
    },
  ];

  it.each(cases)('$name', ({ task, actions, policy, want }) => {
    expect(assessExecutionLane(task, actions, policy as never)).toEqual(want);
  });

  const synthetic: Array<{ task: LaneTask; id: string; label: string }> = [
    { task: { taskRunId: ' run-7 ', sourceToolRunId: 'src', taskId: 'id', name: 'n', recommendedAction: ' Ship it ' }, id: 'derived: run-7 :next', label: 'Ship it' },
    { task: { taskRunId: '  ', sourceToolRunId: 'src-3', name: 'n', nextActionHint: 'look' }, id: 'derived:src-3:next', label: 'look' },
    { task: { taskId: 'id-9', name: 'n', recommendedAction: ' ', nextActionHint: ' hint ' }, id: 'derived:id-9:next', label: 'hint' },
    { task: { name: 'Build', recommendedAction: 'go' }, id: 'derived:Build:next', label: 'go' },
  ];

  it.each(synthetic)('a task without candidate actions gets the synthetic candidate $id', ({ task, id, label }) => {
    const lane = assessExecutionLane({ status: 'running', ...task }, [act('hold'), act('dismiss')], { autoExecutable: true, allowedExecutor: 'system' });
    expect(lane).toEqual(autoReady({ eligibleActionId: id, eligibleActionLabel: label, eligibleActionExecutionMode: 'unknown' }));
  });
});

describe('buildExecutionPlan', () => {
  const cand = (over: Partial<ActionCandidate> = {}): ActionCandidate => ({
    actionId: 'a-1',
    actionLabel: 'Continue',
    executionMode: 'local_only',
    allowedExecutor: 'system',
    requiresHumanConfirm: false,
    autoExecutable: true,
    ...over,
  });

  type PlanArgs = Parameters<typeof buildExecutionPlan>;
  type Plan = ReturnType<typeof buildExecutionPlan>;
  const nothing: Plan = emptyPlan();
  // A plan for the candidate of cand().
  const forCand = (over: Partial<Plan>): Plan => ({ ...nothing, executionTarget: 'system', actionId: 'a-1', actionLabel: 'Continue', ...over });
  const cases: Array<{ name: string; args: PlanArgs; want: Plan }> = [
    {
      name: 'no candidate observes with the suppression reason',
      args: ['auto_ready', null, ' nothing to do ', 'esc', ['moved'], [], null],
      want: { ...nothing, reason: 'nothing to do', guardrails: ['nothing to do', 'esc', 'moved'] },
    },
    {
      name: 'a candidate without id or label counts as none; reason falls to the escalation',
      args: ['assisted', cand({ actionId: ' ', actionLabel: null }), null, ' stuck ', [], [], null],
      want: { ...nothing, reason: 'stuck', guardrails: ['stuck'] },
    },
    {
      name: 'no candidate and only a transition',
      args: [null, undefined, null, null, [' first ', 'second'], [], null],
      want: { ...nothing, reason: 'first', guardrails: ['first', 'second'] },
    },
    {
      name: 'no candidate and nothing else has no reason',
      args: [],
      want: nothing,
    },
    {
      name: 'blocked takes the escalation',
      args: ['blocked', cand({ allowedExecutor: 'human' }), 'sup', ' failing ', [], [], null],
      want: forCand({ status: 'blocked', executionTarget: 'human', reason: 'failing', requiredApproval: true, guardrails: ['sup', 'failing'] }),
    },
    {
      name: 'blocked without escalation takes the transition text',
      args: ['blocked', cand(), null, null, ['hl'], ['hold_released'], null],
      want: forCand({ status: 'blocked', reason: 'hold released', requiredApproval: true, guardrails: ['hl'] }),
    },
    {
      name: 'blocked with nothing to say',
      args: ['blocked', cand({ allowedExecutor: 'unknown' }), null, null, [], [], null],
      want: forCand({ status: 'blocked', executionTarget: 'unknown', reason: 'workflow is blocked', requiredApproval: true }),
    },
    {
      name: 'confirm lane awaits the human',
      args: ['confirm_required', cand(), ' sign-off ', null, [], [], null],
      want: forCand({ status: 'awaiting_confirmation', executionTarget: 'human', reason: 'sign-off', requiredApproval: true, guardrails: ['sign-off'] }),
    },
    {
      name: 'a candidate asking for confirmation awaits it in any other lane',
      args: ['auto_ready', cand({ requiresHumanConfirm: true }), null, null, [], [], null],
      want: forCand({
        status: 'awaiting_confirmation',
        executionTarget: 'human',
        reason: 'human confirmation required before dispatch',
        requiredApproval: true,
        guardrails: ['human confirmation required'],
      }),
    },
    {
      name: 'auto ready and dispatchable is ready',
      args: ['auto_ready', cand({ executionMode: 'tool_call' }), null, null, [], [], null],
      want: forCand({ status: 'ready', dispatchMode: 'tool_call', reason: 'action is authorized for automatic dispatch' }),
    },
    {
      name: 'ready names the strongest transition code',
      args: ['auto_ready', cand(), null, null, ['moved up'], ['next_active_selected', 'item_summary', 'auto_execution_allowed'], null],
      want: forCand({ status: 'ready', dispatchMode: 'local_only', reason: 'auto-execution is now allowed', guardrails: ['moved up'] }),
    },
    {
      name: 'unknown codes leave the first highlight as reason',
      args: ['auto_ready', cand(), null, null, ['  ', 'moved up'], ['item_summary'], null],
      want: forCand({ status: 'ready', dispatchMode: 'local_only', reason: 'moved up', guardrails: ['moved up'] }),
    },
    {
      name: 'a mode outside the auto-dispatch modes observes',
      args: ['auto_ready', cand({ executionMode: 'open_panel' }), null, null, [], [], { autoDispatchModes: ['local_only', 'tool_call'] }],
      want: forCand({
        reason: 'execution mode open_panel is not auto-dispatchable',
        guardrails: ['execution mode open_panel is not auto-dispatchable under current policy'],
      }),
    },
    {
      name: 'an unknown mode (a synthetic candidate) is never dispatched',
      args: ['auto_ready', cand({ actionId: 'derived:r1:next', executionMode: 'unknown' }), null, null, [], [], null],
      want: forCand({
        actionId: 'derived:r1:next',
        reason: 'execution mode none is not auto-dispatchable',
        guardrails: ['execution mode none is not auto-dispatchable under current policy'],
      }),
    },
    {
      name: 'an empty list of auto-dispatch modes dispatches nothing; suppression is the reason',
      args: ['auto_ready', cand(), ' held back ', null, [], [], { autoDispatchModes: [] }],
      want: forCand({ reason: 'held back', guardrails: ['held back', 'execution mode local_only is not auto-dispatchable under current policy'] }),
    },
    {
      name: 'auto ready for a human executor is left to the operator',
      args: ['auto_ready', cand({ allowedExecutor: 'human' }), null, null, [], [], null],
      want: forCand({ dispatchMode: 'local_only', executionTarget: 'human', reason: 'action available for operator dispatch' }),
    },
    {
      name: 'auto ready but not auto-executable',
      args: ['auto_ready', cand({ autoExecutable: false }), null, null, [], ['refreshed_authorized_work'], null],
      want: forCand({ dispatchMode: 'local_only', reason: 're-presented authorized work is fresh again' }),
    },
    {
      name: 'assisted shows the mode for the operator',
      args: ['assisted', cand({ executionMode: 'provider_reply', allowedExecutor: 'human', autoExecutable: false }), null, null, [], [], null],
      want: forCand({ dispatchMode: 'provider_reply', executionTarget: 'human', reason: 'action available for operator dispatch' }),
    },
    {
      name: 'an unknown lane counts as observe',
      args: ['sideways', cand({ executionMode: 'unknown' }), ' wait ', null, [], [], null],
      want: forCand({ reason: 'wait', guardrails: ['wait'] }),
    },
  ];

  it.each(cases)('$name', ({ args, want }) => {
    expect(buildExecutionPlan(...args)).toEqual(want);
  });

  it('walks the reason codes in their fixed order', () => {
    const order = [
      ['stale_blocked_intervention', 'stale blocked intervention'],
      ['confirmation_cleared_and_auto_execution_allowed', 'confirmation cleared and auto-execution is now allowed'],
      ['confirmation_cleared', 'confirmation no longer required'],
      ['auto_execution_allowed', 'auto-execution is now allowed'],
      ['hold_released', 'hold released'],
      ['refreshed_authorized_work', 're-presented authorized work is fresh again'],
      ['escalation_threshold_reached', 'escalation threshold reached'],
      ['next_active_selected', 'next active work item selected'],
    ];
    // Each code given with all the weaker ones after it (in reverse) still wins.
    order.forEach(([code, text], i) => {
      const codes = order.slice(i).map(([c]) => c).reverse();
      expect(buildExecutionPlan('auto_ready', cand(), null, null, ['hl'], codes, null).reason, code).toBe(text);
    });
  });

  it('keeps every guardrail once, trimmed, in order', () => {
    const plan = buildExecutionPlan(
      'confirm_required',
      cand({ requiresHumanConfirm: true }),
      ' human confirmation required ',
      'needs review',
      ['needs review', '', '   ', 'moved', 'moved ', 42 as unknown as string],
      [],
      null,
    );
    expect(plan.guardrails).toEqual(['human confirmation required', 'needs review', 'moved']);
  });

  it('never adds the refusal guardrail twice', () => {
    const refusal = 'execution mode open_panel is not auto-dispatchable under current policy';
    const plan = buildExecutionPlan('auto_ready', cand({ executionMode: 'open_panel' }), null, null, [refusal], [], { autoDispatchModes: ['local_only'] });
    expect(plan.guardrails).toEqual([refusal]);
  });
});
