// Executors of intervention actions by execution mode. "local_only" actions are settled by their
// caller and never come here. Provider replies go out through a bridge the host brings; without
// one nothing is sent and the reply says so. Panels open the control panel. Tool calls have no
// executor in this build: that seam answers that it is not available.
import type {
  AdapterRequest,
  AdapterResult,
  BridgeHost,
  ProviderReplyCompletion,
  ProviderReplyDispatch,
  ProviderReplyDispatchDetail,
  ProviderReplyEnvelope,
  ProviderReplyReceipt,
  ProviderReplyTarget,
} from './types';
import { Window } from '@framework';
import { reportAs } from '../../platform/report';
import { t } from '../../texts';
import { isRecord, trimmedText } from '../tasks';

export const DISPATCH_EVENT = 'wobbin-provider-reply-dispatch';
export const COMPLETION_EVENT = 'wobbin-provider-reply-completion';

type Payload = Record<string, unknown>;

export const payloadOf = (request: Pick<AdapterRequest, 'payload'>): Payload =>
  isRecord(request.payload) ? request.payload : {};

// A payload field counts only as a non-blank text, and is used trimmed.
export const field = (payload: Payload, key: string): string | null => trimmedText(payload[key]);

const first = (...values: (string | null)[]): string | null => values.find((v) => v !== null) ?? null;

export function composeOutboundMessage(payload: Payload): string {
  const subject = first(field(payload, 'taskName'), field(payload, 'sourceRef')) ?? 'this task';
  let head = first(field(payload, 'message'), field(payload, 'messageTemplate'));
  if (head === null) {
    switch (field(payload, 'userDecision')) {
      case 'approved':
        head = `The user approved ${subject}. Continue execution and write back the result.`;
        break;
      case 'continued':
        head = `Continue ${subject} on the current path and write back the result.`;
        break;
      case 'retried':
        head = `Retry ${subject} and write back the result.`;
        break;
      default:
        head = `Please continue ${subject} and write back the result.`;
    }
  }
  const parts = [head];
  const waitingFor = field(payload, 'waitingFor');
  const userNote = field(payload, 'userNote');
  if (waitingFor !== null) parts.push(`Previous wait condition: ${waitingFor}.`);
  if (userNote !== null) parts.push(`Operator note: ${userNote}.`);
  return parts.join(' ');
}

// The one line a provider reply's run is summed up in.
export function summarizeAdapterPayload(payload: Payload): string {
  let head = first(field(payload, 'message'), field(payload, 'messageTemplate'));
  if (head === null) {
    const decision = field(payload, 'userDecision');
    head =
      decision === 'approved'
        ? 'Approval acknowledged and prepared for provider reply.'
        : decision === 'continued'
          ? 'Continue instruction prepared for provider reply.'
          : 'Provider reply prepared for async dispatch.';
  }
  const details: string[] = [];
  const target = first(field(payload, 'providerName'), field(payload, 'providerId'), field(payload, 'sessionKey'));
  const task = first(field(payload, 'taskName'), field(payload, 'sourceRef'));
  const waiting = field(payload, 'waitingFor');
  const note = field(payload, 'userNote');
  if (target !== null) details.push(`target=${target}`);
  if (task !== null) details.push(`task=${task}`);
  if (waiting !== null) details.push(`waiting=${waiting}`);
  if (note !== null) details.push(`note=${note}`);
  return details.length > 0 ? `${head} (${details.join(' · ')})` : head;
}

export function buildIdempotencyKey(mode: string, request: AdapterRequest): string {
  const payload = payloadOf(request);
  const own = field(payload, 'idempotencyKey');
  if (own !== null) return own;
  const actionId = field(payload, 'actionId') ?? (request.actionId || null);
  return [mode, field(payload, 'taskId'), field(payload, 'sessionKey'), actionId, field(payload, 'requestNonce')]
    .filter((part): part is string => part !== null)
    .join(':');
}

export function buildRollbackToken(mode: string, request: AdapterRequest): string {
  const payload = payloadOf(request);
  const anchor = field(payload, 'sessionKey') ?? field(payload, 'taskId') ?? request.itemId;
  return `${mode}:${anchor}:${request.actionId}`;
}

export const hasTargetIdentity = (target: Partial<ProviderReplyTarget> | null | undefined): boolean =>
  !!target && [target.sessionKey, target.providerId, target.providerName].some((v) => typeof v === 'string' && v.trim() !== '');

