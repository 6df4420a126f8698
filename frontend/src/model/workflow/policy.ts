// How far the pages may act on a task by themselves: the action policy (who must confirm, who may
// run), the execution lane with the action eligible to run next, and the execution plan that says
// whether and how that action may be dispatched. Pure: no clock, no store, no language.

import { EXECUTION_MODES, isExecutionMode, type ExecutionMode } from '../execution/modes';
import type { InterventionAction, PolicyMode } from '../interventions/types';
import { dedupeTexts, trimmedText } from '../tasks/text';


export { trimmedText };
export type ExecutionLane = 'auto_ready' | 'assisted' | 'confirm_required' | 'blocked' | 'observe';
export type Executor = 'system' | 'human';
export type PlanStatus = 'ready' | 'awaiting_confirmation' | 'blocked' | 'observe';

// Higher is stricter.
export const POLICY_MODE_RANK: Readonly<Record<PolicyMode, number>> = {
  observe: 0,
  suggest: 1,
  authorized: 2,
  strong_confirm: 3,
};

export const EXECUTION_LANES: readonly ExecutionLane[] = ['auto_ready', 'assisted', 'confirm_required', 'blocked', 'observe'];

export interface ActionPolicy {
  autoExecutable: boolean;
  requiresHumanConfirm: boolean;
  blockedReason: string | null;
  escalationReason: string | null;
  allowedExecutor: Executor;
  recommendedMode: PolicyMode;
}

export interface LaneAssessment {
  executionLane: ExecutionLane;
  eligibleActionId: string | null;
  eligibleActionLabel: string | null;
  eligibleActionExecutionMode: ExecutionMode | 'unknown';
  allowedExecutor: Executor | 'unknown';
  autoExecutable: boolean;
  requiresHumanConfirm: boolean;
  suppressionReason: string | null;
  escalationReason: string | null;
}

export interface ActionCandidate {
  actionId: string | null;
  actionLabel: string | null;
  executionMode: ExecutionMode | 'unknown';
  allowedExecutor: Executor | 'unknown';
  requiresHumanConfirm: boolean;
  autoExecutable: boolean;
}

export interface ExecutionPlan {
  status: PlanStatus;
  dispatchMode: ExecutionMode | 'none';
  executionTarget: Executor | 'unknown';
  actionId: string | null;
  actionLabel: string | null;
  reason: string | null;
  requiredApproval: boolean;
  guardrails: string[];
}

// The `execution` part of the orchestration policy.
export interface ExecutionPolicy {
  autoDispatchModes?: unknown;
}

// The task fields the policy reads: a task record, or the enriched task during derivation.
export interface PolicyTask {
  status?: unknown;
  riskLevel?: unknown;
  waitingFor?: unknown;
  errorMessage?: unknown;
  interventionReason?: unknown;
}

export interface LaneTask extends PolicyTask {
  recommendedAction?: unknown;
  nextActionHint?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  taskId?: unknown;
  name?: unknown;
}

// The intervention action fields read here.
export type PolicyAction = Partial<Pick<InterventionAction, 'id' | 'label' | 'kind' | 'style' | 'executionMode'>>;

// An intervention item's policy, or any record with these fields.
export interface LanePolicy {
  blockedReason?: unknown;
  escalationReason?: unknown;
  requiresHumanConfirm?: unknown;
  autoExecutable?: unknown;
  allowedExecutor?: unknown;
}

// Reason codes of queue transitions that a plan turns into its reason; the first listed that is
// present wins.
export const TRANSITION_REASON_TEXTS: ReadonlyArray<readonly [string, string]> = [
  ['stale_blocked_intervention', 'stale blocked intervention'],
  ['confirmation_cleared_and_auto_execution_allowed', 'confirmation cleared and auto-execution is now allowed'],
  ['confirmation_cleared', 'confirmation no longer required'],
  ['auto_execution_allowed', 'auto-execution is now allowed'],
  ['hold_released', 'hold released'],
  ['refreshed_authorized_work', 're-presented authorized work is fresh again'],
  ['escalation_threshold_reached', 'escalation threshold reached'],
  ['next_active_selected', 'next active work item selected'],
];

function isPolicyMode(value: unknown): value is PolicyMode {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(POLICY_MODE_RANK, value);
}


function executorOf(value: unknown): Executor | null {
  return value === 'system' || value === 'human' ? value : null;
}

const ADVANCING_KINDS = ['continue', 'retry'];
const CANDIDATE_KINDS = ['continue', 'retry', 'approve'];

