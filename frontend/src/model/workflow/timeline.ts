// The workflow timeline: one event per thing that changed (the workflow state, a queue
// transition, a run status, an intervention status, its last action), newest first and bounded.
import { isRecord, trimmedText, type Rec } from '../tasks/text';
import type { QueueEntry, QueueTransition } from './queue';
import type { WorkflowIntervention, WorkflowRun } from './runs';
import type { WorkflowRecord } from './record';

export const TIMELINE_LIMIT = 200;

export interface TimelineEvent {
  id: string;
  eventKey: string;
  workflowId: string;
  type: string;
  sourceKind: string;
  sourceRef: string | null;
  title: string;
  summary: string;
  status: string;
  createdAt: number;
  payload: Record<string, unknown>;
  interventionId?: string;
  taskRunId?: string | null;
  taskId?: string | null;
  runId?: string;
}

// Parts are trimmed and the empty ones dropped.
export function timelineKey(prefix: string, ...parts: unknown[]): string {
  return [prefix, ...parts]
    .map((part) => (typeof part === 'number' ? String(part) : trimmedText(part)))
    .filter((part): part is string => part !== null)
    .join(':');
}

export const eventId = (eventKey: string, createdAt: number): string => `event:${eventKey}:${createdAt}`;

export function eventSignature(event: Partial<TimelineEvent> | null | undefined): string {
  const part = (value: unknown) => (typeof value === 'string' ? value : '');
  return [part(event?.eventKey), part(event?.status), part(event?.summary)].join('|');
}

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);
const time = (event: Partial<TimelineEvent>): number => (typeof event.createdAt === 'number' ? event.createdAt : 0);

// The judgment-level fields every payload shares.
function judgmentCodes(workflow: WorkflowRecord): { summaryCode: unknown; transitionReasonCodes: unknown[] } {
  const judgment = workflow.judgment as Partial<WorkflowRecord['judgment']> | null | undefined;
  return {
    summaryCode: orNull(judgment?.summaryCode),
    transitionReasonCodes: Array.isArray(judgment?.transitionReasonCodes) ? judgment.transitionReasonCodes : [],
  };
}

// A workflow field, else the judgment's field of the same name.
function fromWorkflow(workflow: WorkflowRecord, key: string): unknown {
  const own = (workflow as unknown as Rec)[key];
  if (own !== undefined && own !== null) return own;
  return orNull(isRecord(workflow.judgment) ? (workflow.judgment as unknown as Rec)[key] : null);
}

function decisionFreshness(workflow: WorkflowRecord): unknown {
  return orNull(isRecord(workflow.dispatchDecision) ? workflow.dispatchDecision.requestFreshness : null);
}

function queueDigest(workflow: WorkflowRecord): Record<string, unknown> | null {
  const queue = workflow.executionQueue;
  if (!isRecord(queue)) return null;
  const primary = (queue.primary ?? null) as Partial<QueueEntry> | null;
  const next = (queue.nextPrimary ?? null) as Partial<QueueEntry> | null;
  const lanes = [queue.autoReady, queue.assisted, queue.confirmRequired, queue.blocked].map((lane) =>
    Array.isArray(lane) ? lane : [],
  );
  const all = lanes.flat();
  return {
    primaryInterventionId: orNull(primary?.interventionId),
    primaryTaskRunId: orNull(primary?.taskRunId),
    primaryRequestFamilyKey: orNull(primary?.requestFamilyKey),
    primaryRequestVersion: orNull(primary?.requestVersion),
    nextPrimaryInterventionId: orNull(next?.interventionId),
    nextPrimaryTaskRunId: orNull(next?.taskRunId),
    nextPrimaryRequestFamilyKey: orNull(next?.requestFamilyKey),
    nextPrimaryRequestVersion: orNull(next?.requestVersion),
    autoReadyCount: lanes[0].length,
    assistedCount: lanes[1].length,
    confirmRequiredCount: lanes[2].length,
    blockedCount: lanes[3].length,
    escalationCount: Array.isArray(queue.escalationQueue) ? queue.escalationQueue.length : 0,
    deferredCount: all.filter((entry) => entry?.deferred === true).length,
    staleCount: all.filter((entry) => entry?.stale === true).length,
    transitionCount: Array.isArray(queue.transitions) ? queue.transitions.length : 0,
    policy: orNull(queue.policy),
  };
}

