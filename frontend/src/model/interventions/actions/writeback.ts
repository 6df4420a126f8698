// How an action's outcome lands on its task's write-back record: when it settles, and when a
// provider reply's completion arrives later. Late or repeated completions must not undo a
// delivery that is already confirmed.
import {
  ADAPTER_STATUSES,
  DELIVERY_STATUSES,
  isRecord,
  normalizeActionWriteback,
  trimmedText,
  type ActionWriteback,
} from '../../tasks';
import { finiteNumber } from '../../tasks/text';
import { EXECUTION_MODES } from '../../execution/modes';
import type { ActionResult, InterventionAction, InterventionDecision, InterventionItem } from '../types';

export type WritebackFields = { [K in keyof ActionWriteback]?: unknown };
type Input = WritebackFields | null | undefined;
type Rec = Record<string, unknown>;

const ADAPTER_RANK: Readonly<Record<string, number>> = { idle: 0, pending: 1, failed: 2, succeeded: 3 };
const DELIVERY_RANK: Readonly<Record<string, number>> = { draft: 0, staged: 1, failed: 2, sent: 3 };

const oneOf = (list: readonly string[], v: unknown): string | null =>
  typeof v === 'string' && list.includes(v) ? v : null;

const present = (v: unknown) => v !== undefined && v !== null;

// The first value that is there at all; an empty text still counts.
const firstPresent = (...values: unknown[]): unknown => values.find(present) ?? null;

function highest(rank: Readonly<Record<string, number>>, values: unknown[]): string | null {
  let best: string | null = null;
  for (const v of values) {
    if (typeof v !== 'string' || !Object.prototype.hasOwnProperty.call(rank, v)) continue;
    if (best === null || rank[v] > rank[best]) best = v;
  }
  return best;
}

// The value of the last record that carries the field, even when it carries it empty.
function lastCarried(records: Input[], key: keyof ActionWriteback): unknown {
  let value: unknown = null;
  for (const r of records) if (r && r[key] !== undefined) value = r[key];
  return value;
}

export function mergeActionWriteback(current: Input, second: Input, third?: Input): ActionWriteback | null {
  const c = current ?? {};
  const s = second ?? {};
  const d = third ?? {};
  const all = [c, s, d];
  const adapterStatus = highest(ADAPTER_RANK, all.map((r) => r.adapterStatus));
  const times = all.map((r) => finiteNumber(r.bridgeCompletedAt)).filter((t): t is number => t !== null);
  const bridgeCompletedAt = times.length > 0 ? Math.max(...times) : null;
  const pending = adapterStatus === 'pending';
  const sdc = (key: keyof ActionWriteback) => firstPresent(s[key], d[key], c[key]);
  const merged: Rec = {
    adapterStatus,
    deliveryStatus: highest(DELIVERY_RANK, all.map((r) => r.deliveryStatus)),
    bridgeCompletedAt,
    pendingActionId: pending ? firstPresent(d.pendingActionId, s.pendingActionId, c.pendingActionId) : null,
    pendingReason: pending ? firstPresent(d.pendingReason, s.pendingReason, c.pendingReason) : null,
    holdReason: firstPresent(d.holdReason, s.holdReason, c.holdReason),
    adapterKey: sdc('adapterKey'),
    adapterSummary: sdc('adapterSummary'),
    rollbackToken: sdc('rollbackToken'),
    idempotencyKey: sdc('idempotencyKey'),
    lastProviderReplyMessage: sdc('lastProviderReplyMessage'),
    bridgeName: sdc('bridgeName'),
    // A known completion time means the delivery went through; an older failure no longer applies.
    bridgeFailureCode: bridgeCompletedAt !== null ? null : sdc('bridgeFailureCode'),
    bridgeFailureMessage: bridgeCompletedAt !== null ? null : sdc('bridgeFailureMessage'),
  };
  for (const key of ['lastDecision', 'lastActionId', 'lastActionLabel', 'executionMode', 'resultSummary', 'updatedAt'] as const) {
    merged[key] = lastCarried(all, key);
  }
  return normalizeActionWriteback(merged);
}

const emptyWith = (updatedAt: number): ActionWriteback => normalizeActionWriteback({ updatedAt }) as ActionWriteback;

const RUNNING_DECISIONS: readonly string[] = ['approved', 'continued', 'retried'];

