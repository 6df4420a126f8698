// The execution queue: the workflow's open interventions (and its own next step) sorted into four
// lanes by how far the system may act on them, the primary entry the workflow would dispatch, the
// entries an operator must look at, and what changed against the previous queue. Pure apart from
// the time it is given.
import { compareRequestIdentity } from './freshness';
import { finiteNumber, trimmedText } from '../tasks/text';
import type { ExecutionLane } from './policy';

export type QueueLane = Exclude<ExecutionLane, 'observe'>;
export type QueuePriority = 'urgent' | 'high' | 'medium' | 'low';

export const QUEUE_LANES: readonly QueueLane[] = ['auto_ready', 'assisted', 'confirm_required', 'blocked'];
export const QUEUE_LANE_RANK: Readonly<Record<QueueLane, number>> = { auto_ready: 0, assisted: 1, confirm_required: 2, blocked: 3 };
export const QUEUE_PRIORITY_RANK: Readonly<Record<QueuePriority, number>> = { urgent: 0, high: 1, medium: 2, low: 3 };

export interface QueuePolicy {
  staleAfterMs: number;
  escalateAfterMs: number;
}

export const DEFAULT_QUEUE_POLICY: Readonly<QueuePolicy> = { staleAfterMs: 1_800_000, escalateAfterMs: 2_700_000 };

// A blocked or escalation reason that is exactly one of these sends the entry to an operator.
export const ESCALATION_MARKERS: readonly string[] = ['blocked', 'failed', 'stale_blocked'];

export const HELD_BY_OPERATOR = 'held by workflow operator';

export interface QueueEntry {
  interventionId: string | null;
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  lane: QueueLane;
  priority: QueuePriority;
  title: string;
  summary: string;
  actionId: string | null;
  actionLabel: string | null;
  requestFamilyKey: string | null;
  requestVersion: string | null;
  blockedReason: string | null;
  suppressionReason: string | null;
  escalationReason: string | null;
  ageMs: number;
  stale: boolean;
  deferred: boolean;
  deferredReason: string | null;
  escalated: boolean;
  updatedAt: number;
}

export type QueueTransitionType = 'resumed' | 'deferred' | 'promoted' | 'refreshed' | 'escalated' | 'primary_changed';

export type QueueReasonCode =
  | 'held_by_operator'
  | 'suppression_active'
  | 'temporarily_deferred'
  | 'hold_released'
  | 'suppression_cleared'
  | 'confirmation_cleared'
  | 'confirmation_cleared_and_auto_execution_allowed'
  | 'auto_execution_allowed'
  | 'blocker_cleared'
  | 'refreshed_authorized_work'
  | 'escalation_reason'
  | 'blocked_reason'
  | 'stale_blocked_intervention'
  | 'escalation_threshold_reached'
  | 'next_active_selected'
  | 'item_summary';

export interface QueueTransition {
  type: QueueTransitionType;
  entryKey?: string;
  fromEntryKey?: string | null;
  toEntryKey?: string | null;
  interventionId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  fromLane: QueueLane | null;
  toLane: QueueLane;
  requestFamilyKey?: string | null;
  fromRequestVersion?: string | null;
  toRequestVersion?: string | null;
  reasonCode: QueueReasonCode;
  reason: string;
  at: number;
}

export interface ExecutionQueue {
  primary: QueueEntry | null;
  nextPrimary: QueueEntry | null;
  autoReady: QueueEntry[];
  assisted: QueueEntry[];
  confirmRequired: QueueEntry[];
  blocked: QueueEntry[];
  escalationQueue: QueueEntry[];
  policy: QueuePolicy;
  transitions: QueueTransition[];
}

// The workflow's own next step, from the workflow judgment.
export interface WorkflowCandidate {
  lane: ExecutionLane | null;
  actionId: string | null;
  actionLabel: string | null;
  actionExecutionMode: string;
  allowedExecutor: string;
  autoExecutable: boolean;
  requiresHumanConfirm: boolean;
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  title: string | null;
  summary: string | null;
  suppressionReason: string | null;
  escalationReason: string | null;
  updatedAt: number | null;
}

