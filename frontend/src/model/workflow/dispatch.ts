// Whether the execution queue's primary step may be dispatched by the system, whether that exact
// request is already pending, done or cooling down, and the status line the views show for it.
import { runAdapter, type AdapterRequest, type AdapterResult } from '../execution';
import { firstText, isRecord, trimmedText as text } from '../tasks';
import { finiteNumber as time } from '../tasks/text';
import { ADAPTER_MODES, isExecutionMode, type ExecutionMode } from '../execution/modes';
import type { ExecutionPlan } from './policy';
import { compareRequestIdentity, type RequestFreshness } from './freshness';
import type { QueueEntry } from './queue';

// Plans and entries also come back from the persisted snapshot, so every field is read as optional.
export type DispatchPlanInput = Partial<ExecutionPlan>;
export type DispatchEntryInput = Partial<QueueEntry>;

// The workflow intervention fields read here.
export interface DispatchInterventionInput {
  id?: unknown;
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  status?: unknown;
  lastActionStatus?: unknown;
  lastActionAt?: unknown;
  resolvedAt?: unknown;
  updatedAt?: unknown;
  waitingFor?: unknown;
  recommendedActionId?: unknown;
  recommendedActionLabel?: unknown;
}

export interface DispatchRequestPayload {
  actionId: string | null;
  actionLabel: string | null;
  summary: string | null;
  title: string | null;
  lane: string | null;
  waitingFor: string | null;
  recommendedActionId: string | null;
  recommendedActionLabel: string | null;
  [key: string]: unknown;
}

export interface DispatchRequest {
  mode: ExecutionMode;
  itemId: string;
  actionId: string;
  actionLabel: string | null;
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  requestVersion: string;
  payload: DispatchRequestPayload;
}

export type DispatchAuthorizationReason =
  | 'not_ready'
  | 'non_system_target'
  | 'dispatch_mode_unresolved'
  | 'missing_action_id'
  | 'ready';

export interface DispatchAuthorization {
  allowed: boolean;
  reason: DispatchAuthorizationReason;
  detail: string | null;
  request: DispatchRequest | null;
}

export interface DispatchRetryPolicy {
  cooldownMs: number;
}

export const DEFAULT_DISPATCH_COOLDOWN_MS = 30_000;

export type DispatchDecisionReason =
  | 'authorization_blocked'
  | 'missing_authorization'
  | 'already_pending'
  | 'already_succeeded'
  | 'cooldown'
  | 'allowed';

export interface DispatchDecision {
  allowed: boolean;
  reason: DispatchDecisionReason;
  authorizationReason: string | null;
  authorizationDetail: string | null;
  request: DispatchRequest | null;
  requestKey: string | null;
  requestFreshness?: RequestFreshness;
}

export type DispatchStatus = 'idle' | 'pending' | 'succeeded' | 'failed';
const DISPATCH_STATUSES: readonly DispatchStatus[] = ['idle', 'pending', 'succeeded', 'failed'];

export interface DispatchState {
  requestKey: string | null;
  requestFamilyKey: string | null;
  requestVersion: string | null;
  status: DispatchStatus;
  lastAttemptAt: number | null;
  lastSuccessAt: number | null;
  lastErrorAt: number | null;
  lastError: string | null;
  lastSummary: string | null;
}

export type PrimaryStatusReason =
  | 'idle'
  | 'already_succeeded'
  | 'already_pending'
  | 'cooldown'
  | 'authorization_blocked'
  | 'awaiting_confirmation'
  | 'blocked'
  | 'deferred'
  | 'dispatch_allowed'
  | 'observe';

export interface PrimaryStatus {
  reason: PrimaryStatusReason;
  detail: string | null;
}

function refused(reason: DispatchAuthorizationReason, detail: string): DispatchAuthorization {
  return { allowed: false, reason, detail, request: null };
}