function stateEvent(workflowId: string, workflow: WorkflowRecord, now: number): TimelineEvent {
  const eventKey = timelineKey('workflow-state', workflowId, workflow.state);
  const judgment = isRecord(workflow.judgment) ? workflow.judgment : null;
  return {
    id: eventId(eventKey, now),
    eventKey,
    workflowId,
    type: 'workflow.state_changed',
    sourceKind: 'monitor',
    sourceRef: workflowId,
    title: workflow.title,
    summary: workflow.message !== '' ? workflow.message : workflow.state,
    status: workflow.state,
    createdAt: now,
    payload: {
      state: fromWorkflow(workflow, 'state'),
      nextAction: fromWorkflow(workflow, 'nextAction'),
      pendingDecisionCount: fromWorkflow(workflow, 'pendingDecisionCount'),
      confidence: fromWorkflow(workflow, 'confidence'),
      ...judgmentCodes(workflow),
      actionCandidate: fromWorkflow(workflow, 'actionCandidate'),
      executionPlan: fromWorkflow(workflow, 'executionPlan'),
      dispatchAuthorization: fromWorkflow(workflow, 'dispatchAuthorization'),
      dispatchDecision: fromWorkflow(workflow, 'dispatchDecision'),
      dispatchRequestFreshness: decisionFreshness(workflow),
      primaryStatus: fromWorkflow(workflow, 'primaryStatus'),
      primaryDispatchExplanation: fromWorkflow(workflow, 'primaryDispatchExplanation'),
      executionLane: fromWorkflow(workflow, 'executionLane'),
      eligibleActionId: fromWorkflow(workflow, 'eligibleActionId'),
      eligibleActionLabel: fromWorkflow(workflow, 'eligibleActionLabel'),
      suppressionReason: fromWorkflow(workflow, 'suppressionReason'),
      escalationReason: fromWorkflow(workflow, 'escalationReason'),
      transitionHighlights: Array.isArray(judgment?.transitionHighlights) ? judgment.transitionHighlights : [],
      executionQueue: queueDigest(workflow),
    },
  };
}

const TRANSITION_LOOKS: Readonly<Record<string, { type: string; title: string }>> = {
  primary_changed: { type: 'workflow.primary_changed', title: 'Workflow primary changed' },
  escalated: { type: 'workflow.escalated', title: 'Workflow escalation promoted' },
};
const OTHER_TRANSITION = { type: 'workflow.queue_transition', title: 'Workflow queue transition' };

function transitionEvent(workflowId: string, transition: Partial<QueueTransition>): TimelineEvent {
  const type = orNull(transition.type);
  const entry = transition.entryKey ?? transition.toEntryKey ?? transition.fromEntryKey ?? 'queue';
  const at = typeof transition.at === 'number' ? transition.at : 0;
  const eventKey = timelineKey('workflow-queue-transition', workflowId, type, entry, at);
  const look = (type !== null && TRANSITION_LOOKS[type]) || OTHER_TRANSITION;
  const event: TimelineEvent = {
    id: eventId(eventKey, at),
    eventKey,
    workflowId,
    type: look.type,
    sourceKind: 'monitor',
    sourceRef: transition.sourceToolRunId ?? workflowId,
    title: look.title,
    summary: transition.reason ?? transition.toLane ?? type ?? '',
    status: transition.toLane ?? type ?? '',
    createdAt: at,
    payload: {
      transitionType: type,
      entryKey: orNull(transition.entryKey),
      fromEntryKey: orNull(transition.fromEntryKey),
      toEntryKey: orNull(transition.toEntryKey),
      fromLane: orNull(transition.fromLane),
      toLane: orNull(transition.toLane),
      requestFamilyKey: orNull(transition.requestFamilyKey),
      fromRequestVersion: orNull(transition.fromRequestVersion),
      toRequestVersion: orNull(transition.toRequestVersion),
      reasonCode: orNull(transition.reasonCode),
      reason: orNull(transition.reason),
    },
    taskRunId: orNull(transition.taskRunId),
  };
  if (transition.interventionId !== null && transition.interventionId !== undefined) event.interventionId = transition.interventionId;
  return event;
}