// The workflow intervention fields the queue reads.
export interface QueueIntervention {
  id?: unknown;
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  status?: unknown;
  priority?: unknown;
  title?: unknown;
  summary?: unknown;
  eligibleActionId?: unknown;
  eligibleActionLabel?: unknown;
  eligibleActionExecutionMode?: unknown;
  recommendedActionId?: unknown;
  recommendedActionLabel?: unknown;
  autoExecutable?: unknown;
  requiresHumanConfirm?: unknown;
  blockedReason?: unknown;
  suppressionReason?: unknown;
  escalationReason?: unknown;
  lastActionStatus?: unknown;
  lastActionAt?: unknown;
  resolvedAt?: unknown;
  updatedAt?: unknown;
  kind?: unknown;
  createdAt?: unknown;
}

export interface QueueOrchestrationPolicy {
  queue?: unknown;
  [key: string]: unknown;
}

export interface BuildExecutionQueueInput {
  interventions?: readonly QueueIntervention[] | null;
  workflowCandidate?: Partial<WorkflowCandidate> | null;
  previousQueue?: Partial<ExecutionQueue> | null;
  orchestrationPolicy?: QueueOrchestrationPolicy | null;
  policy?: Partial<QueuePolicy> | null;
  now?: number | null;
}

function isQueueLane(value: unknown): value is QueueLane {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(QUEUE_LANE_RANK, value);
}

function priorityOf(value: unknown): QueuePriority {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(QUEUE_PRIORITY_RANK, value)
    ? (value as QueuePriority)
    : 'medium';
}

/** The defaults overlaid field by field by each given partial policy in turn. */
export function resolveQueuePolicy(...overlays: unknown[]): QueuePolicy {
  const out: QueuePolicy = { ...DEFAULT_QUEUE_POLICY };
  for (const overlay of overlays) {
    if (!overlay || typeof overlay !== 'object') continue;
    const stale = finiteNumber((overlay as Partial<QueuePolicy>).staleAfterMs);
    const escalate = finiteNumber((overlay as Partial<QueuePolicy>).escalateAfterMs);
    if (stale !== null) out.staleAfterMs = stale;
    if (escalate !== null) out.escalateAfterMs = escalate;
  }
  return out;
}

/** The first present of the intervention id, run ids, action id and title; null for none. */
export function queueEntryKey(entry: Partial<QueueEntry> | null | undefined): string | null {
  if (!entry) return null;
  return (
    trimmedText(entry.interventionId) ??
    trimmedText(entry.taskRunId) ??
    trimmedText(entry.sourceToolRunId) ??
    trimmedText(entry.actionId) ??
    trimmedText(entry.title)
  );
}

export function queueEntryIdentity(entry: Partial<QueueEntry>): string {
  return [entry.interventionId, entry.taskRunId, entry.sourceToolRunId, entry.actionId, entry.title]
    .map((v) => trimmedText(v) ?? '')
    .join('|');
}

function eligibleActionId(intervention: QueueIntervention): string | null {
  return trimmedText(intervention.eligibleActionId) ?? trimmedText(intervention.recommendedActionId);
}

export function interventionRequestFamilyKey(intervention: QueueIntervention): string {
  return [
    trimmedText(intervention.eligibleActionExecutionMode) ?? 'local_only',
    trimmedText(intervention.id) ?? '',
    eligibleActionId(intervention) ?? '',
    trimmedText(intervention.taskRunId) ?? '',
    trimmedText(intervention.sourceToolRunId) ?? '',
  ].join('|');
}

export function interventionRequestVersion(intervention: QueueIntervention): string {
  const status = trimmedText(intervention.lastActionStatus) ?? trimmedText(intervention.status) ?? '';
  const at = finiteNumber(intervention.lastActionAt) ?? finiteNumber(intervention.resolvedAt) ?? finiteNumber(intervention.updatedAt);
  return `${status}@${at === null ? '' : String(at)}`;
}

