import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildIdempotencyKey, buildRollbackToken, COMPLETION_EVENT, composeOutboundMessage, DISPATCH_EVENT, runAdapter, summarizeAdapterPayload } from '../src/model/execution/adapters';
import { listenToProviderReplyCompletions } from '../src/model/execution/bridge';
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
  setLang('en');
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
    [{ userDecision: 'approved' }, 'Approval acknowledged and prepared for provider reply.'],
    [{ userDecision: 'continued', providerId: 'p', sessionKey: 's', sourceRef: 'r', waitingFor: 'w', userNote: 'n' }, 'Continue instruction prepared for provider reply. (target=p · task=r · waiting=w · note=n)'],
    [{ messageTemplate: 'Hi', sessionKey: 's' }, 'Hi (target=s)'],
    [{}, 'Provider reply prepared for async dispatch.'],
  ])('provider reply summary of %j', (payload, summary) => {
    expect(summarizeAdapterPayload(payload)).toBe(summary);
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

  // The tool-call seam has no body; a panel that cannot be shown opens nothing. Both say so.
  it.each([
    ['tool_call', { actionLabel: ' Retry with write-back ', toolName: 'git' }, 'Tool calls are not available in this build; nothing was run.'],
    ['open_panel', { panelKind: 'logs', taskId: 't' }, 'The control panel could not be opened; nothing was opened.'],
  ] as const)('the %s executor that cannot run says so, as a failure', async (mode, payload, reason) => {
    const request: AdapterRequest = { mode, itemId: 'i', actionId: 'a', payload };
    expect(await runAdapter(request, newHost())).toEqual({
      ok: false,
      mode,
      pending: false,
      summary: reason,
      adapterStatus: 'failed',
      resultSummary: reason,
      idempotencyKey: buildIdempotencyKey(mode, request),
      metadata: { adapterMode: mode, unavailable: true, request },
    });
  });
});

describe('provider reply through a host or the dispatch event', () => {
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

  it('hands the host function the dispatch it would send', async () => {
    const seen: ProviderReplyDispatch[] = [];
    const host = Object.assign(newHost(), {
      dispatchWobbinProviderReply: (d: ProviderReplyDispatch) => {
        seen.push(d);
        return { accepted: true, bridgeName: 'host', dispatchMode: 'bridge' };
      },
    });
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
    expect(result).toMatchObject({ ok: true, pending: true, adapterStatus: 'pending' });
    expect(result.metadata).toMatchObject({ stub: false, bridgeName: 'host', dispatchMode: 'bridge' });
  });

  // Nobody took the reply: nothing went out and nothing will complete, and the result says so.
  it.each([
    ['a host function that answers nothing', (host: EventTarget & BridgeHost) => void (host.dispatchWobbinProviderReply = () => undefined)],
    ['no listener', () => {}],
    ['an answer after the event has passed', (host: EventTarget) =>
      host.addEventListener(DISPATCH_EVENT, (e) => setTimeout(() => (e as CustomEvent).detail.respondWith({ accepted: true }), 0))],
    ['a rejected promise', (host: EventTarget) =>
      host.addEventListener(DISPATCH_EVENT, (e) => (e as CustomEvent).detail.respondWith(Promise.reject(new Error('no'))))],
  ])('with %s the reply is not available', async (_, arrange) => {
    const host = newHost();
    arrange(host);
    const done = completions(host);
    const result = await runAdapter(reply({ providerId: 'P' }), host);
    expect(result).toMatchObject({
      ok: false,
      pending: false,
      adapterStatus: 'failed',
      summary: 'No provider-reply bridge is available; nothing was sent.',
      resultSummary: 'No provider-reply bridge is available; nothing was sent.',
      idempotencyKey: 'provider-reply:t1:approve',
    });
    vi.advanceTimersByTime(10_000);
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