const RUN_TYPES: Readonly<Record<string, string>> = {
  completed: 'run.completed',
  failed: 'run.failed',
  blocked: 'run.blocked',
  waiting: 'run.waiting',
  running: 'run.started',
};

function runEvent(workflowId: string, workflow: WorkflowRecord, run: WorkflowRun): TimelineEvent {
  const eventKey = timelineKey('run-status', workflowId, run.id, run.status);
  return {
    id: eventId(eventKey, run.updatedAt),
    eventKey,
    workflowId,
    type: RUN_TYPES[run.status] ?? 'run.queued',
    sourceKind: run.sourceKind,
    sourceRef: run.sourceToolRunId,
    title: run.title,
    summary: run.summary,
    status: run.status,
    createdAt: run.updatedAt,
    payload: {
      recommendedAction: run.recommendedAction,
      waitingFor: run.waitingFor,
      blocker: run.blocker,
      riskLevel: run.riskLevel,
      executionMode: run.executionMode,
      resumeHint: run.resumeHint,
      lifecycleDetail: run.lifecycleDetail,
      requiresUserDecision: run.requiresUserDecision,
      ...judgmentCodes(workflow),
      primaryStatus: fromWorkflow(workflow, 'primaryStatus'),
      primaryDispatchExplanation: fromWorkflow(workflow, 'primaryDispatchExplanation'),
    },
    runId: run.id,
    taskRunId: run.taskRunId,
    taskId: run.taskId,
  };
}

// The identity fields of an intervention's events; a missing task id is left out.
function interventionFields(intervention: WorkflowIntervention): Pick<TimelineEvent, 'interventionId' | 'taskRunId' | 'taskId'> {
  const fields: Pick<TimelineEvent, 'interventionId' | 'taskRunId' | 'taskId'> = {
    interventionId: intervention.id,
    taskRunId: intervention.taskRunId,
  };
  if (intervention.taskId !== null) fields.taskId = intervention.taskId;
  return fields;
}

function dispatchFields(workflow: WorkflowRecord): Record<string, unknown> {
  return {
    actionCandidate: fromWorkflow(workflow, 'actionCandidate'),
    executionPlan: fromWorkflow(workflow, 'executionPlan'),
    dispatchAuthorization: fromWorkflow(workflow, 'dispatchAuthorization'),
    dispatchDecision: fromWorkflow(workflow, 'dispatchDecision'),
  };
}

function interventionEvent(workflowId: string, workflow: WorkflowRecord, intervention: WorkflowIntervention): TimelineEvent {
  const eventKey = timelineKey('intervention-status', workflowId, intervention.id, intervention.status);
  const type =
    intervention.status === 'resolved'
      ? 'intervention.resolved'
      : intervention.status === 'failed'
        ? 'intervention.failed'
        : 'intervention.created';
  return {
    id: eventId(eventKey, intervention.updatedAt),
    eventKey,
    workflowId,
    type,
    sourceKind: intervention.sourceKind,
    sourceRef: intervention.sourceToolRunId,
    title: intervention.title,
    summary: intervention.summary,
    status: intervention.status,
    createdAt: intervention.updatedAt,
    payload: {
      kind: intervention.kind,
      priority: intervention.priority,
      waitingFor: intervention.waitingFor,
      recommendedActionId: intervention.recommendedActionId,
      recommendedActionLabel: intervention.recommendedActionLabel,
      lastDecision: intervention.lastDecision,
      lastActionStatus: intervention.lastActionStatus,
      lastActionId: intervention.lastActionId,
      lastActionLabel: intervention.lastActionLabel,
      actionResultSummary: intervention.actionResultSummary,
      ...dispatchFields(workflow),
      dispatchRequestFreshness: decisionFreshness(workflow),
      primaryStatus: fromWorkflow(workflow, 'primaryStatus'),
      ...judgmentCodes(workflow),
      primaryDispatchExplanation: fromWorkflow(workflow, 'primaryDispatchExplanation'),
    },
    ...interventionFields(intervention),
  };
}