export function isEscalatedEntry(entry: QueueEntry, policy: QueuePolicy = DEFAULT_QUEUE_POLICY): boolean {
  return (
    entry.lane === 'blocked' &&
    entry.stale &&
    !entry.deferred &&
    (entry.ageMs >= policy.escalateAfterMs || trimmedText(entry.escalationReason) !== null)
  );
}

function interventionLane(intervention: QueueIntervention, actionId: string | null): QueueLane | null {
  const status = intervention.status;
  if (status === 'resolved' || status === 'dismissed') return null;
  if (trimmedText(intervention.escalationReason) !== null || status === 'failed') return 'blocked';
  if (intervention.autoExecutable === true && actionId !== null) return 'auto_ready';
  if (
    intervention.requiresHumanConfirm === true ||
    trimmedText(intervention.suppressionReason) !== null ||
    status === 'presented' ||
    status === 'held'
  )
    return 'confirm_required';
  if (actionId !== null || trimmedText(intervention.recommendedActionLabel) !== null) return 'assisted';
  return null;
}

function ageOf(updatedAt: number, now: number): number {
  return Math.max(0, now - updatedAt);
}

export function queueEntryFromIntervention(
  intervention: QueueIntervention,
  now: number,
  policy: QueuePolicy = DEFAULT_QUEUE_POLICY,
): QueueEntry | null {
  if (!intervention || typeof intervention !== 'object') return null;
  const actionId = eligibleActionId(intervention);
  const actionLabel = trimmedText(intervention.eligibleActionLabel) ?? trimmedText(intervention.recommendedActionLabel);
  const lane = interventionLane(intervention, actionId);
  if (lane === null) return null;
  const updatedAt = finiteNumber(intervention.updatedAt) ?? 0;
  // A failure the monitor keeps reporting is refreshed by every update; its age is how long it
  // has been failing, so a task that keeps failing grows stale and escalates.
  const failing = intervention.status === 'failed' || intervention.kind === 'error';
  const since = failing ? Math.min(finiteNumber(intervention.createdAt) ?? updatedAt, updatedAt) : updatedAt;
  const ageMs = ageOf(since, now);
  const suppressionReason = trimmedText(intervention.suppressionReason);

  let deferredReason: string | null = null;
  if (intervention.status === 'held') deferredReason = HELD_BY_OPERATOR;
  else if (lane === 'confirm_required' && suppressionReason !== null) deferredReason = suppressionReason;

  return {
    interventionId: trimmedText(intervention.id),
    taskId: trimmedText(intervention.taskId),
    taskRunId: trimmedText(intervention.taskRunId),
    sourceToolRunId: trimmedText(intervention.sourceToolRunId),
    lane,
    priority: priorityOf(intervention.priority),
    title: trimmedText(intervention.title) ?? '',
    summary: trimmedText(intervention.summary) ?? '',
    actionId,
    actionLabel,
    requestFamilyKey: interventionRequestFamilyKey(intervention),
    requestVersion: interventionRequestVersion(intervention),
    blockedReason: trimmedText(intervention.blockedReason),
    suppressionReason,
    escalationReason: trimmedText(intervention.escalationReason),
    ageMs,
    stale: ageMs >= policy.staleAfterMs,
    deferred: deferredReason !== null,
    deferredReason,
    escalated: false,
    updatedAt,
  };
}

function compareEntries(a: QueueEntry, b: QueueEntry): number {
  if (a.deferred !== b.deferred) return a.deferred ? 1 : -1;
  const byPriority = QUEUE_PRIORITY_RANK[a.priority] - QUEUE_PRIORITY_RANK[b.priority];
  if (byPriority !== 0) return byPriority;
  if (a.stale !== b.stale) return a.stale ? 1 : -1;
  return b.updatedAt - a.updatedAt;
}

// Two missing values count as equal.
function sameOptional(a: string | null, b: string | null): boolean {
  return a === b;
}

function standsForCandidate(entry: QueueEntry, candidate: Partial<WorkflowCandidate>, lane: QueueLane): boolean {
  const runId = trimmedText(candidate.taskRunId);
  if (entry.taskRunId !== null && entry.taskRunId === runId) return true;
  if (entry.lane !== lane) return false;
  return (
    sameOptional(entry.actionId, trimmedText(candidate.actionId)) ||
    sameOptional(entry.actionLabel, trimmedText(candidate.actionLabel))
  );
}

