// The workflow's own compact records: one run per task run, one workflow intervention per
// intervention item, the workflow state derived from them, and the resume record that says where
// the workflow stands. Pure; the only time used is the rebuild time given.
import type { InterventionItem } from '../interventions/types';
import { normalizeTaskIdentity, type TaskRecord } from '../tasks';
import { finiteNumber, isRecord, trimmedText, type Rec } from '../tasks/text';
import type { DispatchState } from './dispatch';
import { firstPresentText, nonBlankText, type RequestFreshness } from './freshness';
import { buildOrchestrationPolicy, type OrchestrationPolicy } from './orchestration';
import type { ActionCandidate, ExecutionPlan } from './policy';
import type { ExecutionQueue, QueuePolicy } from './queue';

export type SourceKind = 'openclaw' | 'autoclaw' | 'github' | 'git' | 'monitor' | 'manual' | 'local' | 'system' | 'unknown';
export type RunStatus = 'failed' | 'completed' | 'waiting' | 'blocked' | 'running' | 'queued';
export type RunExecutionMode = 'manual' | 'assisted' | 'automatic';
export type WorkflowInterventionStatus = 'resolved' | 'held' | 'dismissed' | 'failed' | 'presented' | 'pending';

export interface WorkflowRun {
  id: string;
  workflowId: string;
  taskId: string;
  taskRunId: string;
  sourceToolRunId: string | null;
  sourceKind: SourceKind;
  sourceLabel: string;
  status: RunStatus;
  title: string;
  summary: string;
  recommendedAction: string | null;
  waitingFor: string | null;
  riskLevel: string | null;
  blocker: string | null;
  startedAt: number | null;
  updatedAt: number;
  completedAt: number | null;
  executionMode: RunExecutionMode;
  resumeHint: string;
  lifecycleDetail: string;
  requiresUserDecision: boolean;
}

export interface WorkflowIntervention {
  id: string;
  workflowId: string;
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  sourceKind: SourceKind;
  kind: string;
  priority: string;
  title: string;
  summary: string;
  status: WorkflowInterventionStatus;
  detail: string | null;
  waitingFor: string | null;
  recommendedActionId: string | null;
  lastDecision: string | null;
  riskLevel: string | null;
  recommendedActionLabel: string | null;
  eligibleActionExecutionMode: string;
  allowedExecutor: 'system' | 'human' | 'unknown';
  autoExecutable: boolean;
  requiresHumanConfirm: boolean;
  blockedReason: string | null;
  suppressionReason: string | null;
  eligibleActionId: string | null;
  eligibleActionLabel: string | null;
  escalationReason: string | null;
  createdAt: number;
  updatedAt: number;
  resolvedAt: number | null;
  lastActionStatus: string | null;
  lastActionId: string | null;
  lastActionLabel: string | null;
  lastActionAt: number | null;
  actionResultSummary: string | null;
}

export interface WorkflowResume {
  workflowId: string | null;
  workflowState: string | null;
  focusTaskId: string | null;
  focusRunId: string | null;
  focusRef: unknown;
  nextAction: string | null;
  actionCandidate: ActionCandidate | null;
  executionPlan: ExecutionPlan | null;
  dispatchAuthorization: unknown;
  dispatchDecision: unknown;
  primaryStatus: unknown;
  dispatchState: DispatchState | null;
  dispatchRequestFreshness: RequestFreshness | null;
  primaryDispatchExplanation: string | null;
  primaryRequestFamilyKey: string | null;
  primaryRequestVersion: string | null;
  nextPrimaryRequestFamilyKey: string | null;
  nextPrimaryRequestVersion: string | null;
  executionLane: string | null;
  eligibleActionId: string | null;
  eligibleActionLabel: string | null;
  suppressionReason: string | null;
  escalationReason: string | null;
  executionQueue: ExecutionQueue | null;
  executionQueuePolicy: QueuePolicy | null;
  orchestrationPolicy: OrchestrationPolicy;
  pendingInterventionIds: string[];
  blockedRunIds: string[];
  waitingRunIds: string[];
  lastEventId: string | null;
  lastEventAt: number | null;
  resumable: boolean;
  updatedAt: number | null;
}

// The task fields read here; tasks also come back from the persisted record.
export type RunTask = Partial<TaskRecord>;
export type ItemInput = Partial<InterventionItem>;