function actionEvent(workflowId: string, workflow: WorkflowRecord, intervention: WorkflowIntervention): TimelineEvent | null {
  const actionId = intervention.lastActionId;
  const status = intervention.lastActionStatus;
  if (actionId === null || status === null) return null;
  const eventKey = timelineKey('intervention-action', workflowId, intervention.id, actionId, status);
  const createdAt = intervention.lastActionAt ?? intervention.updatedAt;
  const state = isRecord(workflow.dispatchState) ? workflow.dispatchState : null;
  const freshness = decisionFreshness(workflow);
  return {
    id: eventId(eventKey, createdAt),
    eventKey,
    workflowId,
    type:
      status === 'failed'
        ? 'intervention.action_failed'
        : status === 'succeeded'
          ? 'intervention.action_succeeded'
          : 'intervention.action_requested',
    sourceKind: intervention.sourceKind,
    sourceRef: intervention.sourceToolRunId,
    title: intervention.lastActionLabel ?? intervention.title,
    summary: intervention.actionResultSummary ?? intervention.summary,
    status,
    createdAt,
    payload: {
      actionId,
      actionLabel: intervention.lastActionLabel,
      actionStatus: status,
      requestKey: orNull(state?.requestKey),
      requestFamilyKey: orNull(state?.requestFamilyKey),
      requestVersion: orNull(state?.requestVersion),
      requestFreshness: freshness,
      dispatchRequestFreshness: freshness,
      lastDecision: intervention.lastDecision,
      resultSummary: intervention.actionResultSummary,
      ...dispatchFields(workflow),
      primaryStatus: fromWorkflow(workflow, 'primaryStatus'),
      ...judgmentCodes(workflow),
      primaryDispatchExplanation: fromWorkflow(workflow, 'primaryDispatchExplanation'),
    },
    ...interventionFields(intervention),
  };
}

// Newest first; equal times keep their order (Array.prototype.sort is stable).
const newestFirst = (events: TimelineEvent[]): TimelineEvent[] => events.sort((a, b) => time(b) - time(a));

export function buildTimelineEvents(
  workflowId: string,
  workflow: WorkflowRecord,
  runs: readonly WorkflowRun[],
  interventions: readonly WorkflowIntervention[],
  now: number,
): TimelineEvent[] {
  const events: TimelineEvent[] = [stateEvent(workflowId, workflow, now)];
  const transitions = isRecord(workflow.executionQueue) && Array.isArray(workflow.executionQueue.transitions)
    ? workflow.executionQueue.transitions
    : [];
  for (const transition of transitions) if (isRecord(transition)) events.push(transitionEvent(workflowId, transition));
  for (const run of runs) events.push(runEvent(workflowId, workflow, run));
  for (const intervention of interventions) {
    events.push(interventionEvent(workflowId, workflow, intervention));
    const action = actionEvent(workflowId, workflow, intervention);
    if (action) events.push(action);
  }
  const seen = new Set<string>();
  return newestFirst(events.filter((event) => (seen.has(event.id) ? false : (seen.add(event.id), true))));
}

// The new events whose key the stored timeline lacks, or whose signature differs from the stored
// event of that key.
export function changedEvents(stored: readonly TimelineEvent[], fresh: readonly TimelineEvent[]): TimelineEvent[] {
  const byKey = new Map<string, string>();
  for (const event of stored) if (isRecord(event)) byKey.set(event.eventKey, eventSignature(event));
  return fresh.filter((event) => byKey.get(event.eventKey) !== eventSignature(event));
}

export function mergeTimeline(
  existing: readonly TimelineEvent[] | null | undefined,
  incoming: readonly TimelineEvent[] | null | undefined,
  limit: number = TIMELINE_LIMIT,
): TimelineEvent[] {
  const all = [...(Array.isArray(existing) ? existing : []), ...(Array.isArray(incoming) ? incoming : [])].filter(
    (event): event is TimelineEvent => isRecord(event),
  );
  const ordered = newestFirst(all);
  const kept = new Map<string, { event: TimelineEvent; index: number }>();
  ordered.forEach((event, index) => {
    const current = kept.get(event.eventKey);
    // At equal times the one later in the list wins, so a new event replaces a stored one.
    if (!current || time(event) >= time(current.event)) kept.set(event.eventKey, { event, index });
  });
  return [...kept.values()]
    .sort((a, b) => time(b.event) - time(a.event) || a.index - b.index)
    .slice(0, Math.max(0, limit))
    .map((kept) => kept.event);
}