function candidateEntry(candidate: Partial<WorkflowCandidate>, lane: QueueLane, now: number, policy: QueuePolicy): QueueEntry {
  const updatedAt = finiteNumber(candidate.updatedAt) ?? 0;
  const ageMs = ageOf(updatedAt, now);
  const actionLabel = trimmedText(candidate.actionLabel);
  const suppressionReason = trimmedText(candidate.suppressionReason);
  const deferred = lane === 'confirm_required' && suppressionReason !== null;
  const entry: QueueEntry = {
    interventionId: null,
    taskId: trimmedText(candidate.taskId),
    taskRunId: trimmedText(candidate.taskRunId),
    sourceToolRunId: trimmedText(candidate.sourceToolRunId),
    lane,
    priority: lane === 'blocked' || lane === 'confirm_required' ? 'high' : 'medium',
    title: trimmedText(candidate.title) ?? 'Workflow next step',
    summary: trimmedText(candidate.summary) ?? actionLabel ?? 'Workflow candidate',
    actionId: trimmedText(candidate.actionId),
    actionLabel,
    requestFamilyKey: null,
    requestVersion: null,
    blockedReason: null,
    suppressionReason,
    escalationReason: trimmedText(candidate.escalationReason),
    ageMs,
    stale: ageMs >= policy.staleAfterMs,
    deferred,
    deferredReason: deferred ? suppressionReason : null,
    escalated: false,
    updatedAt,
  };
  entry.escalated = isEscalatedEntry(entry, policy);
  return entry;
}

// First free entry over the lanes in order; when all are deferred, the first one.
function pickPrimary(entries: readonly QueueEntry[]): QueueEntry | null {
  return entries.find((e) => !e.deferred) ?? entries[0] ?? null;
}

function needsOperator(entry: QueueEntry): boolean {
  // An escalation reason sends it there whether or not it is a marker.
  return entry.escalated || entry.escalationReason !== null || (entry.blockedReason !== null && ESCALATION_MARKERS.includes(entry.blockedReason));
}

export function buildExecutionQueue(input: BuildExecutionQueueInput = {}): ExecutionQueue {
  const now = finiteNumber(input.now) ?? Date.now();
  const policy = resolveQueuePolicy(input.orchestrationPolicy?.queue, input.policy);

  const entries: QueueEntry[] = [];
  for (const intervention of Array.isArray(input.interventions) ? input.interventions : []) {
    const entry = queueEntryFromIntervention(intervention, now, policy);
    if (!entry) continue;
    entry.escalated = isEscalatedEntry(entry, policy);
    entries.push(entry);
  }
  entries.sort(compareEntries);

  const lanes: Record<QueueLane, QueueEntry[]> = { auto_ready: [], assisted: [], confirm_required: [], blocked: [] };
  for (const entry of entries) lanes[entry.lane].push(entry);

  const candidate = input.workflowCandidate;
  if (candidate && isQueueLane(candidate.lane)) {
    const lane = candidate.lane;
    if (!entries.some((e) => standsForCandidate(e, candidate, lane))) lanes[lane].unshift(candidateEntry(candidate, lane, now, policy));
  }

  const ordered = QUEUE_LANES.flatMap((lane) => lanes[lane]);
  const primary = pickPrimary(ordered);
  const nextPrimary = primary ? pickPrimary(ordered.filter((e) => e !== primary)) : null;

  const escalationQueue = ordered
    .filter(needsOperator)
    .sort((a, b) => QUEUE_PRIORITY_RANK[a.priority] - QUEUE_PRIORITY_RANK[b.priority] || b.ageMs - a.ageMs)
    .map((e) => ({ ...e }));

  const queue: ExecutionQueue = {
    primary,
    nextPrimary,
    autoReady: lanes.auto_ready,
    assisted: lanes.assisted,
    confirmRequired: lanes.confirm_required,
    blocked: lanes.blocked,
    escalationQueue,
    policy,
    transitions: [],
  };
  queue.transitions = diffQueueTransitions(input.previousQueue, queue, now);
  return queue;
}

