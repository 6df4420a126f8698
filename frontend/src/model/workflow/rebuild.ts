// One rebuild of the workflow snapshot from what the monitor, task and intervention stores know:
// runs and interventions, the judgment, the execution queue against the stored one, the primary
// entry's plan, authorization and decision against the stored dispatch state, and the timeline.
import type { InterventionItem } from '../interventions/types';
import type { MonitorHealth, RiskItem } from '../monitor/types';
import type { TaskRecord } from '../tasks';
import { finiteNumber, isRecord, trimmedText as text, type Rec } from '../tasks/text';
import {
  authorizeDispatch,
  decideDispatch,
  describePrimaryStatus,
  explainPrimaryDispatch,
  keepDispatchState,
  normalizeDispatchState,
  type DispatchAuthorization,
  type DispatchDecision,
  type DispatchState,
  type PrimaryStatus,
} from './dispatch';
import { buildWorkflowJudgment, type JudgmentFocus, type WorkflowJudgment } from './judgment';
import { buildOrchestrationPolicy, type OrchestrationPolicy, type PartialOrchestrationPolicy } from './orchestration';
import { buildExecutionPlan, type ActionCandidate, type ExecutionLane, type ExecutionPlan } from './policy';
import { buildExecutionQueue, type ExecutionQueue, type QueuePolicy, type WorkflowCandidate } from './queue';
import {
  buildResumeSummary,
  deriveWorkflowState,
  runsFromTasks,
  workflowInterventionsFromItems,
  type WorkflowIntervention,
  type WorkflowResume,
  type WorkflowRun,
} from './runs';
import { buildTimelineEvents, changedEvents, mergeTimeline, TIMELINE_LIMIT, type TimelineEvent } from './timeline';
import type { WorkflowActionCandidate, WorkflowFocusRef, WorkflowRecord } from './record';

export type { WorkflowActionCandidate, WorkflowFocusRef, WorkflowRecord };

export const DEFAULT_WORKFLOW_ID = 'wobbin-primary';
export const DEFAULT_WORKFLOW_TITLE = 'Wobbin Primary Workflow';

export interface WorkflowSnapshot {
  workflow: WorkflowRecord;
  runs: WorkflowRun[];
  interventions: WorkflowIntervention[];
  events: TimelineEvent[];
}

export interface WorkflowFocusInput {
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  title?: unknown;
  recommendedAction?: unknown;
  [key: string]: unknown;
}

export interface WorkflowRebuildInput {
  workflowId?: string | null;
  workflowTitle?: string | null;
  workflowState?: string | null;
  workflowMessage?: string | null;
  developerSummary?: string | null;
  focusTask?: WorkflowFocusInput | null;
  nextAction?: string | null;
  riskItems?: readonly Partial<RiskItem>[] | null;
  workflowConfidence?: number | null;
  monitorHealth?: Partial<MonitorHealth> | null;
  tasks?: readonly Partial<TaskRecord>[] | null;
  interventions?: readonly Partial<InterventionItem>[] | null;
  pendingDecisionCount?: number | null;
  orchestrationPolicy?: PartialOrchestrationPolicy | null;
  executionQueuePolicy?: Partial<QueuePolicy> | null;
}

const HEALTH_COUNTS = [
  'expectedSources',
  'loadedSources',
  'skippedSources',
  'respondingSources',
  'degradedSources',
  'unavailableSources',
  'expectedAdapters',
  'respondingAdapters',
  'successfulAdapters',
] as const;

function healthCopy(given: unknown): MonitorHealth {
  const h: Rec = isRecord(given) ? given : {};
  const health: Rec = { ...h, level: typeof h.level === 'string' ? h.level : 'ok', message: typeof h.message === 'string' ? h.message : '' };
  for (const count of HEALTH_COUNTS) health[count] = finiteNumber(h[count]) ?? 0;
  health.sourceStates = Array.isArray(h.sourceStates) ? h.sourceStates.filter(isRecord).map((state) => ({ ...state })) : [];
  health.disabledSources = Array.isArray(h.disabledSources) ? [...h.disabledSources] : [];
  return health as unknown as MonitorHealth;
}