export interface SettleWriteback {
  patch: Record<string, unknown>;
  writeback: ActionWriteback;
}

export function buildSettleWriteback(
  task: { actionWriteback?: unknown } | null,
  item: Pick<InterventionItem, 'waitingFor' | 'detail' | 'summary'>,
  action: Pick<InterventionAction, 'id' | 'label' | 'executionMode' | 'adapterKey'>,
  result: ActionResult,
): SettleWriteback {
  const decision: InterventionDecision = result.decision;
  const moving = RUNNING_DECISIONS.includes(decision);
  const patch: Record<string, unknown> = {
    status: moving ? 'running' : decision === 'stopped' ? 'error' : 'waiting',
    recommendedAction: moving ? null : action.label,
    waitingFor: moving ? null : (item.waitingFor ?? null),
    interventionReason:
      decision === 'stopped' || decision === 'held' ? result.message : moving ? null : (item.detail ?? item.summary),
  };

  const plain: WritebackFields = {
    lastDecision: decision,
    lastActionId: action.id,
    lastActionLabel: action.label,
    executionMode: action.executionMode,
    adapterStatus: result.adapterStatus ?? (result.status === 'failed' ? 'failed' : 'succeeded'),
    resultSummary: result.resultSummary ?? result.message ?? null,
    pendingReason: ['selected', 'held', 'dismissed'].includes(decision) ? result.message : null,
    holdReason: decision === 'held' ? result.message : null,
    updatedAt: result.finishedAt,
  };

  const m: Rec = isRecord(result.metadata) ? result.metadata : {};
  const envelope = isRecord(m.providerReply) ? m.providerReply : {};
  const outbound = isRecord(envelope.outbound) ? envelope.outbound : {};
  const awaiting = result.status === 'pending' || result.status === 'presented';
  const richStatus =
    result.adapterStatus ??
    (action.executionMode === 'local_only' ? 'idle' : awaiting ? 'pending' : 'succeeded');
  const rich: WritebackFields = {
    lastDecision: decision,
    lastActionId: action.id,
    lastActionLabel: action.label,
    executionMode: oneOf(EXECUTION_MODES, action.executionMode),
    adapterStatus: richStatus,
    adapterKey: action.adapterKey ?? null,
    adapterSummary: trimmedText(m.adapterSummary) ?? result.message,
    resultSummary: result.resultSummary ?? trimmedText(m.resultSummary) ?? result.message,
    pendingActionId: awaiting || result.adapterStatus === 'pending' ? action.id : null,
    rollbackToken: trimmedText(m.rollbackToken),
    idempotencyKey: trimmedText(m.idempotencyKey),
    bridgeName: trimmedText(m.bridgeName),
    bridgeFailureCode: trimmedText(m.bridgeFailureCode),
    bridgeFailureMessage: trimmedText(m.bridgeFailureMessage),
    lastProviderReplyMessage: trimmedText(m.providerReplyMessage) ?? trimmedText(outbound.message),
    deliveryStatus:
      oneOf(DELIVERY_STATUSES, m.deliveryStatus) ??
      (action.executionMode === 'provider_reply'
        ? richStatus === 'failed'
          ? 'failed'
          : richStatus === 'pending'
            ? 'staged'
            : 'sent'
        : null),
    bridgeCompletedAt: finiteNumber(m.bridgeCompletedAt),
    updatedAt: result.finishedAt,
  };
  if (result.adapterStatus === 'pending') rich.pendingReason = trimmedText(m.pendingReason) ?? item.waitingFor ?? null;
  if (decision === 'held') rich.holdReason = trimmedText(m.holdReason) ?? item.waitingFor ?? null;

  const writeback = mergeActionWriteback(normalizeActionWriteback(task?.actionWriteback), rich, plain) ?? emptyWith(result.finishedAt);
  return { patch, writeback };
}

// A provider-reply completion as it arrives in an event: any page script can raise one, so every
// field is read defensively.
export interface CompletionInput {
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  taskPatch?: unknown;
  adapterStatus?: unknown;
  resultSummary?: unknown;
  rollbackToken?: unknown;
  idempotencyKey?: unknown;
  providerReplyMessage?: unknown;
  deliveryStatus?: unknown;
  pendingReason?: unknown;
  metadata?: unknown;
  markInterventionFailed?: unknown;
}

