// A host's provider-reply bridge for tests: it accepts a dispatch that names a target, answers
// with a receipt, and 300 ms later raises the completion with the dispatch's idempotency key;
// a dispatch without a target is rejected and completes as failed.
import { COMPLETION_EVENT, hasTargetIdentity } from '../../src/model/execution/adapters';
import type { BridgeHost, ProviderReplyCompletion, ProviderReplyDispatch } from '../../src/model/execution/types';

export const BRIDGE_DELAY_MS = 300;
export const DELIVERED = 'Delivered by the test bridge.';
export const REJECTED = 'The test bridge refused a dispatch without a target.';

export function installTestBridge(host: EventTarget & BridgeHost): ProviderReplyDispatch[] {
  const sent: ProviderReplyDispatch[] = [];
  host.dispatchWobbinProviderReply = (dispatch: ProviderReplyDispatch) => {
    sent.push(dispatch);
    const envelope = dispatch.bridgePayload;
    const accepted = hasTargetIdentity(envelope.target);
    const t = Date.now();
    const completion: ProviderReplyCompletion = {
      taskId: envelope.request.taskId,
      adapterStatus: accepted ? 'succeeded' : 'failed',
      resultSummary: accepted ? DELIVERED : REJECTED,
      rollbackToken: envelope.failover.rollbackToken,
      idempotencyKey: envelope.failover.idempotencyKey,
      providerReplyMessage: envelope.outbound.message,
      deliveryStatus: accepted ? 'sent' : 'failed',
      pendingReason: null,
      metadata: { bridgeName: 'test-bridge', bridgeCompletedAt: t + BRIDGE_DELAY_MS, bridgeFailureCode: null, bridgeFailureMessage: null },
      markInterventionFailed: !accepted,
    };
    setTimeout(() => host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: completion })), BRIDGE_DELAY_MS);
    return { accepted, bridgeName: 'test-bridge', acceptedAt: t, pendingReason: 'The test bridge will complete shortly.', dispatchMode: 'bridge' };
  };
  return sent;
}
