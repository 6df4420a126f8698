// The pages' short verdict on the user's work: the focus task, a one-line summary with the rule
// that produced it, the next step, how sure the verdict is, what blocks progress, and what the
// focus task's next step would be in execution terms. Pure, and English only.
import { dedupeTexts, normalizeTaskIdentity, trimmedText as text, type TaskRecord } from '../tasks';
import { waitFirst } from '../tasks/arbitration';
import { finiteNumber } from '../tasks/text';
import { authorizeDispatch, type DispatchAuthorization, type DispatchDecision, type DispatchState, type PrimaryStatus } from './dispatch';
import {
  assessExecutionLane,
  buildExecutionPlan,
  evaluateActionPolicy,
  type ActionCandidate,
  type ExecutionLane,
  type ExecutionPlan,
  type LanePolicy,
} from './policy';
import type { QueueTransition } from './queue';

export type SummaryCode =
  | 'transition_update'
  | 'failure_blocked'
  | 'waiting'
  | 'awaiting_confirmation'
  | 'high_risk'
  | 'focus'
  | 'idle';

export interface WorkflowJudgment {
  summary: string;
  summaryCode: SummaryCode | null;
  nextAction: string | null;
  confidence: number;
  focusTaskId: string | null;
  focusTaskRunId: string | null;
  focusSourceToolRunId: string | null;
  blockers: string[];
  reasons: string[];
  transitionHighlights: string[];
  transitionReasonCodes: string[];
  actionCandidate: ActionCandidate | null;
  executionLane: ExecutionLane;
  eligibleActionId: string | null;
  eligibleActionLabel: string | null;
  suppressionReason: string | null;
  escalationReason: string | null;
  executionPlan: ExecutionPlan;
  dispatchAuthorization: DispatchAuthorization;
  // Only on the judgment the workflow store keeps, once its automatic dispatch has run.
  dispatchDecision?: DispatchDecision;
  primaryStatus?: PrimaryStatus;
  dispatchState?: DispatchState;
}

export type JudgmentTask = Partial<TaskRecord>;

export interface JudgmentFocus {
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  recommendedAction?: unknown;
  [key: string]: unknown;
}

export interface JudgmentRisk {
  level?: unknown;
  title?: unknown;
  detail?: unknown;
  [key: string]: unknown;
}

// Transitions also come back from the persisted snapshot, so every field is read as optional.
export type JudgmentTransition = Partial<QueueTransition>;

export interface WorkflowJudgmentInput {
  tasks?: readonly JudgmentTask[] | null;
  explicitFocus?: JudgmentFocus | null;
  risks?: readonly JudgmentRisk[] | null;
  transitions?: readonly JudgmentTransition[] | null;
  explicitNextAction?: string | null;
  explicitDeveloperSummary?: string | null;
  explicitConfidence?: number | null;
}

const score = (task: JudgmentTask): number => finiteNumber(task.arbitrationScore) ?? 0;
const at = (transition: JudgmentTransition): number => finiteNumber(transition.at) ?? 0;

const HIGHLIGHTS: Readonly<Record<string, string>> = {
  hold_released: 'hold released',
  confirmation_cleared: 'confirmation no longer required',
  confirmation_cleared_and_auto_execution_allowed: 'confirmation cleared and auto-execution is now allowed',
  auto_execution_allowed: 'auto-execution is now allowed',
  blocker_cleared: 'blocker cleared',
  refreshed_authorized_work: 're-presented authorized work is fresh again',
  stale_blocked_intervention: 'stale blocked intervention',
  escalation_threshold_reached: 'escalation threshold reached',
  next_active_selected: 'next active work item selected',
};

function transitionHighlight(transition: JudgmentTransition): string | null {
  const code = text(transition.reasonCode);
  if (code === 'suppression_cleared') return text(transition.reason) ?? 'suppression cleared';
  if (code !== null && Object.prototype.hasOwnProperty.call(HIGHLIGHTS, code)) return HIGHLIGHTS[code];
  return text(transition.reason) ?? text(transition.toLane) ?? text(transition.type);
}

function blockerLabels(blockers: unknown): unknown[] {
  if (!Array.isArray(blockers)) return [];
  return blockers.map((blocker: unknown) => (typeof blocker === 'object' && blocker !== null ? (blocker as { label?: unknown }).label : null));
}

const isActive = (task: JudgmentTask) => task.status !== 'completed' && task.status !== 'idle';

function summaryOf(
  focus: JudgmentTask | null,
  highlights: readonly string[],
  stale: boolean,
  released: boolean,
  needsConfirmation: boolean,
  highRisk: JudgmentRisk | null,
): { summary: string; code: SummaryCode } {
  const name = text(focus?.name) ?? '';
  if (highlights.length > 0 && (!focus || stale || released)) {
    return { summary: `Workflow update: ${highlights[0]}`, code: 'transition_update' };
  }
  if (focus?.status === 'error') {
    const message = text(focus.errorMessage);
    return {
      summary: message ? `${name} is blocked by a failure: ${message}` : `${name} is blocked by a failure`,
      code: 'failure_blocked',
    };
  }
  if (focus?.status === 'waiting') {
    const waitingFor = text(focus.waitingFor);
    return { summary: waitingFor ? `${name} is waiting on ${waitingFor}` : `${name} is waiting`, code: 'waiting' };
  }
  if (focus && needsConfirmation) {
    return { summary: `${name} needs human confirmation before continuing`, code: 'awaiting_confirmation' };
  }
  if (highRisk) {
    return {
      summary: `Workflow attention needed: ${text(highRisk.title) ?? 'high-risk item present'}`,
      code: 'high_risk',
    };
  }
  if (focus) return { summary: `${name} is the current focus`, code: 'focus' };
  return { summary: 'Workflow is idle', code: 'idle' };
}

