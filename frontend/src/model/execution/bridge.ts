// The page's own provider-reply bridges: the built-in mock of the window function, installed when
// no host brings one, and the responder a window's monitor intake puts on the dispatch event.
import { isZh } from '../../texts';
import { COMPLETION_EVENT, DISPATCH_EVENT, deliveryRefOf, hasTargetIdentity } from './adapters';
import type {
  BridgeHost,
  ProviderReplyCompletion,
  ProviderReplyDispatch,
  ProviderReplyDispatchDetail,
  ProviderReplyEnvelope,
  ProviderReplyReceipt,
} from './types';

export const MOCK_COMPLETION_DELAY_MS = 300;

const defaultHost = (): BridgeHost | null => (typeof window === 'undefined' ? null : (window as unknown as BridgeHost));

// Reads the envelope the way a bridge must: it comes from page code that may have built it badly.
function envelopeOf(dispatch: unknown): Partial<ProviderReplyEnvelope> {
  const envelope = (dispatch as Partial<ProviderReplyDispatch> | null)?.bridgePayload;
  return typeof envelope === 'object' && envelope !== null ? envelope : {};
}

// True when the mock was installed now; a host's own function or an earlier install keeps it out.
export function installProviderReplyMock(host: BridgeHost | null = defaultHost()): boolean {
  if (!host) return false;
  if (host.__wobbinProviderReplyMockInstalled || typeof host.dispatchWobbinProviderReply === 'function') return false;
  host.__wobbinProviderReplyMockInstalled = true;
  host.dispatchWobbinProviderReply = (dispatch: ProviderReplyDispatch): ProviderReplyReceipt => {
    const t = Date.now();
    const envelope = envelopeOf(dispatch);
    const accepted = hasTargetIdentity(envelope.target);
    const bridgeName = accepted ? 'provider-reply.mock-window-bridge' : 'provider-reply.mock-window-bridge.rejected';
    const failover = envelope.failover;
    const completion: ProviderReplyCompletion = {
      taskId: envelope.request?.taskId ?? null,
      adapterStatus: accepted ? 'succeeded' : 'failed',
      resultSummary: accepted
        ? 'Provider reply dispatched through the built-in mock bridge.'
        : 'Provider reply mock bridge rejected the dispatch because no target identity was present.',
      rollbackToken: failover?.rollbackToken ?? '',
      idempotencyKey: failover?.idempotencyKey ?? '',
      providerReplyMessage: envelope.outbound?.message ?? '',
      deliveryStatus: accepted ? 'sent' : 'failed',
      pendingReason: null,
      metadata: {
        bridgeName,
        bridgeCompletedAt: t + MOCK_COMPLETION_DELAY_MS,
        bridgeFailureCode: accepted ? null : 'missing_target_identity',
        bridgeFailureMessage: accepted ? null : 'No target identity was available for provider reply dispatch.',
      },
      markInterventionFailed: !accepted,
    };
    setTimeout(() => {
      try {
        host.dispatchEvent?.(new CustomEvent(COMPLETION_EVENT, { detail: completion }));
      } catch {
        // a page that cannot raise events gets no completion
      }
    }, MOCK_COMPLETION_DELAY_MS);
    const actionId = envelope.request?.actionId ?? dispatch?.request?.actionId;
    return {
      accepted,
      deliveryRef: accepted ? deliveryRefOf(envelope.target?.channel, actionId, failover?.idempotencyKey) : null,
      acceptedAt: t,
      pendingReason: accepted ? 'Mock bridge accepted dispatch and will emit completion shortly.' : 'Mock bridge rejected the dispatch.',
      bridgeName,
      dispatchMode: 'bridge',
      resultSummary: accepted ? 'Provider reply accepted by the built-in mock bridge.' : 'Provider reply rejected by the built-in mock bridge.',
    };
  };
  return true;
}

// Answers a dispatch event at once; the outcome is left to a later completion, which this never sends.
export function respondToProviderReplyDispatch(event: Event): void {
  const detail = (event as CustomEvent<Partial<ProviderReplyDispatchDetail> | null>).detail;
  if (!detail || typeof detail.respondWith !== 'function') return;
  const envelope = envelopeOf(detail);
  const accepted = hasTargetIdentity(envelope.target);
  const zh = isZh.value;
  detail.respondWith({
    accepted,
    deliveryRef: accepted
      ? deliveryRefOf(envelope.target?.channel, envelope.request?.actionId, envelope.failover?.idempotencyKey)
      : null,
    acceptedAt: Date.now(),
    pendingReason: zh ? '已通过前端 bridge 受理，等待异步完成回写。' : 'Accepted by the frontend bridge; awaiting async completion write-back.',
    bridgeName: 'provider-reply.frontend-bridge',
    dispatchMode: 'bridge',
    resultSummary: zh ? 'Provider reply 已进入桥接派发队列。' : 'Provider reply has been queued through the bridge.',
  });
}

// Puts the responder on the dispatch event; the answer takes it off again.
export function installProviderReplyResponder(host: BridgeHost | null = defaultHost()): () => void {
  if (!host?.addEventListener) return () => {};
  host.addEventListener(DISPATCH_EVENT, respondToProviderReplyDispatch);
  return () => host.removeEventListener?.(DISPATCH_EVENT, respondToProviderReplyDispatch);
}

// The completion listener of a window: every completion event's detail goes to `apply`.
export function listenToProviderReplyCompletions(
  apply: (completion: ProviderReplyCompletion) => unknown,
  host: BridgeHost | null = defaultHost(),
): () => void {
  if (!host?.addEventListener) return () => {};
  const onCompletion = (event: Event) => {
    const detail = (event as CustomEvent<ProviderReplyCompletion | null>).detail;
    if (typeof detail !== 'object' || detail === null) return;
    try {
      void Promise.resolve(apply(detail)).catch(() => {});
    } catch {
      // one bad completion must not stop the next
    }
  };
  host.addEventListener(COMPLETION_EVENT, onCompletion);
  return () => host.removeEventListener?.(COMPLETION_EVENT, onCompletion);
}