// The lanes of a queue in order; a stored queue is read defensively.
function laneEntries(queue: Partial<ExecutionQueue> | null | undefined): QueueEntry[] {
  if (!queue || typeof queue !== 'object') return [];
  const out: QueueEntry[] = [];
  for (const list of [queue.autoReady, queue.assisted, queue.confirmRequired, queue.blocked]) {
    if (!Array.isArray(list)) continue;
    for (const e of list) if (e && typeof e === 'object') out.push(e);
  }
  return out;
}

function laneOf(entry: Partial<QueueEntry> | null | undefined): QueueLane | null {
  return isQueueLane(entry?.lane) ? entry.lane : null;
}

function isRefreshedRequest(previous: Partial<QueueEntry> | null | undefined, current: QueueEntry): boolean {
  const identity = (e: Partial<QueueEntry> | null | undefined) => ({ requestFamilyKey: e?.requestFamilyKey, requestVersion: e?.requestVersion });
  return compareRequestIdentity(identity(previous), identity(current)).freshness === 'fresh_represented_request';
}

function itemSummary(current: QueueEntry): { reasonCode: QueueReasonCode; reason: string } {
  return { reasonCode: 'item_summary', reason: trimmedText(current.actionLabel) ?? current.summary };
}

export function transitionReasonFor(
  previous: QueueEntry | null | undefined,
  current: QueueEntry,
  type: QueueTransitionType,
): { reasonCode: QueueReasonCode; reason: string } {
  switch (type) {
    case 'deferred': {
      const deferredReason = trimmedText(current.deferredReason);
      if (deferredReason === HELD_BY_OPERATOR) return { reasonCode: 'held_by_operator', reason: HELD_BY_OPERATOR };
      if (deferredReason !== null) return { reasonCode: 'suppression_active', reason: deferredReason };
      return { reasonCode: 'temporarily_deferred', reason: trimmedText(current.suppressionReason) ?? 'temporarily deferred' };
    }
    case 'resumed': {
      if (trimmedText(previous?.deferredReason) === HELD_BY_OPERATOR) return { reasonCode: 'hold_released', reason: 'hold released' };
      const was = trimmedText(previous?.suppressionReason);
      if (was !== null && trimmedText(current.suppressionReason) === null)
        return { reasonCode: 'suppression_cleared', reason: `${was} cleared` };
      return itemSummary(current);
    }
    case 'promoted': {
      const from = laneOf(previous);
      const to = current.lane;
      if (from === 'confirm_required' && to === 'assisted')
        return { reasonCode: 'confirmation_cleared', reason: 'confirmation no longer required' };
      if (from === 'confirm_required' && to === 'auto_ready')
        return {
          reasonCode: 'confirmation_cleared_and_auto_execution_allowed',
          reason: 'confirmation cleared and auto-execution is now allowed',
        };
      if (from === 'assisted' && to === 'auto_ready') return { reasonCode: 'auto_execution_allowed', reason: 'auto-execution is now allowed' };
      if (from === 'blocked' && to !== 'blocked') return { reasonCode: 'blocker_cleared', reason: 'blocker cleared' };
      return itemSummary(current);
    }
    case 'refreshed':
      if (isRefreshedRequest(previous, current))
        return { reasonCode: 'refreshed_authorized_work', reason: 're-presented authorized work is fresh again' };
      return itemSummary(current);
    case 'escalated': {
      const escalation = trimmedText(current.escalationReason);
      if (escalation !== null) return { reasonCode: 'escalation_reason', reason: escalation };
      const blocked = trimmedText(current.blockedReason);
      if (blocked !== null) return { reasonCode: 'blocked_reason', reason: blocked };
      if (current.stale) return { reasonCode: 'stale_blocked_intervention', reason: 'stale blocked intervention' };
      return { reasonCode: 'escalation_threshold_reached', reason: 'escalation threshold reached' };
    }
    case 'primary_changed':
      if (previous && previous.deferred === true && !current.deferred)
        return { reasonCode: 'next_active_selected', reason: 'next active work item selected' };
      return itemSummary(current);
  }
}

