import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildIdempotencyKey,
  buildRollbackToken,
  composeOutboundMessage,
  runAdapter,
  summarizeAdapterPayload,
  COMPLETION_EVENT,
  DISPATCH_EVENT,
} from '../src/model/execution/adapters';
import {
  installProviderReplyMock,
  installProviderReplyResponder,
  listenToProviderReplyCompletions,
} from '../src/model/execution/bridge';
import type { AdapterRequest, BridgeHost, ProviderReplyCompletion, ProviderReplyDispatch } from '../src/model/execution/types';
import { setLang } from '../src/texts';

const NOW = 1_800_000_000_000;

// A window of its own for each test: events, and whatever bridge the test puts on it.
const newHost = () => new EventTarget() as EventTarget & BridgeHost;

function completions(host: EventTarget) {
  const seen: ProviderReplyCompletion[] = [];
  host.addEventListener(COMPLETION_EVENT, (e) => seen.push((e as CustomEvent<ProviderReplyCompletion>).detail));
  return seen;
}

const reply = (payload: Record<string, unknown>): AdapterRequest => ({
  mode: 'provider_reply',
  itemId: 'monitor:t1',
  actionId: 't1-approve',
  payload: { taskId: 't1', taskName: 'Build', userDecision: 'approved', idempotencyKey: 'provider-reply:t1:approve', ...payload },
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  setLang('en');
});

describe('texts of a request', () => {
  it.each([
    [{ userDecision: 'approved', taskName: 'Build', waitingFor: 'review' }, 'The user approved Build. Continue execution and write back the result. Previous wait condition: review.'],
    [{ userDecision: 'approved' }, 'The user approved this task. Continue execution and write back the result.'],
    [{ userDecision: 'continued', sourceRef: ' ref ' }, 'Continue ref on the current path and write back the result.'],
    [{ userDecision: 'retried', taskName: '  ', sourceRef: 'r' }, 'Retry r and write back the result.'],
    [{ userDecision: 'whatever', userNote: 'be quick' }, 'Please continue this task and write back the result. Operator note: be quick.'],
    [{ message: '  ', messageTemplate: 'Go on.', waitingFor: 'w', userNote: 'n' }, 'Go on. Previous wait condition: w. Operator note: n.'],
    [{ message: 'Exact.', messageTemplate: 'Go on.' }, 'Exact.'],
  ])('outbound message of %j', (payload, message) => {
    expect(composeOutboundMessage(payload)).toBe(message);
  });

  it.each([
    ['provider_reply', { userDecision: 'approved' }, 'Approval acknowledged and prepared for provider reply.'],
    ['provider_reply', { userDecision: 'continued', providerId: 'p', sessionKey: 's', sourceRef: 'r', waitingFor: 'w', userNote: 'n' }, 'Continue instruction prepared for provider reply. (target=p · task=r · waiting=w · note=n)'],
    ['provider_reply', { messageTemplate: 'Hi', sessionKey: 's' }, 'Hi (target=s)'],
    ['provider_reply', {}, 'Provider reply prepared for async dispatch.'],
    ['tool_call', { toolName: 'git', operation: 'retry_task' }, 'git.retry_task prepared through seam stub.'],
    ['tool_call', {}, 'tool.run prepared through seam stub.'],
    ['open_panel', { panelKind: 'logs' }, 'Panel logs prepared through seam stub.'],
    ['open_panel', {}, 'Panel details prepared through seam stub.'],
  ])('%s summary of %j', (mode, payload, summary) => {
    expect(summarizeAdapterPayload(mode, payload)).toBe(summary);
  });

  it.each([
    [{ idempotencyKey: ' own ', taskId: 't' }, 'own', 'tool_call:t:a1'],
    [{ taskId: 't', sessionKey: 's', requestNonce: 'n' }, 'tool_call:t:s:a1:n', 'tool_call:s:a1'],
    [{ taskId: 't', actionId: 'pa' }, 'tool_call:t:pa', 'tool_call:t:a1'],
    [{}, 'tool_call:a1', 'tool_call:item-1:a1'],
  ])('idempotency key and rollback token of %j', (payload, key, token) => {
    const request: AdapterRequest = { mode: 'tool_call', itemId: 'item-1', actionId: 'a1', payload };
    expect(buildIdempotencyKey('tool_call', request)).toBe(key);
    expect(buildRollbackToken('tool_call', request)).toBe(token);
  });
});