function nextActionOf(input: WorkflowJudgmentInput, focus: JudgmentTask | null): string | null {
  const given =
    text(input.explicitNextAction) ??
    text(input.explicitFocus?.recommendedAction) ??
    text(focus?.recommendedAction) ??
    text(focus?.nextActionHint);
  if (given !== null) return given;
  if (focus?.status === 'error') return 'Investigate the failure and retry';
  if (focus?.status === 'waiting') {
    const waitingFor = text(focus.waitingFor);
    return waitingFor ? `Resolve: ${waitingFor}` : 'Wait for required input';
  }
  return null;
}

function confidenceOf(
  explicit: unknown,
  focus: JudgmentTask | null,
  stale: boolean,
  released: boolean,
  highRisk: boolean,
): number {
  if (typeof explicit === 'number' && !Number.isNaN(explicit)) return Math.min(100, Math.max(0, explicit));
  if (stale) return 84;
  if (released) return 76;
  if (focus?.status === 'error') return 82;
  if (focus?.status === 'waiting') return 78;
  if (highRisk) return 72;
  if (focus) return 68;
  return 55;
}

export function buildWorkflowJudgment(input: WorkflowJudgmentInput = {}): WorkflowJudgment {
  const tasks = Array.isArray(input.tasks) ? input.tasks.filter(Boolean) : [];
  const risks = Array.isArray(input.risks) ? input.risks.filter(Boolean) : [];
  const transitions = Array.isArray(input.transitions) ? input.transitions.filter(Boolean) : [];

  // Array.prototype.sort is stable, so equal scores keep their list order.
  const active = tasks.filter(isActive).sort((a, b) => score(b) - score(a));
  const focus = waitFirst(active, (task) => task.status === 'waiting');

  const newest = [...transitions].sort((a, b) => at(b) - at(a)).slice(0, 3);
  const transitionHighlights = dedupeTexts(newest.map(transitionHighlight));
  const transitionReasonCodes = dedupeTexts(transitions.map((transition) => transition.reasonCode));
  const stale = transitionReasonCodes.includes('stale_blocked_intervention');
  const released = transitionReasonCodes.includes('hold_released');

  const blockers = dedupeTexts([
    ...active.flatMap((task) => blockerLabels(task.blockers)),
    ...active.map((task) => task.blocker),
    ...active.map((task) => task.waitingFor),
  ]);

  // The focus task is judged with no actions of its own, so it is never auto-executable.
  const policy = focus ? evaluateActionPolicy(focus, [], null) : null;
  let lanePolicy: (LanePolicy & { mode: string }) | undefined;
  if (policy) {
    lanePolicy = {
      mode: policy.recommendedMode,
      autoExecutable: policy.autoExecutable,
      requiresHumanConfirm: policy.requiresHumanConfirm,
      allowedExecutor: policy.allowedExecutor,
      escalationReason: policy.escalationReason,
    };
    if (policy.blockedReason !== null) lanePolicy.blockedReason = policy.blockedReason;
  }
  const lane = assessExecutionLane(focus, [], lanePolicy);

  const reasons = dedupeTexts([
    ...active.map((task) => task.interventionReason),
    ...active.map((task) => task.monitorMessage),
    ...active.map((task) => task.errorMessage),
    policy?.blockedReason,
    policy?.escalationReason,
    lane.suppressionReason,
    lane.escalationReason,
    ...risks.map((risk) => risk.detail),
    ...transitionHighlights,
  ]);

  const highRisk = risks.find((risk) => text(risk.level) === 'high') ?? null;
  const developerSummary = text(input.explicitDeveloperSummary);
  const rule = summaryOf(focus, transitionHighlights, stale, released, policy?.requiresHumanConfirm === true, highRisk);

  const focusIdentity = focus ? normalizeTaskIdentity(focus) : null;
  const explicitFocus = input.explicitFocus ?? null;

  const actionCandidate: ActionCandidate | null =
    lane.eligibleActionId !== null || lane.eligibleActionLabel !== null
      ? {
          actionId: lane.eligibleActionId,
          actionLabel: lane.eligibleActionLabel,
          executionMode: lane.eligibleActionExecutionMode,
          allowedExecutor: lane.allowedExecutor,
          requiresHumanConfirm: lane.requiresHumanConfirm,
          autoExecutable: lane.autoExecutable,
        }
      : null;

  // No execution policy: every execution mode counts as dispatchable.
  const executionPlan = buildExecutionPlan(
    lane.executionLane,
    actionCandidate,
    lane.suppressionReason,
    lane.escalationReason,
    transitionHighlights,
    transitionReasonCodes,
    null,
  );

  return {
    summary: developerSummary ?? rule.summary,
    summaryCode: developerSummary === null ? rule.code : null,
    nextAction: nextActionOf(input, focus),
    confidence: confidenceOf(input.explicitConfidence, focus, stale, released, highRisk !== null),
    focusTaskId: text(explicitFocus?.taskId) ?? focusIdentity?.taskId ?? null,
    focusTaskRunId: text(explicitFocus?.taskRunId) ?? focusIdentity?.taskRunId ?? null,
    focusSourceToolRunId: text(explicitFocus?.sourceToolRunId) ?? focusIdentity?.sourceToolRunId ?? null,
    blockers,
    reasons,
    transitionHighlights,
    transitionReasonCodes,
    actionCandidate,
    executionLane: lane.executionLane,
    eligibleActionId: lane.eligibleActionId,
    eligibleActionLabel: lane.eligibleActionLabel,
    suppressionReason: lane.suppressionReason,
    escalationReason: lane.escalationReason,
    executionPlan,
    dispatchAuthorization: authorizeDispatch(executionPlan, null, []),
  };
}