const REFRESHABLE_LANES: readonly QueueLane[] = ['auto_ready', 'assisted'];

export function diffQueueTransitions(
  previous: Partial<ExecutionQueue> | null | undefined,
  current: ExecutionQueue,
  now: number,
): QueueTransition[] {
  const byKey = new Map<string, QueueEntry>();
  const byIdentity = new Map<string, QueueEntry>();
  for (const entry of laneEntries(previous)) {
    const key = queueEntryKey(entry);
    if (key !== null) byKey.set(key, entry);
    byIdentity.set(queueEntryIdentity(entry), entry);
  }

  const transitions: QueueTransition[] = [];
  for (const entry of laneEntries(current)) {
    const key = queueEntryKey(entry);
    if (key === null) continue;
    const before = byKey.get(key);
    const push = (
      type: Exclude<QueueTransitionType, 'primary_changed'>,
      fromLane: QueueLane | null,
      reasonFrom: QueueEntry | undefined,
      request?: { requestFamilyKey: string | null; fromRequestVersion: string | null; toRequestVersion: string | null },
    ) => {
      transitions.push({
        type,
        entryKey: key,
        interventionId: entry.interventionId ?? null,
        taskRunId: entry.taskRunId ?? null,
        sourceToolRunId: entry.sourceToolRunId ?? null,
        fromLane,
        toLane: entry.lane,
        ...request,
        ...transitionReasonFor(reasonFrom, entry, type),
        at: now,
      });
    };
    const request = (from: QueueEntry) => ({
      requestFamilyKey: entry.requestFamilyKey ?? null,
      fromRequestVersion: trimmedText(from.requestVersion),
      toRequestVersion: entry.requestVersion ?? null,
    });

    const wasDeferred = before?.deferred === true;
    if (wasDeferred && !entry.deferred) push('resumed', laneOf(before), before);
    else if (!wasDeferred && entry.deferred) push('deferred', laneOf(before) ?? entry.lane, before);

    const beforeLane = laneOf(before);
    if (before && beforeLane !== null && beforeLane !== entry.lane && QUEUE_LANE_RANK[entry.lane] < QUEUE_LANE_RANK[beforeLane])
      push('promoted', beforeLane, before, request(before));

    // The same work item may have been keyed differently before; identity finds it.
    const same = byIdentity.get(queueEntryIdentity(entry));
    if (same && REFRESHABLE_LANES.includes(entry.lane) && isRefreshedRequest(same, entry)) {
      const r = request(same);
      const seen = transitions.some(
        (t) => t.type === 'refreshed' && t.entryKey === key && t.fromRequestVersion === r.fromRequestVersion && t.toRequestVersion === r.toRequestVersion,
      );
      if (!seen) push('refreshed', laneOf(same), same, r);
    }

    if (before?.escalated !== true && entry.escalated) push('escalated', beforeLane ?? entry.lane, before);
  }

  const newPrimary = current.primary;
  const oldPrimary = previous && typeof previous === 'object' && previous.primary && typeof previous.primary === 'object' ? previous.primary : null;
  const toKey = queueEntryKey(newPrimary);
  const fromKey = queueEntryKey(oldPrimary);
  if (newPrimary && toKey !== fromKey) {
    transitions.push({
      type: 'primary_changed',
      fromEntryKey: fromKey,
      toEntryKey: toKey,
      interventionId: newPrimary.interventionId ?? null,
      taskRunId: newPrimary.taskRunId ?? null,
      sourceToolRunId: newPrimary.sourceToolRunId ?? null,
      fromLane: laneOf(oldPrimary),
      toLane: newPrimary.lane,
      requestFamilyKey: newPrimary.requestFamilyKey ?? null,
      ...transitionReasonFor(oldPrimary, newPrimary, 'primary_changed'),
      at: now,
    });
  }
  return transitions;
}