export function authorizeDispatch(
  executionPlan: DispatchPlanInput | null | undefined,
  primaryEntry?: DispatchEntryInput | null,
  interventions?: readonly DispatchInterventionInput[] | null,
): DispatchAuthorization {
  if (!executionPlan || text(executionPlan.status) !== 'ready') {
    return refused('not_ready', text(executionPlan?.reason) ?? 'workflow is not dispatch-ready');
  }
  if (text(executionPlan.executionTarget) !== 'system') {
    return refused('non_system_target', 'execution target is not system-dispatchable');
  }
  // A mode outside the four execution modes is as unresolved as "none".
  const mode = executionPlan.dispatchMode;
  if (!isExecutionMode(mode)) return refused('dispatch_mode_unresolved', 'dispatch mode is unresolved');
  const actionId = text(executionPlan.actionId);
  if (actionId === null) return refused('missing_action_id', 'dispatch action id is missing');
  const actionLabel = text(executionPlan.actionLabel);

  const entry = primaryEntry ?? null;
  const interventionId = text(entry?.interventionId);
  const intervention =
    interventionId === null ? null : (interventions ?? []).find((item) => text(item?.id) === interventionId) ?? null;

  const itemId =
    interventionId ??
    `workflow:${text(entry?.taskRunId) ?? text(entry?.sourceToolRunId) ?? text(entry?.taskId) ?? actionId}`;
  const versionStatus = text(intervention?.lastActionStatus) ?? text(intervention?.status) ?? '';
  const versionTime =
    time(intervention?.lastActionAt) ??
    time(intervention?.resolvedAt) ??
    time(intervention?.updatedAt) ??
    time(entry?.updatedAt);

  return {
    allowed: true,
    reason: 'ready',
    detail: null,
    request: {
      mode,
      itemId,
      actionId,
      actionLabel,
      taskId: text(entry?.taskId) ?? text(intervention?.taskId),
      taskRunId: text(entry?.taskRunId) ?? text(intervention?.taskRunId),
      sourceToolRunId: text(entry?.sourceToolRunId) ?? text(intervention?.sourceToolRunId),
      requestVersion: `${versionStatus}@${versionTime === null ? '' : String(versionTime)}`,
      payload: {
        actionId,
        actionLabel,
        summary: text(entry?.summary) ?? text(entry?.title),
        title: text(entry?.title),
        lane: text(entry?.lane),
        waitingFor: text(intervention?.waitingFor),
        recommendedActionId: text(intervention?.recommendedActionId),
        recommendedActionLabel: text(intervention?.recommendedActionLabel),
      },
    },
  };
}

type KeyedRequest = Pick<DispatchRequest, 'mode' | 'itemId' | 'actionId' | 'taskRunId' | 'sourceToolRunId' | 'requestVersion'>;

// The family names the work; the version tells a refreshed presentation of it apart.
export function dispatchFamilyKey(request: Partial<KeyedRequest> | null | undefined): string | null {
  if (!request) return null;
  return [request.mode, request.itemId, request.actionId, request.taskRunId, request.sourceToolRunId]
    .map((part) => text(part) ?? '')
    .join('|');
}

export function dispatchRequestKey(request: Partial<KeyedRequest> | null | undefined): string | null {
  const family = dispatchFamilyKey(request);
  if (family === null) return null;
  return `${family}|${text(request?.requestVersion) ?? ''}`;
}

export function idleDispatchState(): DispatchState {
  return {
    requestKey: null,
    requestFamilyKey: null,
    requestVersion: null,
    status: 'idle',
    lastAttemptAt: null,
    lastSuccessAt: null,
    lastErrorAt: null,
    lastError: null,
    lastSummary: null,
  };
}

// The state comes back from the persisted snapshot, so it is read defensively.
export function normalizeDispatchState(stored: unknown): DispatchState | null {
  if (!isRecord(stored)) return null;
  const status = DISPATCH_STATUSES.find((candidate) => candidate === text(stored.status)) ?? 'idle';
  return {
    requestKey: text(stored.requestKey),
    requestFamilyKey: text(stored.requestFamilyKey),
    requestVersion: text(stored.requestVersion),
    status,
    lastAttemptAt: time(stored.lastAttemptAt),
    lastSuccessAt: time(stored.lastSuccessAt),
    lastErrorAt: time(stored.lastErrorAt),
    lastError: text(stored.lastError),
    lastSummary: text(stored.lastSummary),
  };
}

function cooldownOf(retryPolicy: Partial<DispatchRetryPolicy> | null | undefined): number {
  const cooldown = retryPolicy?.cooldownMs;
  return typeof cooldown === 'number' && Number.isFinite(cooldown) ? cooldown : DEFAULT_DISPATCH_COOLDOWN_MS;
}

