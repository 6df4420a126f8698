// Records that travel between an intervention action, its executor and a provider-reply bridge.
import type { ExecutionMode } from './modes';

export interface AdapterRequest {
  mode: ExecutionMode | string;
  itemId: string;
  actionId: string;
  payload: Record<string, unknown> | unknown;
}

export type AdapterStatus = 'pending' | 'succeeded' | 'failed';

export interface AdapterResult {
  ok: boolean;
  mode: string;
  pending?: boolean;
  summary: string;
  adapterStatus?: AdapterStatus;
  resultSummary?: string;
  rollbackToken?: string;
  idempotencyKey?: string;
  metadata: Record<string, unknown>;
}

export type DispatchMode = 'stub' | 'bridge';

export interface ProviderReplyTarget {
  channel: string;
  sessionKey: string | null;
  providerId: string | null;
  providerName: string | null;
  conversationId: string | null;
  targetMessageId: string | null;
}

export interface ProviderReplyBridgeRecord {
  deliveryRef: string | null;
  acceptedAt: number | null;
  completedAt: number | null;
  failedAt: number | null;
  failureCode: string | null;
  failureMessage: string | null;
  bridgeName: string;
}

export interface ProviderReplyEnvelope {
  bridgeVersion: 1;
  dispatchState: 'queued' | 'failed';
  dispatchMode: DispatchMode;
  completionState: 'awaiting_async_completion' | 'failed';
  target: ProviderReplyTarget;
  outbound: {
    message: string;
    continueStrategy: string;
    userDecision: string | null;
    userNote: string | null;
  };
  request: {
    itemId: string;
    actionId: string;
    taskId: string | null;
    taskRunId: string | null;
    actionLabel: string | null;
    sourceType: string | null;
    sourceRef: string | null;
    sourceToolRunId: string | null;
    sourceKey: string | null;
    requestNonce: string | null;
  };
  failover: {
    rollbackToken: string;
    idempotencyKey: string;
    rollbackStrategy: 'mark_writeback_failed';
    retryable: true;
  };
  bridge: ProviderReplyBridgeRecord | null;
}

export interface ProviderReplyDispatch {
  bridgePayload: ProviderReplyEnvelope;
  request: AdapterRequest;
  summary: string;
}

export interface ProviderReplyReceipt {
  accepted: boolean;
  bridgeName: string;
  deliveryRef: string | null;
  acceptedAt: number | null;
  pendingReason: string;
  dispatchMode: DispatchMode;
  resultSummary?: string;
}

// The detail of the dispatch event: the dispatch and the way to answer it.
export interface ProviderReplyDispatchDetail extends ProviderReplyDispatch {
  respondWith: (answer: Partial<ProviderReplyReceipt> | PromiseLike<Partial<ProviderReplyReceipt> | undefined> | undefined) => void;
}

export interface ProviderReplyCompletion {
  taskId: string | null;
  taskRunId?: string | null;
  sourceToolRunId?: string | null;
  taskPatch?: Record<string, unknown>;
  adapterStatus: AdapterStatus;
  resultSummary: string;
  rollbackToken: string;
  idempotencyKey: string;
  providerReplyMessage: string;
  deliveryStatus: 'staged' | 'sent' | 'failed';
  pendingReason: string | null;
  metadata: Record<string, unknown>;
  markInterventionFailed: boolean;
}

export type ProviderReplyBridgeFunction = (
  dispatch: ProviderReplyDispatch,
) => Partial<ProviderReplyReceipt> | undefined | null | PromiseLike<Partial<ProviderReplyReceipt> | undefined | null>;

// The window as the bridge sees it; tests hand in their own.
export interface BridgeHost {
  dispatchWobbinProviderReply?: ProviderReplyBridgeFunction | unknown;
  dispatchEvent?: (event: Event) => boolean;
  addEventListener?: (type: string, listener: (event: Event) => void) => void;
  removeEventListener?: (type: string, listener: (event: Event) => void) => void;
}

declare global {
  interface Window {
    dispatchWobbinProviderReply?: ProviderReplyBridgeFunction;
  }
}
