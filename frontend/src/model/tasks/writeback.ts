// What the last intervention action did to a task: the decision, the executor's state and the
// provider-reply delivery. Kept on the task record; empty records are null.
import { EXECUTION_MODES, type ExecutionMode } from '../execution/modes';
import { finiteNumber, isRecord, trimmedText } from './text';

export const ADAPTER_STATUSES = ['idle', 'pending', 'succeeded', 'failed'] as const;
export type AdapterStatus = (typeof ADAPTER_STATUSES)[number];

export const DELIVERY_STATUSES = ['draft', 'staged', 'sent', 'failed'] as const;
export type DeliveryStatus = (typeof DELIVERY_STATUSES)[number];

export interface ActionWriteback {
  // The decision of the intervention model ("approved", "held"...), taken as it came.
  lastDecision: unknown;
  lastActionId: string | null;
  lastActionLabel: string | null;
  executionMode: ExecutionMode | null;
  adapterStatus: AdapterStatus | null;
  adapterKey: string | null;
  adapterSummary: string | null;
  resultSummary: string | null;
  pendingActionId: string | null;
  pendingReason: string | null;
  holdReason: string | null;
  rollbackToken: string | null;
  idempotencyKey: string | null;
  lastProviderReplyMessage: string | null;
  deliveryStatus: DeliveryStatus | null;
  bridgeName: string | null;
  bridgeCompletedAt: number | null;
  bridgeFailureCode: string | null;
  bridgeFailureMessage: string | null;
  updatedAt: number | null;
}

const oneOf = <T extends string>(list: readonly T[], v: unknown): T | null =>
  typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : null;

export function normalizeActionWriteback(value: unknown): ActionWriteback | null {
  if (!isRecord(value)) return null;
  const w: ActionWriteback = {
    lastDecision: value.lastDecision ?? null,
    lastActionId: trimmedText(value.lastActionId),
    lastActionLabel: trimmedText(value.lastActionLabel),
    executionMode: oneOf(EXECUTION_MODES, value.executionMode),
    adapterStatus: oneOf(ADAPTER_STATUSES, value.adapterStatus),
    adapterKey: trimmedText(value.adapterKey),
    adapterSummary: trimmedText(value.adapterSummary),
    resultSummary: trimmedText(value.resultSummary),
    pendingActionId: trimmedText(value.pendingActionId),
    pendingReason: trimmedText(value.pendingReason),
    holdReason: trimmedText(value.holdReason),
    rollbackToken: trimmedText(value.rollbackToken),
    idempotencyKey: trimmedText(value.idempotencyKey),
    lastProviderReplyMessage: trimmedText(value.lastProviderReplyMessage),
    deliveryStatus: oneOf(DELIVERY_STATUSES, value.deliveryStatus),
    bridgeName: trimmedText(value.bridgeName),
    bridgeCompletedAt: finiteNumber(value.bridgeCompletedAt),
    bridgeFailureCode: trimmedText(value.bridgeFailureCode),
    bridgeFailureMessage: trimmedText(value.bridgeFailureMessage),
    updatedAt: finiteNumber(value.updatedAt),
  };
  const empty = Object.values(w).every((v) => v === null || v === '');
  return empty ? null : w;
}