export const deliveryRefOf = (channel: unknown, actionId: unknown, idempotencyKey: unknown): string =>
  [channel, actionId, idempotencyKey].map((part) => String(part ?? '')).join(':');

export function buildProviderReplyEnvelope(request: AdapterRequest): ProviderReplyEnvelope {
  const payload = payloadOf(request);
  const target: ProviderReplyTarget = {
    channel: field(payload, 'replyChannel') ?? 'session',
    sessionKey: field(payload, 'sessionKey'),
    providerId: field(payload, 'providerId'),
    providerName: field(payload, 'providerName'),
    conversationId: field(payload, 'conversationId'),
    targetMessageId: field(payload, 'targetMessageId'),
  };
  const queued = hasTargetIdentity(target);
  return {
    bridgeVersion: 1,
    dispatchState: queued ? 'queued' : 'failed',
    dispatchMode: 'stub',
    completionState: queued ? 'awaiting_async_completion' : 'failed',
    target,
    outbound: {
      message: composeOutboundMessage(payload),
      continueStrategy: field(payload, 'continueStrategy') ?? 'append',
      userDecision: field(payload, 'userDecision'),
      userNote: field(payload, 'userNote'),
    },
    request: {
      itemId: request.itemId,
      actionId: request.actionId,
      taskId: field(payload, 'taskId'),
      taskRunId: field(payload, 'taskRunId'),
      actionLabel: field(payload, 'actionLabel'),
      sourceType: field(payload, 'sourceType'),
      sourceRef: field(payload, 'sourceRef'),
      sourceToolRunId: field(payload, 'sourceToolRunId'),
      sourceKey: field(payload, 'sourceKey'),
      requestNonce: field(payload, 'requestNonce'),
    },
    failover: {
      rollbackToken: buildRollbackToken('provider_reply', request),
      idempotencyKey: buildIdempotencyKey('provider_reply', request),
      rollbackStrategy: 'mark_writeback_failed',
      retryable: true,
    },
    bridge: null,
  };
}

// What counts when no bridge answered.
export function buildStubReceipt(envelope: ProviderReplyEnvelope, request: AdapterRequest, now: number = Date.now()): ProviderReplyReceipt {
  const accepted = envelope.dispatchState !== 'failed';
  return {
    accepted,
    bridgeName: accepted ? 'provider-reply.stub-bridge' : 'provider-reply.stub-bridge.rejected',
    deliveryRef: accepted ? deliveryRefOf(envelope.target.channel, request.actionId, envelope.failover.idempotencyKey) : null,
    acceptedAt: accepted ? now : null,
    pendingReason: accepted ? 'Awaiting provider async completion callback.' : 'Missing provider reply target identity.',
    dispatchMode: envelope.dispatchMode,
  };
}

export function mergeReceipt(answer: Record<string, unknown> | null, stub: ProviderReplyReceipt): ProviderReplyReceipt {
  if (!answer) return stub;
  const text = (key: string) => (typeof answer[key] === 'string' ? (answer[key] as string) : null);
  const accepted = typeof answer.accepted === 'boolean' ? answer.accepted : stub.accepted;
  const receipt: ProviderReplyReceipt = {
    accepted,
    bridgeName: text('bridgeName') ?? (accepted ? 'provider-reply.bridge' : 'provider-reply.bridge.rejected'),
    deliveryRef: text('deliveryRef') ?? stub.deliveryRef,
    acceptedAt: typeof answer.acceptedAt === 'number' ? answer.acceptedAt : stub.acceptedAt,
    pendingReason: text('pendingReason') ?? stub.pendingReason,
    dispatchMode: answer.dispatchMode === 'bridge' ? 'bridge' : stub.dispatchMode,
  };
  const resultSummary = text('resultSummary');
  if (resultSummary !== null) receipt.resultSummary = resultSummary;
  return receipt;
}

const currentHost = (): BridgeHost | null => (typeof window === 'undefined' ? null : (window as unknown as BridgeHost));