export const completionStatus = (k: CompletionInput): 'pending' | 'succeeded' | 'failed' | 'idle' | null =>
  oneOf(ADAPTER_STATUSES, k.adapterStatus) as 'pending' | 'succeeded' | 'failed' | 'idle' | null;

function bridgeRecord(k: CompletionInput): Rec {
  const m = isRecord(k.metadata) ? k.metadata : {};
  const envelope = isRecord(m.providerReply) ? m.providerReply : {};
  return isRecord(envelope.bridge) ? envelope.bridge : {};
}

export function completionTime(k: CompletionInput): number | null {
  const m = isRecord(k.metadata) ? k.metadata : {};
  return finiteNumber(m.bridgeCompletedAt) ?? finiteNumber(bridgeRecord(k).completedAt);
}

export const completionFailureTime = (k: CompletionInput): number | null => finiteNumber(bridgeRecord(k).failedAt);

// Against a writeback whose delivery is confirmed at a known time, a completion that says less
// (still pending), fails no earlier, or succeeded before that time is old news.
export function isStaleCompletion(current: ActionWriteback | null, k: CompletionInput): boolean {
  if (!current) return false;
  const status = completionStatus(k);
  if (current.adapterStatus === 'succeeded' && current.bridgeCompletedAt !== null) {
    const confirmedAt = current.bridgeCompletedAt;
    if (status === 'pending') return true;
    if (status === 'failed') {
      const failedAt = completionFailureTime(k);
      return failedAt === null || failedAt >= confirmedAt;
    }
    if (status === 'succeeded') {
      const at = completionTime(k);
      return at !== null && at < confirmedAt;
    }
    return false;
  }
  return current.adapterStatus === 'failed' && status === 'pending';
}

export interface CompletionWriteback {
  writeback: ActionWriteback;
  stale: boolean;
}

export function applyCompletionToWriteback(currentValue: unknown, k: CompletionInput, now: number): CompletionWriteback {
  const c = normalizeActionWriteback(currentValue);
  if (c && isStaleCompletion(c, k)) return { writeback: { ...c, updatedAt: now }, stale: true };
  const m = isRecord(k.metadata) ? k.metadata : {};
  const status = completionStatus(k);
  const effective = status ?? c?.adapterStatus ?? null;
  const awaiting = effective === 'pending';
  const record: WritebackFields = {
    lastDecision: c?.lastDecision ?? null,
    lastActionId: c?.lastActionId ?? null,
    lastActionLabel: c?.lastActionLabel ?? null,
    holdReason: c?.holdReason ?? null,
    executionMode: c?.executionMode ?? 'provider_reply',
    adapterStatus: status ?? c?.adapterStatus ?? 'pending',
    adapterKey: c?.adapterKey ?? 'provider-reply.default',
    adapterSummary: trimmedText(m.adapterSummary) ?? c?.adapterSummary ?? null,
    resultSummary: trimmedText(k.resultSummary) ?? c?.resultSummary ?? null,
    pendingActionId: awaiting ? (c?.pendingActionId ?? null) : null,
    pendingReason: awaiting ? (trimmedText(k.pendingReason) ?? c?.pendingReason ?? null) : null,
    rollbackToken: trimmedText(k.rollbackToken) ?? c?.rollbackToken ?? null,
    idempotencyKey: trimmedText(k.idempotencyKey) ?? c?.idempotencyKey ?? null,
    lastProviderReplyMessage: trimmedText(k.providerReplyMessage) ?? c?.lastProviderReplyMessage ?? null,
    deliveryStatus: oneOf(DELIVERY_STATUSES, k.deliveryStatus) ?? c?.deliveryStatus ?? null,
    bridgeName: trimmedText(m.bridgeName) ?? c?.bridgeName ?? null,
    bridgeFailureCode: trimmedText(m.bridgeFailureCode) ?? c?.bridgeFailureCode ?? null,
    bridgeFailureMessage: trimmedText(m.bridgeFailureMessage) ?? c?.bridgeFailureMessage ?? null,
    bridgeCompletedAt: finiteNumber(m.bridgeCompletedAt) ?? c?.bridgeCompletedAt ?? null,
    updatedAt: now,
  };
  return { writeback: mergeActionWriteback(c, record) ?? emptyWith(now), stale: false };
}