// The primary entry's action: the entry's own, else its intervention's, else the judgment's.
function primaryActionCandidate(
  queue: ExecutionQueue,
  interventions: readonly WorkflowIntervention[],
  judgment: WorkflowJudgment,
): WorkflowActionCandidate | null {
  const primary = queue.primary;
  if (!primary || (primary.actionId === null && primary.actionLabel === null)) return judgment.actionCandidate;
  const intervention =
    primary.interventionId === null ? null : (interventions.find((item) => item.id === primary.interventionId) ?? null);
  const fallback = judgment.actionCandidate;
  return {
    actionId: primary.actionId ?? intervention?.eligibleActionId ?? intervention?.recommendedActionId ?? fallback?.actionId ?? null,
    actionLabel:
      primary.actionLabel ?? intervention?.eligibleActionLabel ?? intervention?.recommendedActionLabel ?? fallback?.actionLabel ?? null,
    requestVersion: primary.requestVersion ?? null,
    executionMode: (intervention?.eligibleActionExecutionMode ?? fallback?.executionMode ?? 'unknown') as ActionCandidate['executionMode'],
    allowedExecutor: intervention?.allowedExecutor ?? fallback?.allowedExecutor ?? 'unknown',
    requiresHumanConfirm: intervention?.requiresHumanConfirm ?? fallback?.requiresHumanConfirm ?? false,
    autoExecutable: intervention?.autoExecutable ?? fallback?.autoExecutable ?? false,
  };
}