describe('registry', () => {
  it('answers for a mode without an adapter', async () => {
    const request: AdapterRequest = { mode: 'local_only', itemId: 'i', actionId: 'a', payload: {} };
    expect(await runAdapter(request, newHost())).toEqual({
      ok: false,
      mode: 'local_only',
      summary: 'No adapter registered for local_only.',
      metadata: { request },
    });
  });

  it.each([
    ['tool_call', { actionLabel: ' Retry with write-back ', toolName: 'git' }, 'Retry with write-back'],
    ['tool_call', { operation: 'retry_task' }, 'tool.retry_task prepared through seam stub.'],
    ['open_panel', { panelKind: 'logs', taskId: 't' }, 'Panel logs prepared through seam stub.'],
  ])('the %s seam succeeds at once with %j', async (mode, payload, summary) => {
    const request: AdapterRequest = { mode, itemId: 'i', actionId: 'a', payload };
    expect(await runAdapter(request, newHost())).toEqual({
      ok: true,
      mode,
      pending: false,
      summary,
      adapterStatus: 'succeeded',
      resultSummary: summary,
      rollbackToken: buildRollbackToken(mode, request),
      idempotencyKey: buildIdempotencyKey(mode, request),
      metadata: { stub: true, adapterMode: mode, request },
    });
  });
});

describe('provider reply through the built-in mock', () => {
  it('accepts a target known by its provider name and completes 300 ms later in the same window', async () => {
    const host = newHost();
    expect(installProviderReplyMock(host)).toBe(true);
    const seen = completions(host);
    const other = completions(newHost());
    const result = await runAdapter(reply({ providerName: 'OpenClaw', taskRunId: 'run-1' }), host);
    expect(result).toMatchObject({
      ok: true,
      pending: true,
      adapterStatus: 'pending',
      resultSummary: 'Provider reply accepted by the built-in mock bridge.',
      idempotencyKey: 'provider-reply:t1:approve',
      rollbackToken: 'provider_reply:t1:t1-approve',
      summary:
        'The user approved Build. Continue execution and write back the result. (target=OpenClaw · task=Build)',
    });
    expect(result.metadata).toMatchObject({
      stub: false,
      dispatchMode: 'bridge',
      bridgeName: 'provider-reply.mock-window-bridge',
      deliveryStatus: 'staged',
      pendingReason: 'Mock bridge accepted dispatch and will emit completion shortly.',
      failureReason: null,
      asyncHandle: { accepted: true, deliveryRef: 'session:t1-approve:provider-reply:t1:approve', acceptedAt: NOW },
      providerReply: {
        dispatchState: 'queued',
        dispatchMode: 'bridge',
        completionState: 'awaiting_async_completion',
        bridge: { deliveryRef: 'session:t1-approve:provider-reply:t1:approve', acceptedAt: NOW, completedAt: null, failedAt: null },
      },
    });
    vi.advanceTimersByTime(299);
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([
      {
        taskId: 't1',
        adapterStatus: 'succeeded',
        resultSummary: 'Provider reply dispatched through the built-in mock bridge.',
        rollbackToken: 'provider_reply:t1:t1-approve',
        idempotencyKey: 'provider-reply:t1:approve',
        providerReplyMessage: 'The user approved Build. Continue execution and write back the result.',
        deliveryStatus: 'sent',
        pendingReason: null,
        metadata: {
          bridgeName: 'provider-reply.mock-window-bridge',
          bridgeCompletedAt: NOW + 300,
          bridgeFailureCode: null,
          bridgeFailureMessage: null,
        },
        markInterventionFailed: false,
      },
    ]);
    expect(other).toHaveLength(0);
  });

  it('rejects a dispatch without target identity and still sends a failed completion', async () => {
    const host = newHost();
    installProviderReplyMock(host);
    const seen = completions(host);
    const result = await runAdapter(reply({ providerName: '   ' }), host);
    expect(result).toMatchObject({
      ok: false,
      pending: false,
      adapterStatus: 'failed',
      resultSummary: 'Provider reply rejected by the built-in mock bridge.',
    });
    expect(result.metadata).toMatchObject({ failureReason: 'Mock bridge rejected the dispatch.', pendingReason: null, deliveryStatus: 'failed' });
    expect((result.metadata.providerReply as { dispatchState: string }).dispatchState).toBe('failed');
    vi.advanceTimersByTime(300);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({
      adapterStatus: 'failed',
      deliveryStatus: 'failed',
      markInterventionFailed: true,
      metadata: { bridgeFailureCode: 'missing_target_identity', bridgeCompletedAt: NOW + 300 },
    });
  });

  it('stays out when a host brought its own function or the mock is already there', () => {
    const own = vi.fn();
    const withOwn = Object.assign(newHost(), { dispatchWobbinProviderReply: own });
    expect(installProviderReplyMock(withOwn)).toBe(false);
    expect(withOwn.dispatchWobbinProviderReply).toBe(own);
    expect(withOwn.__wobbinProviderReplyMockInstalled).toBeUndefined();
    const flagged = Object.assign(newHost(), { __wobbinProviderReplyMockInstalled: true });
    expect(installProviderReplyMock(flagged)).toBe(false);
    expect(flagged.dispatchWobbinProviderReply).toBeUndefined();
    const fresh = newHost();
    installProviderReplyMock(fresh);
    expect(fresh.__wobbinProviderReplyMockInstalled).toBe(true);
    expect(installProviderReplyMock(fresh)).toBe(false);
  });
});