export function decideDispatch(
  authorization: DispatchAuthorization | null | undefined,
  dispatchState: DispatchState | null | undefined,
  retryPolicy: Partial<DispatchRetryPolicy> | null | undefined,
  now: number,
): DispatchDecision {
  const authorizationReason = authorization ? text(authorization.reason) : null;
  const authorizationDetail = authorization ? text(authorization.detail) : null;
  const without = (reason: DispatchDecisionReason): DispatchDecision => ({
    allowed: false,
    reason,
    authorizationReason,
    authorizationDetail,
    request: null,
    requestKey: null,
  });
  if (authorization && !authorization.allowed) return without('authorization_blocked');
  const request = authorization?.request ?? null;
  if (!request) return without('missing_authorization');

  const state = normalizeDispatchState(dispatchState);
  const requestKey = dispatchRequestKey(request);
  const requestFreshness = compareRequestIdentity(
    { requestFamilyKey: state?.requestFamilyKey, requestVersion: state?.requestVersion },
    { requestFamilyKey: dispatchFamilyKey(request), requestVersion: request.requestVersion },
  ).freshness;
  const sameRequest = state !== null && state.requestKey === requestKey;
  let reason: DispatchDecisionReason = 'allowed';
  if (sameRequest && state.status === 'pending') reason = 'already_pending';
  else if (sameRequest && state.status === 'succeeded') reason = 'already_succeeded';
  else if (
    sameRequest &&
    state.status === 'failed' &&
    state.lastErrorAt !== null &&
    now - state.lastErrorAt < cooldownOf(retryPolicy)
  )
    reason = 'cooldown';
  return {
    allowed: reason === 'allowed',
    reason,
    authorizationReason,
    authorizationDetail,
    request,
    requestKey,
    requestFreshness,
  };
}

// A dispatch state only ever describes the current request: another request starts from idle.
export function keepDispatchState(
  stored: DispatchState | null | undefined,
  request: DispatchRequest | null | undefined,
): DispatchState {
  const state = normalizeDispatchState(stored) ?? idleDispatchState();
  const requestKey = dispatchRequestKey(request);
  const requestFamilyKey = dispatchFamilyKey(request);
  const requestVersion = request ? text(request.requestVersion) : null;
  if (
    state.requestKey === requestKey &&
    state.requestFamilyKey === requestFamilyKey &&
    state.requestVersion === requestVersion
  ) {
    return state;
  }
  return { ...idleDispatchState(), requestKey, requestFamilyKey, requestVersion };
}

export function describePrimaryStatus(
  primary: DispatchEntryInput | null | undefined,
  dispatchDecision: DispatchDecision | null | undefined,
  executionPlan: DispatchPlanInput | null | undefined,
  dispatchAuthorization: DispatchAuthorization | null | undefined,
): PrimaryStatus {
  if (!primary) return { reason: 'idle', detail: null };
  const decisionReason = text(dispatchDecision?.reason);
  const refreshed = dispatchDecision?.requestFreshness === 'fresh_represented_request';
  const planStatus = text(executionPlan?.status);
  const planReason = text(executionPlan?.reason);
  if (decisionReason === 'already_succeeded') {
    return {
      reason: 'already_succeeded',
      detail: refreshed
        ? 'current primary was refreshed after a prior success and is being treated as fresh work again'
        : 'current primary already dispatched successfully; waiting for fresh work',
    };
  }
  if (decisionReason === 'already_pending') {
    return { reason: 'already_pending', detail: 'current primary dispatch is already pending' };
  }
  if (decisionReason === 'cooldown') {
    return {
      reason: 'cooldown',
      detail: refreshed
        ? 'current primary was refreshed, but this exact refreshed request is still cooling down after the last failure'
        : 'current primary is still in dispatch cooldown after the last failure',
    };
  }
  if (decisionReason === 'authorization_blocked') {
    return {
      reason: 'authorization_blocked',
      detail: text(dispatchDecision?.authorizationDetail) ?? 'current primary is not yet dispatch-authorized',
    };
  }
  if (dispatchAuthorization && !dispatchAuthorization.allowed) {
    return {
      reason: 'authorization_blocked',
      detail: text(dispatchAuthorization.detail) ?? 'current primary is not yet dispatch-authorized',
    };
  }
  if (planStatus === 'awaiting_confirmation') {
    return {
      reason: 'awaiting_confirmation',
      detail: planReason ?? 'current primary still needs human confirmation before continuing',
    };
  }
  if (planStatus === 'blocked') {
    return {
      reason: 'blocked',
      detail:
        planReason ?? text(primary.blockedReason) ?? text(primary.escalationReason) ?? 'current primary is blocked',
    };
  }
  if (primary.deferred === true) {
    return { reason: 'deferred', detail: text(primary.deferredReason) ?? 'current primary is deferred for later handling' };
  }
  if (decisionReason === 'allowed' || planStatus === 'ready') return { reason: 'dispatch_allowed', detail: null };
  return {
    reason: 'observe',
    detail:
      planReason ??
      text(primary.suppressionReason) ??
      text(primary.blockedReason) ??
      text(primary.escalationReason),
  };
}