// The bridge's raw answer, or null when none answered. A host function's failure reaches the caller.
export async function callProviderReplyBridge(
  dispatch: ProviderReplyDispatch,
  host: BridgeHost | null = currentHost(),
): Promise<unknown> {
  if (!host) return null;
  const fn = host.dispatchWobbinProviderReply;
  if (typeof fn === 'function') return (await (fn as (d: ProviderReplyDispatch) => unknown)(dispatch)) ?? null;
  if (typeof host.dispatchEvent !== 'function' || typeof CustomEvent !== 'function') return null;
  let answered = false;
  let answer: unknown;
  const detail: ProviderReplyDispatchDetail = {
    ...dispatch,
    respondWith: (value) => {
      if (answered) return;
      answered = true;
      answer = value;
    },
  };
  host.dispatchEvent(new CustomEvent(DISPATCH_EVENT, { detail }));
  // A responder answers during the event, or at the latest in a microtask queued by it.
  await Promise.resolve();
  if (!answered) return null;
  try {
    return (await answer) ?? null;
  } catch {
    return null;
  }
}

// Describes to a host bridge the completion it is expected to deliver later.
function nextInterface(envelope: ProviderReplyEnvelope) {
  return {
    completionEvent: 'provider-reply-completion',
    completionShape: {
      taskId: envelope.request.taskId,
      taskPatch: 'Partial<TaskSummary>',
      adapterStatus: 'pending | succeeded | failed',
      resultSummary: 'string',
      rollbackToken: envelope.failover.rollbackToken,
      idempotencyKey: envelope.failover.idempotencyKey,
      deliveryStatus: 'staged | sent | failed',
      metadata: { bridgeCompletedAt: 'number?', bridgeFailureCode: 'string?', bridgeFailureMessage: 'string?' },
    },
    requirements: ['async completion', 'pending status', 'fail', 'rollback', 'idempotent replay protection'],
  };
}

export function buildProviderReplyCompletion(
  request: AdapterRequest,
  envelope: ProviderReplyEnvelope,
  receipt: ProviderReplyReceipt,
  answer: unknown,
): ProviderReplyCompletion {
  const payload = payloadOf(request);
  const failed = !receipt.accepted;
  const adapterStatus = failed ? 'failed' : 'pending';
  const deliveryStatus = failed ? 'failed' : 'staged';
  const { target } = envelope;
  const targetName = target.providerName ?? target.providerId ?? target.sessionKey ?? 'provider target';
  const resultSummary =
    receipt.resultSummary ??
    (failed
      ? `Provider reply failed for ${targetName}.`
      : receipt.deliveryRef
        ? `Provider reply pending for ${targetName}. Awaiting async completion (${receipt.deliveryRef}).`
        : `Provider reply pending for ${targetName}. Awaiting async completion.`);
  const pendingReason = failed ? null : receipt.pendingReason;
  const failureReason = failed ? receipt.pendingReason : null;
  const { rollbackToken, idempotencyKey } = envelope.failover;
  const providerReplyMessage = envelope.outbound.message;
  const adapterSummary = summarizeAdapterPayload({
    message: providerReplyMessage,
    providerName: target.providerName,
    providerId: target.providerId,
    sessionKey: target.sessionKey,
  });
  return {
    taskId: field(payload, 'taskId'),
    taskRunId: field(payload, 'taskRunId'),
    sourceToolRunId: field(payload, 'sourceToolRunId'),
    adapterStatus,
    resultSummary,
    rollbackToken,
    idempotencyKey,
    providerReplyMessage,
    deliveryStatus,
    pendingReason,
    markInterventionFailed: failed,
    metadata: {
      stub: receipt.dispatchMode !== 'bridge',
      adapterMode: 'provider_reply',
      dispatchMode: receipt.dispatchMode,
      bridgeDispatch: answer ?? null,
      nextInterface: nextInterface(envelope),
      request,
      providerReply: envelope,
      adapterSummary,
      resultSummary,
      pendingReason,
      failureReason,
      deliveryStatus,
      rollbackToken,
      idempotencyKey,
      providerReplyMessage,
      bridgeName: receipt.bridgeName,
      bridgeCompletedAt: null,
      bridgeFailureCode: null,
      bridgeFailureMessage: null,
      asyncHandle: receipt,
    },
  };
}

export type ExecutionAdapter = (request: AdapterRequest, host: BridgeHost | null) => Promise<AdapterResult>;