function presentTime(...values: unknown[]): number | null {
  for (const value of values) {
    const t = finiteNumber(value);
    if (t !== null) return t;
  }
  return null;
}

const recordOf = (value: unknown): Rec => (isRecord(value) ? value : {});
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function blockerLabels(task: RunTask): string[] {
  return listOf(task.blockers)
    .map((blocker) => recordOf(blocker).label)
    .filter((label): label is string => typeof label === 'string');
}

// The first blocker's label; a later blocker's label does not stand in for a first without one.
const firstBlockerLabel = (task: RunTask): unknown => recordOf(listOf(task.blockers)[0]).label;

const hasBlockers = (task: RunTask): boolean => listOf(task.blockers).length > 0 || listOf(task.blockedBy).length > 0;

export function slugOf(name: unknown): string {
  if (typeof name !== 'string') return '';
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

export function sourceKindOf(value: unknown): SourceKind {
  const t = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (t === '') return 'unknown';
  if (t.includes('openclaw')) return 'openclaw';
  if (t.includes('autoclaw')) return 'autoclaw';
  if (t.includes('github') || t === 'gh') return 'github';
  if (t.includes('git')) return 'git';
  if (t.includes('monitor')) return 'monitor';
  if (t.includes('manual') || t.includes('user')) return 'manual';
  if (t.includes('local')) return 'local';
  if (t.includes('system')) return 'system';
  return 'unknown';
}

const DECISION_WORDS = ['user', 'you', 'approve', 'approval', 'confirm', 'decision', 'reply', 'input', 'review', 'choose', 'select'];

export function needsUserDecision(value: unknown): boolean {
  const t = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return t !== '' && DECISION_WORDS.some((word) => t.includes(word));
}

const taskSourceKind = (task: RunTask): SourceKind => sourceKindOf(firstPresentText(recordOf(task.source).type, task.tool));

export function runStatusOf(task: RunTask): RunStatus {
  if (task.status === 'error') return 'failed';
  if (task.status === 'completed') return 'completed';
  if (task.status === 'waiting') return trimmedText(task.waitingFor) !== null ? 'waiting' : 'blocked';
  if (hasBlockers(task)) return 'blocked';
  if (task.status === 'running' || task.status === 'generating' || task.status === 'thinking') return 'running';
  return 'queued';
}

export function runExecutionMode(task: RunTask): RunExecutionMode {
  if (
    [task.waitingFor, task.recommendedAction, task.interventionReason].some(needsUserDecision) ||
    taskSourceKind(task) === 'manual'
  )
    return 'manual';
  if (task.status === 'error' || task.status === 'waiting' || hasBlockers(task)) return 'assisted';
  const sessions = finiteNumber(task.activeSessions) ?? 0;
  if (sessions > 0 || task.status === 'running' || task.status === 'thinking' || task.status === 'generating') return 'automatic';
  return 'assisted';
}

export function runResumeHint(task: RunTask, status: RunStatus): string {
  switch (status) {
    case 'failed':
      return firstPresentText(task.recommendedAction, task.interventionReason, task.errorMessage) ?? 'Investigate failure and retry';
    case 'blocked':
      return firstPresentText(firstBlockerLabel(task), task.blocker, task.recommendedAction) ?? 'Remove blocker before continuing';
    case 'waiting':
      return firstPresentText(task.waitingFor, task.recommendedAction) ?? 'Wait for the required response before continuing';
    case 'completed':
      return 'No resume action needed';
    default:
      return firstPresentText(task.recommendedAction, task.nextActionHint, task.description) ?? 'Continue the next workflow step';
  }
}


export function runLifecycleDetail(task: RunTask, status: RunStatus): string {
  switch (status) {
    case 'failed':
      return firstPresentText(task.errorMessage, task.interventionReason, task.description) ?? 'Run failed';
    case 'blocked':
      return (
        nonBlankText(blockerLabels(task).join(', ')) ?? nonBlankText(task.blocker) ?? nonBlankText(task.description) ?? 'Blocked by dependency'
      );
    case 'waiting':
      return firstPresentText(task.waitingFor, recordOf(task.waiting).reason, task.description) ?? 'Waiting on external input';
    case 'completed':
      return firstPresentText(task.description) ?? 'Completed';
    case 'running':
      return firstPresentText(task.description, task.monitorMessage) ?? 'In progress';
    default:
      return firstPresentText(task.description) ?? 'Queued for execution';
  }
}

export function runIdOf(task: RunTask): string {
  const runId = trimmedText(task.taskRunId);
  if (runId !== null) return runId;
  const ref = (firstPresentText(task.taskId, task.sourceRef) ?? slugOf(task.name)).trim();
  return ref === '' ? 'run' : `run:${ref}`;
}

export function runFromTask(workflowId: string, task: RunTask, now: number): WorkflowRun {
  const id = runIdOf(task);
  const status = runStatusOf(task);
  const timing = recordOf(task.timing);
  return {
    id,
    workflowId,
    taskId: firstPresentText(task.taskId) ?? id,
    taskRunId: id,
    sourceToolRunId: normalizeTaskIdentity(task).sourceToolRunId,
    sourceKind: taskSourceKind(task),
    sourceLabel: firstPresentText(recordOf(task.source).label, task.name) ?? '',
    status,
    title: firstPresentText(task.name) ?? '',
    summary: firstPresentText(task.description, task.interventionReason, task.monitorMessage, task.status) ?? '',
    recommendedAction: firstPresentText(task.recommendedAction, task.nextActionHint),
    waitingFor: firstPresentText(task.waitingFor),
    riskLevel: firstPresentText(task.riskLevel),
    blocker: firstPresentText(firstBlockerLabel(task), task.blocker),
    startedAt: presentTime(timing.startedAt, timing.createdAt),
    updatedAt: presentTime(timing.updatedAt, task.lastMeaningfulEventAt) ?? now,
    completedAt: presentTime(timing.completedAt),
    executionMode: runExecutionMode(task),
    resumeHint: runResumeHint(task, status),
    lifecycleDetail: runLifecycleDetail(task, status),
    requiresUserDecision: [task.waitingFor, task.recommendedAction, task.interventionReason, recordOf(task.waiting).reason].some(
      needsUserDecision,
    ),
  };
}

export function runsFromTasks(workflowId: string, tasks: readonly RunTask[] | null | undefined, now: number): WorkflowRun[] {
  const runs: WorkflowRun[] = [];
  const seen = new Set<string>();
  for (const task of Array.isArray(tasks) ? tasks : []) {
    if (!isRecord(task)) continue;
    const run = runFromTask(workflowId, task, now);
    if (seen.has(run.id)) continue;
    seen.add(run.id);
    runs.push(run);
  }
  return runs;
}

export function workflowInterventionStatus(status: unknown): WorkflowInterventionStatus {
  switch (status) {
    case 'approved':
    case 'continued':
    case 'executed':
      return 'resolved';
    case 'held':
      return 'held';
    case 'dismissed':
    case 'expired':
      return 'dismissed';
    case 'failed':
      return 'failed';
    case 'presented':
      return 'presented';
    default:
      return 'pending';
  }
}

interface ActionView {
  id: unknown;
  label: unknown;
  executionMode: unknown;
  execution: Rec;
}

function actionsOf(item: ItemInput): ActionView[] {
  return listOf(item.actions).filter(isRecord).map((action) => ({
    id: action.id,
    label: action.label,
    executionMode: action.executionMode,
    execution: recordOf(action.execution),
  }));
}

export function workflowInterventionFromItem(workflowId: string, item: ItemInput): WorkflowIntervention {
  const policy = recordOf(item.policy);
  const actions = actionsOf(item);
  const byId = (id: unknown) => (typeof id === 'string' ? actions.find((action) => action.id === id) : undefined);
  const recommended = byId(item.recommendedActionId) ?? actions[0];
  const eligible = byId(firstPresentText(policy.eligibleActionId, item.recommendedActionId)) ?? actions[0];
  const identity = normalizeTaskIdentity(item);
  const runId = trimmedText(item.taskRunId);
  const last = actions.find(
    (action) => finiteNumber(action.execution.lastRequestedAt) !== null || finiteNumber(action.execution.lastSettledAt) !== null,
  );
  const lastActionAt = actions.reduce(
    (latest, action) =>
      Math.max(latest, presentTime(action.execution.lastSettledAt, action.execution.lastRequestedAt) ?? 0),
    0,
  );
  const executor = policy.allowedExecutor;
  return {
    id: firstPresentText(item.id) ?? '',
    workflowId,
    taskId: firstPresentText(item.taskId),
    taskRunId: runId ?? (identity.sourceToolRunId !== null ? `run:${identity.sourceToolRunId}` : null),
    sourceToolRunId: identity.sourceToolRunId,
    sourceKind: sourceKindOf(item.sourceType),
    kind: firstPresentText(item.kind) ?? '',
    priority: firstPresentText(item.priority) ?? '',
    title: firstPresentText(item.title) ?? '',
    summary: firstPresentText(item.summary) ?? '',
    status: workflowInterventionStatus(item.status),
    detail: firstPresentText(item.detail),
    waitingFor: firstPresentText(item.waitingFor),
    recommendedActionId: firstPresentText(item.recommendedActionId),
    lastDecision: firstPresentText(item.lastDecision),
    riskLevel: firstPresentText(item.riskLevel),
    recommendedActionLabel: firstPresentText(recommended?.label),
    eligibleActionExecutionMode: firstPresentText(eligible?.executionMode) ?? 'unknown',
    allowedExecutor: executor === 'system' || executor === 'human' ? executor : 'unknown',
    autoExecutable: policy.autoExecutable === true,
    requiresHumanConfirm: policy.requiresHumanConfirm === true,
    blockedReason: firstPresentText(policy.blockedReason),
    suppressionReason: firstPresentText(policy.suppressionReason),
    eligibleActionId: firstPresentText(policy.eligibleActionId),
    eligibleActionLabel: firstPresentText(policy.eligibleActionLabel),
    escalationReason: firstPresentText(policy.escalationReason),
    createdAt: finiteNumber(item.createdAt) ?? 0,
    updatedAt: finiteNumber(item.updatedAt) ?? 0,
    resolvedAt: finiteNumber(item.lastDecisionAt),
    lastActionStatus: firstPresentText(recommended?.execution.state),
    lastActionId: firstPresentText(last?.id),
    lastActionLabel: firstPresentText(last?.label),
    lastActionAt: lastActionAt === 0 ? null : lastActionAt,
    actionResultSummary:
      actions.map((action) => nonBlankText(recordOf(action.execution.result).resultSummary)).find((s) => s !== null) ?? null,
  };
}

export function workflowInterventionsFromItems(
  workflowId: string,
  items: readonly ItemInput[] | null | undefined,
): WorkflowIntervention[] {
  const out: WorkflowIntervention[] = [];
  const seen = new Set<string>();
  for (const item of Array.isArray(items) ? items : []) {
    if (!isRecord(item)) continue;
    const intervention = workflowInterventionFromItem(workflowId, item);
    if (seen.has(intervention.id)) continue;
    seen.add(intervention.id);
    out.push(intervention);
  }
  return out;
}

interface StatusOnly {
  status?: unknown;
}

export function deriveWorkflowState(
  explicitState: unknown,
  interventions: readonly StatusOnly[] | null | undefined,
  runs: readonly StatusOnly[] | null | undefined,
  riskItems: readonly { level?: unknown }[] | null | undefined,
  pendingDecisionCount: unknown,
): string {
  const items = Array.isArray(interventions) ? interventions : [];
  const runList = Array.isArray(runs) ? runs : [];
  const risks = Array.isArray(riskItems) ? riskItems : [];
  const pending = finiteNumber(pendingDecisionCount) ?? 0;
  const anyItem = (...statuses: string[]) => items.some((item) => statuses.includes(item?.status as string));
  const anyRun = (...statuses: string[]) => runList.some((run) => statuses.includes(run?.status as string));

  const explicit = trimmedText(explicitState);
  if (explicit !== null && pending <= 0 && !anyItem('failed', 'held', 'presented') && !anyRun('waiting', 'failed', 'blocked')) {
    return explicit;
  }
  if (anyItem('failed', 'held')) return 'blocked';
  if (pending > 0 || anyItem('pending', 'presented')) return 'waiting_input';
  if (risks.some((risk) => risk?.level === 'high')) return 'at_risk';
  if (anyRun('blocked')) return 'blocked';
  if (anyRun('waiting')) return 'waiting';
  if (anyRun('running')) return 'working';
  if (anyRun('completed')) return 'review';
  return 'idle';
}

const field = (record: unknown, key: string): unknown => recordOf(record)[key];
// The workflow record's value, else the judgment's; null when neither has one.
const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

// What the resume summary reads of a workflow snapshot; every part is read defensively.
export interface ResumeSource {
  workflow?: unknown;
  runs?: unknown;
  interventions?: unknown;
  events?: unknown;
}

export function buildResumeSummary(snapshot: ResumeSource | null | undefined): WorkflowResume {
  const workflow = recordOf(snapshot?.workflow);
  const judgment = recordOf(workflow.judgment);
  const queue = isRecord(workflow.executionQueue) ? (workflow.executionQueue as unknown as ExecutionQueue) : null;
  const either = (key: string) => orNull(workflow[key] ?? judgment[key]);
  const runs = listOf(snapshot?.runs).filter(isRecord);
  const interventions = listOf(snapshot?.interventions).filter(isRecord);
  const events = listOf(snapshot?.events).filter(isRecord);
  const primary = queue?.primary ?? null;
  const nextPrimary = queue?.nextPrimary ?? null;
  const orchestration = isRecord(workflow.orchestrationPolicy) ? (workflow.orchestrationPolicy as unknown as OrchestrationPolicy) : null;
  const queuePolicy = (orchestration?.queue ?? workflow.executionQueuePolicy ?? queue?.policy ?? null) as QueuePolicy | null;

  const ids = (list: Rec[], statuses: string[]) =>
    list.filter((entry) => statuses.includes(entry.status as string)).map((entry) => entry.id as string);
  const pendingInterventionIds = ids(interventions, ['pending', 'presented', 'held']);
  const blockedRunIds = ids(runs, ['blocked', 'failed']);
  const waitingRunIds = ids(runs, ['waiting']);
  const newest = events[0];

  return {
    workflowId: orNull(workflow.id as string),
    workflowState: orNull(workflow.state as string),
    focusTaskId: orNull(workflow.focusTaskId as string),
    focusRunId: orNull(workflow.focusRunId as string),
    focusRef: orNull(workflow.focusRef),
    nextAction: orNull(workflow.nextAction as string),
    actionCandidate: either('actionCandidate') as ActionCandidate | null,
    executionPlan: either('executionPlan') as ExecutionPlan | null,
    dispatchAuthorization: either('dispatchAuthorization'),
    dispatchDecision: either('dispatchDecision'),
    primaryStatus: either('primaryStatus'),
    dispatchState: either('dispatchState') as DispatchState | null,
    dispatchRequestFreshness: orNull(
      (field(workflow.dispatchDecision, 'requestFreshness') ?? field(judgment.dispatchDecision, 'requestFreshness')) as RequestFreshness,
    ),
    primaryDispatchExplanation: orNull(workflow.primaryDispatchExplanation as string),
    primaryRequestFamilyKey: orNull(
      (primary?.requestFamilyKey ??
        field(workflow.dispatchState, 'requestFamilyKey') ??
        field(judgment.dispatchState, 'requestFamilyKey')) as string,
    ),
    primaryRequestVersion: orNull(
      (primary?.requestVersion ??
        field(workflow.dispatchState, 'requestVersion') ??
        field(judgment.dispatchState, 'requestVersion')) as string,
    ),
    nextPrimaryRequestFamilyKey: orNull(nextPrimary?.requestFamilyKey),
    nextPrimaryRequestVersion: orNull(nextPrimary?.requestVersion),
    executionLane: orNull(workflow.executionLane as string),
    eligibleActionId: orNull(workflow.eligibleActionId as string),
    eligibleActionLabel: orNull(workflow.eligibleActionLabel as string),
    suppressionReason: orNull(workflow.suppressionReason as string),
    escalationReason: orNull(workflow.escalationReason as string),
    executionQueue: queue,
    executionQueuePolicy: queuePolicy,
    orchestrationPolicy:
      orchestration ??
      buildOrchestrationPolicy((workflow.executionQueuePolicy ?? queue?.policy ?? null) as Partial<QueuePolicy> | null, null),
    pendingInterventionIds,
    blockedRunIds,
    waitingRunIds,
    lastEventId: orNull(newest?.id as string),
    lastEventAt: orNull(newest?.createdAt as number),
    resumable: pendingInterventionIds.length + blockedRunIds.length + waitingRunIds.length > 0,
    updatedAt: orNull(workflow.updatedAt as number),
  };
}