export function explainPrimaryDispatch(
  decision: DispatchDecision | null | undefined,
  primaryStatus: PrimaryStatus | null | undefined,
): string | null {
  if (!primaryStatus || primaryStatus.reason === 'dispatch_allowed' || primaryStatus.reason === 'idle') return null;
  const freshness = decision?.requestFreshness;
  if (freshness === 'fresh_represented_request') {
    if (primaryStatus.reason === 'already_succeeded') {
      return 'fresh re-presented work replaced the previous success, so the workflow is waiting for the next distinct dispatch opportunity';
    }
    if (primaryStatus.reason === 'cooldown') {
      return 'fresh re-presented work was detected, but this refreshed request is still in cooldown after the last failed dispatch';
    }
  }
  if (freshness === 'unchanged_request') {
    if (primaryStatus.reason === 'already_succeeded') {
      return 'the current primary is the same request that already succeeded; no fresh re-presented work has arrived yet';
    }
    if (primaryStatus.reason === 'cooldown') {
      return 'the current primary is unchanged and remains in cooldown after the last failed dispatch';
    }
  }
  return primaryStatus.detail;
}

// The adapter request of a dispatch: the request's identity and action under its own payload,
// plus what the adapter of its mode reads.
export function dispatchAdapterRequest(request: DispatchRequest): AdapterRequest {
  const base: Record<string, unknown> = {
    taskId: request.taskId,
    taskRunId: request.taskRunId,
    sourceToolRunId: request.sourceToolRunId,
    actionId: request.actionId,
    actionLabel: request.actionLabel,
    ...(isRecord(request.payload) ? request.payload : {}),
  };
  let extra: Record<string, unknown> = {};
  if (request.mode === 'provider_reply') {
    extra = {
      messageTemplate: firstText(base.messageTemplate, base.actionLabel) ?? 'Continue the workflow and write back the result.',
      taskName: firstText(base.title, base.actionLabel) ?? 'workflow task',
      waitingFor: text(base.waitingFor),
    };
  } else if (request.mode === 'tool_call') {
    extra = {
      toolName: text(base.toolName) ?? 'workflow',
      operation: text(base.operation) ?? request.actionId,
      args: isRecord(base.args) ? base.args : {},
      previewText: firstText(base.previewText, base.summary, base.actionLabel),
    };
  } else if (request.mode === 'open_panel') {
    extra = {
      panelKind: text(base.panelKind) ?? 'workflow',
      previewRef: text(base.previewRef),
      title: firstText(base.title, base.actionLabel) ?? 'Workflow details',
      focusTab: text(base.focusTab),
    };
  }
  return { mode: request.mode, itemId: request.itemId, actionId: request.actionId, payload: { ...base, ...extra } };
}

export async function executeDispatchRequest(request: DispatchRequest): Promise<AdapterResult> {
  if (!(ADAPTER_MODES as readonly string[]).includes(request.mode)) {
    return {
      ok: false,
      mode: 'local_only',
      summary: 'Local-only workflow dispatch is not adapter-executable.',
      metadata: { request },
    };
  }
  return runAdapter(dispatchAdapterRequest(request));
}