describe('provider reply through a host or the dispatch event', () => {
  it('falls back to the stub receipt when the host function answers nothing, and no completion follows', async () => {
    const seen: ProviderReplyDispatch[] = [];
    const host = Object.assign(newHost(), { dispatchWobbinProviderReply: (d: ProviderReplyDispatch) => void seen.push(d) });
    const done = completions(host);
    const result = await runAdapter(reply({ sessionKey: 'S' }), host);
    expect(seen[0].summary).toBe(result.summary);
    expect(seen[0].bridgePayload.bridge).toBeNull();
    expect(seen[0].bridgePayload.target).toEqual({
      channel: 'session',
      sessionKey: 'S',
      providerId: null,
      providerName: null,
      conversationId: null,
      targetMessageId: null,
    });
    expect(result).toMatchObject({
      ok: true,
      pending: true,
      adapterStatus: 'pending',
      resultSummary: 'Provider reply pending for S. Awaiting async completion (session:t1-approve:provider-reply:t1:approve).',
    });
    expect(result.metadata).toMatchObject({ stub: true, bridgeName: 'provider-reply.stub-bridge', bridgeDispatch: null, dispatchMode: 'stub' });
    vi.advanceTimersByTime(10_000);
    expect(done).toHaveLength(0);
  });

  it('lets an exception of the host function reach the caller', async () => {
    const host = Object.assign(newHost(), {
      dispatchWobbinProviderReply: () => {
        throw new Error('host down');
      },
    });
    await expect(runAdapter(reply({ sessionKey: 'S' }), host)).rejects.toThrow('host down');
  });

  it('takes the first respondWith of the dispatch event, also a promise', async () => {
    const host = newHost();
    host.addEventListener(DISPATCH_EVENT, (e) =>
      (e as CustomEvent).detail.respondWith(Promise.resolve({ accepted: false, bridgeName: 'first' })),
    );
    host.addEventListener(DISPATCH_EVENT, (e) => (e as CustomEvent).detail.respondWith({ accepted: true, bridgeName: 'second' }));
    const result = await runAdapter(reply({ sessionKey: 'S' }), host);
    expect(result).toMatchObject({ ok: false, adapterStatus: 'failed', resultSummary: 'Provider reply failed for S.' });
    expect(result.metadata).toMatchObject({ bridgeName: 'first', bridgeDispatch: { accepted: false, bridgeName: 'first' } });
  });

  it.each([
    ['no listener', () => {}],
    ['an answer after the event has passed', (e: Event) => setTimeout(() => (e as CustomEvent).detail.respondWith({ accepted: false }), 0)],
    ['a rejected promise', (e: Event) => (e as CustomEvent).detail.respondWith(Promise.reject(new Error('no')))],
  ])('treats %s as no answer', async (_, listener) => {
    const host = newHost();
    host.addEventListener(DISPATCH_EVENT, listener);
    const result = await runAdapter(reply({ providerId: 'P' }), host);
    expect(result).toMatchObject({ ok: true, pending: true });
    expect(result.metadata).toMatchObject({ stub: true, bridgeName: 'provider-reply.stub-bridge' });
  });

  it('the window responder accepts at once in the page language and sends no completion', async () => {
    setLang('zh');
    const host = newHost();
    const remove = installProviderReplyResponder(host);
    const done = completions(host);
    const result = await runAdapter(reply({ providerName: 'OpenClaw', replyChannel: 'thread' }), host);
    expect(result).toMatchObject({ ok: true, pending: true, resultSummary: 'Provider reply 已进入桥接派发队列。' });
    expect(result.metadata).toMatchObject({
      stub: false,
      bridgeName: 'provider-reply.frontend-bridge',
      pendingReason: '已通过前端 bridge 受理，等待异步完成回写。',
      asyncHandle: { deliveryRef: 'thread:t1-approve:provider-reply:t1:approve', acceptedAt: NOW },
    });
    setLang('en');
    const rejected = await runAdapter(reply({}), host);
    expect(rejected).toMatchObject({ ok: false, resultSummary: 'Provider reply has been queued through the bridge.' });
    expect(rejected.metadata).toMatchObject({ failureReason: 'Accepted by the frontend bridge; awaiting async completion write-back.' });
    remove();
    const after = await runAdapter(reply({ providerName: 'OpenClaw' }), host);
    expect(after.metadata).toMatchObject({ bridgeName: 'provider-reply.stub-bridge' });
    vi.advanceTimersByTime(1000);
    expect(done).toHaveLength(0);
  });

  it('hands each completion event to the listener until it is removed', () => {
    const host = newHost();
    const applied: unknown[] = [];
    const stop = listenToProviderReplyCompletions((c) => applied.push(c.taskId), host);
    host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: { taskId: 'a' } }));
    host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: null }));
    stop();
    host.dispatchEvent(new CustomEvent(COMPLETION_EVENT, { detail: { taskId: 'b' } }));
    expect(applied).toEqual(['a']);
  });
});