export function rebuildWorkflowSnapshot(
  input: WorkflowRebuildInput,
  stored: WorkflowSnapshot | null | undefined,
  now: number,
): WorkflowSnapshot {
  const id = text(input.workflowId) ?? DEFAULT_WORKFLOW_ID;
  const tasks = Array.isArray(input.tasks) ? input.tasks : [];
  const riskItems = Array.isArray(input.riskItems) ? input.riskItems.filter(isRecord) : [];
  const focus = isRecord(input.focusTask) ? input.focusTask : null;
  const runs = runsFromTasks(id, tasks, now);
  const interventions = workflowInterventionsFromItems(id, input.interventions);
  const firstRun = runs[0] ?? null;

  const judge = (transitions: ExecutionQueue['transitions'] | null) =>
    buildWorkflowJudgment({
      tasks,
      explicitFocus: focus as JudgmentFocus | null,
      risks: riskItems,
      transitions,
      explicitNextAction: input.nextAction ?? null,
      explicitDeveloperSummary: input.developerSummary ?? null,
      explicitConfidence: input.workflowConfidence ?? null,
    });
  const first = judge(null);
  const policy = buildOrchestrationPolicy(input.executionQueuePolicy, input.orchestrationPolicy);

  const focusTaskId = text(focus?.taskId) ?? first.focusTaskId ?? firstRun?.taskId ?? null;
  const focusRunId = text(focus?.taskRunId) ?? first.focusTaskRunId ?? firstRun?.id ?? null;
  const focusSourceToolRunId = text(focus?.sourceToolRunId) ?? first.focusSourceToolRunId ?? firstRun?.sourceToolRunId ?? null;
  const candidate: Partial<WorkflowCandidate> = {
    lane: first.executionLane,
    actionId: first.eligibleActionId,
    actionLabel: first.eligibleActionLabel,
    suppressionReason: first.suppressionReason,
    escalationReason: first.escalationReason,
    taskId: focusTaskId,
    taskRunId: focusRunId,
    sourceToolRunId: focusSourceToolRunId,
    title: text(focus?.title) ?? firstRun?.title ?? first.summary,
    summary: first.summary,
    updatedAt: now,
  };

  const storedWorkflow: Partial<WorkflowRecord> = isRecord(stored?.workflow) ? stored.workflow : {};
  const previousQueue = isRecord(storedWorkflow.executionQueue) ? storedWorkflow.executionQueue : null;
  const queue = buildExecutionQueue({
    interventions,
    workflowCandidate: candidate,
    previousQueue,
    orchestrationPolicy: policy as unknown as Rec,
    policy: policy.queue,
    now,
  });
  const judgment = judge(queue.transitions);

  const actionCandidate = primaryActionCandidate(queue, interventions, judgment);
  const primary = queue.primary;
  const executionLane = primary?.lane ?? judgment.executionLane;
  const eligibleActionId = primary?.actionId ?? actionCandidate?.actionId ?? judgment.eligibleActionId;
  const eligibleActionLabel = primary?.actionLabel ?? actionCandidate?.actionLabel ?? judgment.eligibleActionLabel;
  const executionPlan = buildExecutionPlan(
    executionLane,
    actionCandidate,
    judgment.suppressionReason,
    judgment.escalationReason,
    judgment.transitionHighlights,
    judgment.transitionReasonCodes,
    policy.execution,
  );
  const dispatchAuthorization = authorizeDispatch(executionPlan, primary, interventions);
  const storedState = normalizeDispatchState(storedWorkflow.dispatchState);
  const dispatchDecision = decideDispatch(dispatchAuthorization, storedState, policy.dispatchRetry, now);
  const primaryStatus = describePrimaryStatus(primary, dispatchDecision, executionPlan, dispatchAuthorization);
  const primaryDispatchExplanation = explainPrimaryDispatch(dispatchDecision, primaryStatus);
  const summary = text(judgment.summary);
  const pendingDecisionCount = finiteNumber(input.pendingDecisionCount) ?? 0;

  const workflow: WorkflowRecord = {
    id,
    title: text(input.workflowTitle) ?? DEFAULT_WORKFLOW_TITLE,
    state: deriveWorkflowState(input.workflowState, interventions, runs, riskItems, pendingDecisionCount),
    message: text(input.workflowMessage) ?? summary ?? '',
    developerSummary: summary,
    judgment,
    focusTaskId,
    focusRunId,
    focusRef: focus || firstRun ? { taskId: focusTaskId, taskRunId: focusRunId, sourceToolRunId: focusSourceToolRunId } : null,
    focusTitle: text(focus?.title) ?? firstRun?.title ?? null,
    nextAction: text(input.nextAction) ?? text(focus?.recommendedAction) ?? judgment.nextAction ?? firstRun?.recommendedAction ?? null,
    confidence: finiteNumber(input.workflowConfidence) ?? judgment.confidence,
    actionCandidate,
    executionPlan,
    dispatchAuthorization,
    dispatchDecision,
    primaryStatus,
    primaryDispatchExplanation,
    dispatchState: keepDispatchState(storedState, dispatchAuthorization.request),
    executionLane,
    eligibleActionId,
    eligibleActionLabel,
    suppressionReason: judgment.suppressionReason,
    escalationReason: judgment.escalationReason,
    executionQueue: queue,
    executionQueuePolicy: policy.queue,
    orchestrationPolicy: policy,
    riskItems: riskItems.map((risk) => ({ ...risk })) as RiskItem[],
    pendingDecisionCount,
    updatedAt: now,
    monitorHealth: healthCopy(input.monitorHealth),
  };

  const storedEvents = Array.isArray(stored?.events) ? stored.events.filter(isRecord) : [];
  const fresh = buildTimelineEvents(id, workflow, runs, interventions, now);
  const events = mergeTimeline(storedEvents, changedEvents(storedEvents, fresh), TIMELINE_LIMIT);
  return { workflow, runs, interventions, events };
}

export function rebuildWithResume(
  input: WorkflowRebuildInput,
  stored: WorkflowSnapshot | null | undefined,
  now: number,
): { snapshot: WorkflowSnapshot; resume: WorkflowResume } {
  const snapshot = rebuildWorkflowSnapshot(input, stored, now);
  return { snapshot, resume: buildResumeSummary(snapshot) };
}