export function evaluateActionPolicy(
  task: PolicyTask,
  actions: readonly PolicyAction[] = [],
  preferredMode?: string | null,
): ActionPolicy {
  task = task ?? {};
  const list = Array.isArray(actions) ? actions : [];
  const escalate = task.riskLevel === 'high' || task.status === 'error';
  const waitingFor = trimmedText(task.waitingFor);
  const waiting = waitingFor !== null;
  const replying = list.some((a) => a?.executionMode === 'provider_reply');
  const toolCall = list.some((a) => a?.executionMode === 'tool_call');
  const dangerous = list.some((a) => a?.style === 'danger' || a?.kind === 'stop');
  const advancing = list.some((a) => ADVANCING_KINDS.includes(a?.kind as string));
  // A waiting task is asking a human for something even when it does not say what; without this
  // its approve action could be chosen for automatic dispatch next to a "continue" suggestion.
  const awaitingHuman = task.status === 'waiting';

  const requiresHumanConfirm = waiting || escalate || dangerous || replying || awaitingHuman;
  const autoExecutable = !requiresHumanConfirm && advancing && !toolCall;

  let computed: PolicyMode;
  if (requiresHumanConfirm) computed = waiting || replying ? 'strong_confirm' : 'authorized';
  else computed = autoExecutable ? 'authorized' : 'suggest';

  let blockedReason: string | null = null;
  if (waiting) blockedReason = waitingFor;
  else if (dangerous) blockedReason = 'dangerous action requires explicit approval';

  let escalationReason: string | null = null;
  if (task.status === 'error') escalationReason = trimmedText(task.errorMessage) ?? 'error state requires operator review';
  else if (task.riskLevel === 'high')
    escalationReason = trimmedText(task.interventionReason) ?? 'high-risk action should be reviewed before execution';

  const recommendedMode =
    isPolicyMode(preferredMode) && POLICY_MODE_RANK[preferredMode] >= POLICY_MODE_RANK[computed] ? preferredMode : computed;

  return {
    autoExecutable,
    requiresHumanConfirm,
    blockedReason,
    escalationReason,
    allowedExecutor: autoExecutable ? 'system' : 'human',
    recommendedMode,
  };
}

interface LaneCandidate {
  id: string | null;
  label: string | null;
  executionMode: ExecutionMode | 'unknown';
}

function laneCandidate(task: LaneTask, actions: readonly PolicyAction[]): LaneCandidate | null {
  const action = actions.find((a) => CANDIDATE_KINDS.includes(a?.kind as string));
  if (action) {
    return {
      id: trimmedText(action.id),
      label: trimmedText(action.label),
      executionMode: isExecutionMode(action.executionMode) ? action.executionMode : 'unknown',
    };
  }
  const label = trimmedText(task.recommendedAction) ?? trimmedText(task.nextActionHint);
  if (label === null) return null;
  // The reference goes into the id as the task carries it.
  const ref = [task.taskRunId, task.sourceToolRunId, task.taskId, task.name].find((v) => trimmedText(v) !== null) ?? '';
  return { id: `derived:${ref}:next`, label, executionMode: 'unknown' };
}

export function assessExecutionLane(
  task: LaneTask | null | undefined,
  actions: readonly PolicyAction[] = [],
  policy?: LanePolicy | null,
): LaneAssessment {
  if (!task) {
    return {
      executionLane: 'observe',
      eligibleActionId: null,
      eligibleActionLabel: null,
      eligibleActionExecutionMode: 'unknown',
      allowedExecutor: 'unknown',
      autoExecutable: false,
      requiresHumanConfirm: false,
      suppressionReason: null,
      escalationReason: null,
    };
  }
  const list = Array.isArray(actions) ? actions : [];
  const policyAuto = policy?.autoExecutable === true;
  const policyConfirm = policy?.requiresHumanConfirm === true;
  const candidate = laneCandidate(task, list);
  const waitingStatus = task.status === 'waiting';

  let suppression = trimmedText(policy?.blockedReason);
  if (suppression === null && waitingStatus) suppression = trimmedText(task.waitingFor);
  if (suppression === null && !candidate) suppression = 'no executable next action is available';

  let escalation = trimmedText(policy?.escalationReason);
  if (escalation === null) {
    if (task.status === 'error') escalation = trimmedText(task.errorMessage) ?? 'task failure requires escalation';
    else if (task.riskLevel === 'high') escalation = trimmedText(task.interventionReason) ?? 'high-risk work requires escalation';
  }

  let lane: ExecutionLane;
  if (suppression !== null && (policyConfirm || waitingStatus)) lane = 'confirm_required';
  else if (escalation !== null) lane = 'blocked';
  else if (policyAuto && candidate) lane = 'auto_ready';
  else if (candidate) lane = 'assisted';
  else lane = 'observe';

  const eligible = lane === 'auto_ready' || lane === 'assisted' ? candidate : null;
  return {
    executionLane: lane,
    eligibleActionId: eligible?.id ?? null,
    eligibleActionLabel: eligible?.label ?? null,
    eligibleActionExecutionMode: eligible?.executionMode ?? 'unknown',
    allowedExecutor: executorOf(policy?.allowedExecutor) ?? (policyAuto ? 'system' : 'human'),
    autoExecutable: policyAuto && candidate !== null && lane === 'auto_ready',
    requiresHumanConfirm: policyConfirm || lane === 'confirm_required',
    suppressionReason: lane === 'auto_ready' ? null : suppression,
    escalationReason: lane === 'blocked' ? escalation : null,
  };
}