async function providerReplyAdapter(request: AdapterRequest, host: BridgeHost | null): Promise<AdapterResult> {
  const mode = 'provider_reply';
  const envelope = buildProviderReplyEnvelope(request);
  const summary = summarizeAdapterPayload({
    ...payloadOf(request),
    message: envelope.outbound.message,
    providerName: envelope.target.providerName,
    providerId: envelope.target.providerId,
    sessionKey: envelope.target.sessionKey,
  });
  const raw = await callProviderReplyBridge({ bridgePayload: envelope, request, summary }, host);
  const answer = isRecord(raw) ? raw : null;
  // Nobody took the reply: it was not sent, and no completion will ever come.
  if (!answer) return unavailable(mode, request, PROVIDER_REPLY_UNAVAILABLE);
  const receipt = mergeReceipt(answer, buildStubReceipt(envelope, request));
  // A new record: the one handed to the bridge stays as the bridge saw it.
  const answered: ProviderReplyEnvelope = {
    ...envelope,
    dispatchMode: receipt.dispatchMode,
    dispatchState: receipt.accepted ? 'queued' : 'failed',
    completionState: receipt.accepted ? 'awaiting_async_completion' : 'failed',
    bridge: {
      deliveryRef: receipt.deliveryRef,
      acceptedAt: receipt.acceptedAt,
      completedAt: null,
      failedAt: null,
      failureCode: null,
      failureMessage: null,
      bridgeName: receipt.bridgeName,
    },
  };
  const completion = buildProviderReplyCompletion(request, answered, receipt, raw);
  return {
    ok: receipt.accepted,
    mode,
    pending: receipt.accepted,
    summary,
    adapterStatus: completion.adapterStatus,
    resultSummary: completion.resultSummary,
    rollbackToken: completion.rollbackToken,
    idempotencyKey: completion.idempotencyKey,
    metadata: completion.metadata,
  };
}

// Details open in the control panel, the one window that holds more than the bubble.
export const PANEL_WINDOW = 'social';
export const panelTexts = () => ({
  opened: t('panelOpened'),
  missing: t('panelMissing'),
});

async function showPanel(): Promise<boolean> {
  try {
    const win = await Window.getByLabel(PANEL_WINDOW);
    if (!win) return false;
    await win.show();
    // Focus is a wish the window manager may refuse; the panel shows all the same.
    await win.setFocus().catch(reportAs('focusing the control panel'));
    return true;
  } catch {
    return false;
  }
}

async function panelAdapter(request: AdapterRequest): Promise<AdapterResult> {
  const mode = 'open_panel';
  const texts = panelTexts();
  if (!(await showPanel())) return unavailable(mode, request, texts.missing);
  return {
    ok: true,
    mode,
    pending: false,
    summary: texts.opened,
    adapterStatus: 'succeeded',
    resultSummary: texts.opened,
    idempotencyKey: buildIdempotencyKey(mode, request),
    metadata: { adapterMode: mode, window: PANEL_WINDOW, request },
  };
}

export const PROVIDER_REPLY_UNAVAILABLE = 'No provider-reply bridge is available; nothing was sent.';
export const SEAM_UNAVAILABLE: Readonly<Record<'tool_call', string>> = {
  tool_call: 'Tool calls are not available in this build; nothing was run.',
};

// The answer of an executor that could not run: failed, with the reason as its summary.
export function unavailable(mode: string, request: AdapterRequest, reason: string): AdapterResult {
  return {
    ok: false,
    mode,
    pending: false,
    summary: reason,
    adapterStatus: 'failed',
    resultSummary: reason,
    idempotencyKey: buildIdempotencyKey(mode, request),
    metadata: { adapterMode: mode, unavailable: true, request },
  };
}

function seamWithoutBody(mode: 'tool_call'): ExecutionAdapter {
  return async (request) => unavailable(mode, request, SEAM_UNAVAILABLE[mode]);
}

export const EXECUTION_ADAPTERS: Readonly<Record<string, ExecutionAdapter>> = {
  provider_reply: providerReplyAdapter,
  tool_call: seamWithoutBody('tool_call'),
  open_panel: panelAdapter,
};

export async function runAdapter(request: AdapterRequest, host: BridgeHost | null = currentHost()): Promise<AdapterResult> {
  const adapter = Object.prototype.hasOwnProperty.call(EXECUTION_ADAPTERS, request.mode)
    ? EXECUTION_ADAPTERS[request.mode]
    : undefined;
  if (!adapter) {
    return { ok: false, mode: request.mode, summary: `No adapter registered for ${request.mode}.`, metadata: { request } };
  }
  return adapter(request, host);
}