/** The text of the strongest known reason code among `codes`, or null. */
export function transitionReasonText(codes: readonly unknown[] | null | undefined): string | null {
  if (!Array.isArray(codes) || codes.length === 0) return null;
  for (const [code, text] of TRANSITION_REASON_TEXTS) if (codes.includes(code)) return text;
  return null;
}

function candidateExecutor(candidate: Partial<ActionCandidate>): Executor | 'unknown' {
  return executorOf(candidate.allowedExecutor) ?? 'unknown';
}

function candidateMode(candidate: Partial<ActionCandidate>): ExecutionMode | 'none' {
  return isExecutionMode(candidate.executionMode) ? candidate.executionMode : 'none';
}

export function buildExecutionPlan(
  lane?: string | null,
  candidate?: Partial<ActionCandidate> | null,
  suppressionReason?: string | null,
  escalationReason?: string | null,
  transitionHighlights?: readonly unknown[] | null,
  transitionReasonCodes?: readonly unknown[] | null,
  executionPolicy?: ExecutionPolicy | null,
): ExecutionPlan {
  const currentLane: ExecutionLane = (EXECUTION_LANES as readonly unknown[]).includes(lane) ? (lane as ExecutionLane) : 'observe';
  const highlights = Array.isArray(transitionHighlights) ? transitionHighlights : [];
  const transitionText = transitionReasonText(transitionReasonCodes) ?? dedupeTexts(highlights)[0] ?? null;
  const modes = executionPolicy?.autoDispatchModes;
  const dispatchable: readonly unknown[] = Array.isArray(modes) ? modes : EXECUTION_MODES;
  const suppression = trimmedText(suppressionReason);
  const escalation = trimmedText(escalationReason);

  const guardrails = dedupeTexts([
    candidate?.requiresHumanConfirm === true ? 'human confirmation required' : null,
    suppression,
    escalation,
    ...highlights,
  ]);

  const actionId = trimmedText(candidate?.actionId);
  const actionLabel = trimmedText(candidate?.actionLabel);
  const plan = (fields: Omit<ExecutionPlan, 'actionId' | 'actionLabel' | 'guardrails'>): ExecutionPlan => ({
    ...fields,
    actionId,
    actionLabel,
    guardrails,
  });

  if (!candidate || (actionId === null && actionLabel === null)) {
    return {
      status: 'observe',
      dispatchMode: 'none',
      executionTarget: 'unknown',
      actionId: null,
      actionLabel: null,
      reason: suppression ?? escalation ?? transitionText,
      requiredApproval: false,
      guardrails,
    };
  }

  if (currentLane === 'blocked') {
    return plan({
      status: 'blocked',
      dispatchMode: 'none',
      executionTarget: candidateExecutor(candidate),
      reason: escalation ?? transitionText ?? 'workflow is blocked',
      requiredApproval: true,
    });
  }

  if (currentLane === 'confirm_required' || candidate.requiresHumanConfirm === true) {
    return plan({
      status: 'awaiting_confirmation',
      dispatchMode: 'none',
      executionTarget: 'human',
      reason: suppression ?? 'human confirmation required before dispatch',
      requiredApproval: true,
    });
  }

  if (currentLane === 'auto_ready' && candidate.autoExecutable === true && candidate.allowedExecutor === 'system') {
    const mode = candidateMode(candidate);
    if (mode !== 'none' && dispatchable.includes(mode)) {
      return plan({
        status: 'ready',
        dispatchMode: mode,
        executionTarget: 'system',
        reason: transitionText ?? 'action is authorized for automatic dispatch',
        requiredApproval: false,
      });
    }
    const refused = `execution mode ${mode} is not auto-dispatchable under current policy`;
    if (!guardrails.includes(refused)) guardrails.push(refused);
    return plan({
      status: 'observe',
      dispatchMode: 'none',
      executionTarget: 'system',
      reason: suppression ?? `execution mode ${mode} is not auto-dispatchable`,
      requiredApproval: false,
    });
  }

  return plan({
    status: 'observe',
    dispatchMode: candidateMode(candidate),
    executionTarget: candidateExecutor(candidate),
    reason: suppression ?? transitionText ?? 'action available for operator dispatch',
    // A candidate that asks for confirmation is awaiting it above.
    requiredApproval: false,
  });
}
