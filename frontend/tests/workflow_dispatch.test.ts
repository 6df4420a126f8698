import { afterEach, describe, expect, it, vi } from 'vitest';
import * as execution from '../src/model/execution';
import { SEAM_UNAVAILABLE } from '../src/model/execution/adapters';
import {
  authorizeDispatch,
  dispatchAdapterRequest,
  executeDispatchRequest,
  decideDispatch,
  describePrimaryStatus,
  dispatchFamilyKey,
  dispatchRequestKey,
  explainPrimaryDispatch,
  idleDispatchState,
  keepDispatchState,
  type DispatchAuthorization,
  type DispatchDecision,
  type DispatchEntryInput,
  type DispatchPlanInput,
  type DispatchRequest,
  type DispatchState,
  type PrimaryStatus,
} from '../src/model/workflow/dispatch';
import { compareRequestIdentity } from '../src/model/workflow/freshness';

const readyPlan = (over: DispatchPlanInput = {}): DispatchPlanInput => ({
  status: 'ready',
  dispatchMode: 'tool_call',
  executionTarget: 'system',
  actionId: 'act-1',
  actionLabel: 'Retry build',
  reason: 'action is authorized for automatic dispatch',
  ...over,
});

// The request payload of a ready plan with no entry and no intervention behind it.
const planOnlyPayload = {
  actionId: 'act-1',
  actionLabel: 'Retry build',
  summary: null,
  title: null,
  lane: null,
  waitingFor: null,
  recommendedActionId: null,
  recommendedActionLabel: null,
};

function grantedRequest(plan = readyPlan(), entry: DispatchEntryInput | null = null, interventions = []): DispatchRequest {
  const authorization = authorizeDispatch(plan, entry, interventions);
  expect(authorization.allowed).toBe(true);
  return authorization.request!;
}

describe('compareRequestIdentity', () => {
  it.each([
    ['same family, other version', { requestFamilyKey: 'f', requestVersion: 'a' }, { requestFamilyKey: 'f', requestVersion: 'b' }, 'fresh_represented_request', true],
    ['same family, both versions missing', { requestFamilyKey: 'f' }, { requestFamilyKey: ' f ', requestVersion: '  ' }, 'unchanged_request', false],
    ['same family and version', { requestFamilyKey: 'f', requestVersion: 'a' }, { requestFamilyKey: 'f', requestVersion: ' a' }, 'unchanged_request', false],
    ['a family against none', { requestFamilyKey: 'f', requestVersion: 'a' }, { requestVersion: 'a' }, 'new_request', true],
    ['two family keys of spaces', { requestFamilyKey: '  ' }, { requestFamilyKey: '  ' }, 'new_request', true],
    ['other families', { requestFamilyKey: 'f' }, { requestFamilyKey: 'g' }, 'new_request', true],
  ])('%s', (_name, previous, next, freshness, changed) => {
    const comparison = compareRequestIdentity(previous, next);
    expect(comparison.freshness).toBe(freshness);
    expect(comparison.changed).toBe(changed);
  });

  it('reports the trimmed inputs, missing ones as null', () => {
    expect(compareRequestIdentity(null, { requestFamilyKey: ' f ', requestVersion: '' })).toEqual({
      previousRequestFamilyKey: null,
      previousRequestVersion: null,
      nextRequestFamilyKey: 'f',
      nextRequestVersion: null,
      sameFamily: false,
      sameVersion: false,
      changed: true,
      freshness: 'new_request',
    });
  });
});

describe('authorizeDispatch refusals', () => {
  it.each<[string, DispatchPlanInput | null, string, string]>([
    ['no plan', null, 'not_ready', 'workflow is not dispatch-ready'],
    ['an observe plan gives its reason', readyPlan({ status: 'observe', reason: ' no executable next action is available ' }), 'not_ready', 'no executable next action is available'],
    ['an observe plan without a reason', readyPlan({ status: 'observe', reason: '  ' }), 'not_ready', 'workflow is not dispatch-ready'],
    ['awaiting confirmation', readyPlan({ status: 'awaiting_confirmation', reason: 'human confirmation required before dispatch' }), 'not_ready', 'human confirmation required before dispatch'],
    ['a human target', readyPlan({ executionTarget: 'human' }), 'non_system_target', 'execution target is not system-dispatchable'],
    ['dispatch mode none', readyPlan({ dispatchMode: 'none' }), 'dispatch_mode_unresolved', 'dispatch mode is unresolved'],
    ['a mode that is no execution mode', readyPlan({ dispatchMode: 'shell' as never }), 'dispatch_mode_unresolved', 'dispatch mode is unresolved'],
    ['no action id', readyPlan({ actionId: ' ' }), 'missing_action_id', 'dispatch action id is missing'],
  ])('%s', (_name, plan, reason, detail) => {
    expect(authorizeDispatch(plan, null, [])).toEqual({ allowed: false, reason, detail, request: null });
  });
});

describe('authorizeDispatch requests', () => {
  it('builds a workflow request from the plan alone when there is no primary entry', () => {
    expect(authorizeDispatch(readyPlan(), null, [])).toEqual({
      allowed: true,
      reason: 'ready',
      detail: null,
      request: {
        mode: 'tool_call',
        itemId: 'workflow:act-1',
        actionId: 'act-1',
        actionLabel: 'Retry build',
        taskId: null,
        taskRunId: null,
        sourceToolRunId: null,
        requestVersion: '@',
        payload: planOnlyPayload,
      },
    });
  });

  it.each<[string, DispatchEntryInput, string]>([
    ['a task run id', { taskRunId: 'run-7', sourceToolRunId: 'src-7', taskId: 'task-7' }, 'workflow:run-7'],
    ['a source tool run id', { sourceToolRunId: 'src-7', taskId: 'task-7' }, 'workflow:src-7'],
    ['only a task id', { taskId: 'task-7' }, 'workflow:task-7'],
    ['no identity at all', { title: 'Build' }, 'workflow:act-1'],
  ])('names a workflow item by %s when the entry has no intervention', (_name, entry, itemId) => {
    expect(grantedRequest(readyPlan(), { updatedAt: 900, ...entry }).itemId).toBe(itemId);
  });

  it('takes the primary intervention for item id, version and payload, the entry first for identity', () => {
    const entry = {
      interventionId: 'int-1',
      taskRunId: 'run-1',
      title: 'Build',
      summary: '  ',
      lane: 'auto_ready' as const,
      updatedAt: 500,
    };
    const interventions = [
      { id: 'int-0', lastActionStatus: 'failed', lastActionAt: 1 },
      {
        id: 'int-1',
        taskId: 'task-1',
        taskRunId: 'run-other',
        sourceToolRunId: 'src-1',
        status: 'pending',
        lastActionStatus: 'succeeded',
        lastActionAt: 1700,
        resolvedAt: 1600,
        updatedAt: 1500,
        waitingFor: 'review',
        recommendedActionId: 'act-1',
        recommendedActionLabel: 'Approve',
      },
    ];
    const request = grantedRequest(readyPlan(), entry, interventions as never);
    expect(request).toMatchObject({
      itemId: 'int-1',
      taskId: 'task-1',
      taskRunId: 'run-1',
      sourceToolRunId: 'src-1',
      requestVersion: 'succeeded@1700',
    });
    expect(request.payload).toEqual({
      actionId: 'act-1',
      actionLabel: 'Retry build',
      summary: 'Build',
      title: 'Build',
      lane: 'auto_ready',
      waitingFor: 'review',
      recommendedActionId: 'act-1',
      recommendedActionLabel: 'Approve',
    });
  });

  it.each([
    ['the last action', { lastActionStatus: 'running', status: 'presented', lastActionAt: 40, resolvedAt: 30, updatedAt: 20 }, 'running@40'],
    ['the status and decision time', { status: 'resolved', resolvedAt: 30, updatedAt: 20 }, 'resolved@30'],
    ['the update time', { status: 'pending', updatedAt: 20 }, 'pending@20'],
    ['the entry time when the item has none', {}, '@10'],
  ])('versions the request by %s', (_name, item, version) => {
    const request = grantedRequest(readyPlan(), { interventionId: 'int-9', updatedAt: 10 }, [{ id: 'int-9', ...item }] as never);
    expect(request.requestVersion).toBe(version);
  });

  it('keeps the entry intervention id even when the list lacks that intervention', () => {
    const request = grantedRequest(readyPlan(), { interventionId: 'int-2', updatedAt: 10 }, [{ id: 'int-3', status: 'pending', updatedAt: 99 }] as never);
    expect(request.itemId).toBe('int-2');
    expect(request.requestVersion).toBe('@10');
  });
});

describe('request keys', () => {
  it('joins mode, item, action and run identity, with the version after it', () => {
    const request = grantedRequest(readyPlan(), { taskRunId: 'run-1', updatedAt: 5 });
    expect(dispatchFamilyKey(request)).toBe('tool_call|workflow:run-1|act-1|run-1|');
    expect(dispatchRequestKey(request)).toBe('tool_call|workflow:run-1|act-1|run-1||@5');
  });

  it('is null without a request', () => {
    expect(dispatchFamilyKey(null)).toBeNull();
    expect(dispatchRequestKey(undefined)).toBeNull();
  });
});

function stateFor(request: DispatchRequest, over: Partial<DispatchState>): DispatchState {
  return {
    ...idleDispatchState(),
    requestKey: dispatchRequestKey(request),
    requestFamilyKey: dispatchFamilyKey(request),
    requestVersion: request.requestVersion,
    ...over,
  };
}

describe('decideDispatch', () => {
  const now = 1_000_000;
  const request = grantedRequest(readyPlan(), { interventionId: 'int-1', updatedAt: 10 }, [{ id: 'int-1', status: 'pending', updatedAt: 100 }] as never);
  const granted: DispatchAuthorization = { allowed: true, reason: 'ready', detail: null, request };

  it('blocks a refused authorization and carries its reason and detail', () => {
    const refused = authorizeDispatch(readyPlan({ executionTarget: 'human' }));
    expect(decideDispatch(refused, null, null, now)).toEqual({
      allowed: false,
      reason: 'authorization_blocked',
      authorizationReason: 'non_system_target',
      authorizationDetail: 'execution target is not system-dispatchable',
      request: null,
      requestKey: null,
    });
  });

  it.each<[string, DispatchAuthorization | null]>([
    ['no authorization', null],
    ['an allowed authorization without a request', { allowed: true, reason: 'ready', detail: null, request: null }],
  ])('needs an authorization with a request: %s', (_name, authorization) => {
    const decision = decideDispatch(authorization, null, null, now);
    expect(decision).toMatchObject({ allowed: false, reason: 'missing_authorization', request: null, requestKey: null });
    expect(decision).not.toHaveProperty('requestFreshness');
    expect(decision.authorizationReason).toBe(authorization ? 'ready' : null);
  });

  it.each<[string, Partial<DispatchState> | null, string, string]>([
    ['no state yet', null, 'allowed', 'new_request'],
    ['the idle state of this request', { status: 'idle' }, 'allowed', 'unchanged_request'],
    ['pending', { status: 'pending', lastAttemptAt: now - 5 }, 'already_pending', 'unchanged_request'],
    ['succeeded', { status: 'succeeded', lastSuccessAt: now - 5 }, 'already_succeeded', 'unchanged_request'],
    ['failed 29,999 ms ago', { status: 'failed', lastErrorAt: now - 29_999 }, 'cooldown', 'unchanged_request'],
    ['failed 30,000 ms ago', { status: 'failed', lastErrorAt: now - 30_000 }, 'allowed', 'unchanged_request'],
    ['failed without an error time', { status: 'failed', lastErrorAt: null }, 'allowed', 'unchanged_request'],
  ])('same request, %s', (_name, over, reason, freshness) => {
    const state = over === null ? null : stateFor(request, over);
    const decision = decideDispatch(granted, state, undefined, now);
    expect(decision).toEqual({
      allowed: reason === 'allowed',
      reason,
      authorizationReason: 'ready',
      authorizationDetail: null,
      request,
      requestKey: dispatchRequestKey(request),
      requestFreshness: freshness,
    });
  });

  it('authorizes a ready local-only plan, and the decision allows it', () => {
    const authorization = authorizeDispatch(readyPlan({ dispatchMode: 'local_only' }));
    expect(authorization).toMatchObject({ allowed: true, reason: 'ready', request: { mode: 'local_only', itemId: 'workflow:act-1' } });
    expect(decideDispatch(authorization, null, null, 0)).toMatchObject({ allowed: true, reason: 'allowed' });
  });

  it('follows the given cooldown', () => {
    const state = stateFor(request, { status: 'failed', lastErrorAt: now - 1_000 });
    expect(decideDispatch(granted, state, { cooldownMs: 1_000 }, now).reason).toBe('allowed');
    expect(decideDispatch(granted, state, { cooldownMs: 1_001 }, now).reason).toBe('cooldown');
  });

  it('allows a refreshed version of work that already succeeded or failed', () => {
    for (const status of ['succeeded', 'failed', 'pending'] as const) {
      const earlier = stateFor(request, { status, lastErrorAt: now - 1, requestVersion: 'pending@50' });
      earlier.requestKey = `${dispatchFamilyKey(request)}|pending@50`;
      const decision = decideDispatch(granted, earlier, null, now);
      expect(decision.reason).toBe('allowed');
      expect(decision.requestFreshness).toBe('fresh_represented_request');
    }
  });
});

describe('keepDispatchState', () => {
  const request = grantedRequest(readyPlan(), { interventionId: 'int-1', updatedAt: 10 }, [{ id: 'int-1', status: 'pending', updatedAt: 100 }] as never);

  it('keeps the state of the same request unchanged', () => {
    const stored = stateFor(request, { status: 'succeeded', lastAttemptAt: 5, lastSuccessAt: 6, lastSummary: 'done' });
    expect(keepDispatchState(stored, request)).toEqual(stored);
  });

  it('starts a refreshed version of the same family from idle', () => {
    const stored = stateFor(request, { status: 'succeeded', requestVersion: 'pending@50', lastSuccessAt: 6 });
    stored.requestKey = `${dispatchFamilyKey(request)}|pending@50`;
    expect(keepDispatchState(stored, request)).toEqual({
      ...idleDispatchState(),
      requestKey: dispatchRequestKey(request),
      requestFamilyKey: dispatchFamilyKey(request),
      requestVersion: 'pending@100',
    });
  });

  it.each<[string, unknown]>([
    ['nothing stored', null],
    ['a stored value that is no record', 'pending'],
    ['a stored state of a request that is gone', { requestKey: 'k', requestFamilyKey: 'f', requestVersion: 'v', status: 'failed', lastErrorAt: 3 }],
  ])('is idle without a request: %s', (_name, stored) => {
    expect(keepDispatchState(stored as DispatchState, null)).toEqual(idleDispatchState());
  });

  it('reads a stored state defensively', () => {
    const stored = { ...stateFor(request, {}), status: 'exploded', lastErrorAt: 'yesterday', lastError: '  ' };
    expect(keepDispatchState(stored as never, request)).toEqual({ ...stateFor(request, {}), status: 'idle' });
  });
});

describe('describePrimaryStatus', () => {
  const entry: DispatchEntryInput = { interventionId: 'int-1', blockedReason: 'needs a key', escalationReason: 'failing', suppressionReason: 'held' };
  const decision = (reason: DispatchDecision['reason'], over: Partial<DispatchDecision> = {}): DispatchDecision => ({
    allowed: reason === 'allowed',
    reason,
    authorizationReason: null,
    authorizationDetail: null,
    request: null,
    requestKey: null,
    ...over,
  });
  const refusedAuthorization: DispatchAuthorization = { allowed: false, reason: 'not_ready', detail: 'plan reason', request: null };
  const grantedAuthorization: DispatchAuthorization = { allowed: true, reason: 'ready', detail: null, request: null };

  it.each<[string, DispatchEntryInput | null, DispatchDecision | null, DispatchPlanInput | null, DispatchAuthorization | null, PrimaryStatus]>([
    ['no primary entry, whatever the decision', null, decision('cooldown'), readyPlan(), grantedAuthorization, { reason: 'idle', detail: null }],
    ['already succeeded', entry, decision('already_succeeded', { requestFreshness: 'unchanged_request' }), null, null, { reason: 'already_succeeded', detail: 'current primary already dispatched successfully; waiting for fresh work' }],
    ['already succeeded, refreshed', entry, decision('already_succeeded', { requestFreshness: 'fresh_represented_request' }), null, null, { reason: 'already_succeeded', detail: 'current primary was refreshed after a prior success and is being treated as fresh work again' }],
    ['already pending', entry, decision('already_pending'), null, null, { reason: 'already_pending', detail: 'current primary dispatch is already pending' }],
    ['cooldown', entry, decision('cooldown', { requestFreshness: 'unchanged_request' }), null, null, { reason: 'cooldown', detail: 'current primary is still in dispatch cooldown after the last failure' }],
    ['cooldown, refreshed', entry, decision('cooldown', { requestFreshness: 'fresh_represented_request' }), null, null, { reason: 'cooldown', detail: 'current primary was refreshed, but this exact refreshed request is still cooling down after the last failure' }],
    ['a blocked decision with its detail', entry, decision('authorization_blocked', { authorizationDetail: 'dispatch mode is unresolved' }), null, null, { reason: 'authorization_blocked', detail: 'dispatch mode is unresolved' }],
    ['a blocked decision without detail', entry, decision('authorization_blocked'), null, null, { reason: 'authorization_blocked', detail: 'current primary is not yet dispatch-authorized' }],
    ['a refused authorization hides a plan awaiting confirmation', entry, null, { status: 'awaiting_confirmation', reason: 'confirm it' }, refusedAuthorization, { reason: 'authorization_blocked', detail: 'plan reason' }],
    ['a plan awaiting confirmation', entry, null, { status: 'awaiting_confirmation' }, null, { reason: 'awaiting_confirmation', detail: 'current primary still needs human confirmation before continuing' }],
    ['a blocked plan with its reason', entry, null, { status: 'blocked', reason: 'failure' }, null, { reason: 'blocked', detail: 'failure' }],
    ['a blocked plan falls back to the entry', entry, null, { status: 'blocked' }, null, { reason: 'blocked', detail: 'needs a key' }],
    ['a blocked plan and a bare entry', { interventionId: 'int-1' }, null, { status: 'blocked' }, null, { reason: 'blocked', detail: 'current primary is blocked' }],
    ['a deferred entry', { deferred: true, deferredReason: 'held by workflow operator' }, decision('allowed'), readyPlan(), grantedAuthorization, { reason: 'deferred', detail: 'held by workflow operator' }],
    ['a deferred entry without a reason', { deferred: true }, null, null, null, { reason: 'deferred', detail: 'current primary is deferred for later handling' }],
    ['an allowed decision', entry, decision('allowed'), { status: 'observe' }, grantedAuthorization, { reason: 'dispatch_allowed', detail: null }],
    ['a ready plan', entry, null, readyPlan(), null, { reason: 'dispatch_allowed', detail: null }],
    ['observe with the plan reason', entry, null, { status: 'observe', reason: 'watching' }, null, { reason: 'observe', detail: 'watching' }],
    ['observe falls back to the suppression', entry, null, { status: 'observe' }, null, { reason: 'observe', detail: 'held' }],
    ['observe with nothing to say', { interventionId: 'int-1' }, null, null, null, { reason: 'observe', detail: null }],
  ])('%s', (_name, primary, dispatchDecision, plan, authorization, status) => {
    expect(describePrimaryStatus(primary, dispatchDecision, plan, authorization)).toEqual(status);
  });
});

describe('explainPrimaryDispatch', () => {
  const withFreshness = (requestFreshness?: DispatchDecision['requestFreshness']) =>
    ({ allowed: false, reason: 'cooldown', authorizationReason: null, authorizationDetail: null, request: null, requestKey: null, requestFreshness }) as DispatchDecision;

  it.each<[string, DispatchDecision | null, PrimaryStatus | null, string | null]>([
    ['no status', withFreshness('unchanged_request'), null, null],
    ['dispatch allowed', withFreshness('unchanged_request'), { reason: 'dispatch_allowed', detail: 'x' }, null],
    ['idle', null, { reason: 'idle', detail: 'x' }, null],
    ['refreshed after success', withFreshness('fresh_represented_request'), { reason: 'already_succeeded', detail: 'd' }, 'fresh re-presented work replaced the previous success, so the workflow is waiting for the next distinct dispatch opportunity'],
    ['refreshed in cooldown', withFreshness('fresh_represented_request'), { reason: 'cooldown', detail: 'd' }, 'fresh re-presented work was detected, but this refreshed request is still in cooldown after the last failed dispatch'],
    ['unchanged after success', withFreshness('unchanged_request'), { reason: 'already_succeeded', detail: 'd' }, 'the current primary is the same request that already succeeded; no fresh re-presented work has arrived yet'],
    ['unchanged in cooldown', withFreshness('unchanged_request'), { reason: 'cooldown', detail: 'd' }, 'the current primary is unchanged and remains in cooldown after the last failed dispatch'],
    ['a new request in cooldown', withFreshness('new_request'), { reason: 'cooldown', detail: 'the detail' }, 'the detail'],
    ['refreshed but pending', withFreshness('fresh_represented_request'), { reason: 'already_pending', detail: 'current primary dispatch is already pending' }, 'current primary dispatch is already pending'],
    ['no decision', null, { reason: 'observe', detail: null }, null],
  ])('%s', (_name, decision, status, explanation) => {
    expect(explainPrimaryDispatch(decision, status)).toBe(explanation);
  });
});

describe('executeDispatchRequest', () => {
  afterEach(() => vi.restoreAllMocks());
  const requestIn = (mode: string, payload: Record<string, unknown> = {}) => {
    const request = grantedRequest(readyPlan({ dispatchMode: mode as DispatchPlanInput['dispatchMode'] }), { taskRunId: 'run-1', taskId: 'task-1', updatedAt: 5 });
    return { ...request, payload: { ...request.payload, ...payload } };
  };

  it.each(['local_only', 'shell'])('runs no adapter for the mode %s', async (mode) => {
    const run = vi.spyOn(execution, 'runAdapter');
    const request = { ...requestIn('local_only'), mode } as DispatchRequest;
    expect(await executeDispatchRequest(request)).toEqual({
      ok: false,
      mode: 'local_only',
      summary: 'Local-only workflow dispatch is not adapter-executable.',
      metadata: { request },
    });
    expect(run).not.toHaveBeenCalled();
  });

  it('hands the tool-call seam the workflow tool with the action id as operation; it has no body', async () => {
    const request = requestIn('tool_call');
    const result = await executeDispatchRequest(request);
    expect(result).toMatchObject({ ok: false, mode: 'tool_call', adapterStatus: 'failed', summary: SEAM_UNAVAILABLE.tool_call });
    expect(result.metadata.request).toEqual({
      mode: 'tool_call',
      itemId: 'workflow:run-1',
      actionId: 'act-1',
      payload: {
        ...planOnlyPayload,
        taskId: 'task-1',
        taskRunId: 'run-1',
        sourceToolRunId: null,
        toolName: 'workflow',
        operation: 'act-1',
        args: {},
        previewText: 'Retry build',
      },
    });
  });

  it.each<[string, string, Record<string, unknown>, Record<string, unknown>]>([
    ['tool call payload fields win', 'tool_call', { toolName: ' git ', operation: 'push', args: { force: false }, previewText: '  ', summary: 'Push it' }, { toolName: 'git', operation: 'push', args: { force: false }, previewText: 'Push it' }],
    ['a list is no argument record', 'tool_call', { args: ['a'] }, { args: {} }],
    ['provider reply from the label', 'provider_reply', { waitingFor: ' review ' }, { messageTemplate: 'Retry build', taskName: 'Retry build', waitingFor: 'review' }],
    ['provider reply from the payload', 'provider_reply', { messageTemplate: ' Go on ', title: 'Build' }, { messageTemplate: 'Go on', taskName: 'Build', waitingFor: null }],
    ['provider reply with nothing', 'provider_reply', { actionLabel: ' ' }, { messageTemplate: 'Continue the workflow and write back the result.', taskName: 'workflow task' }],
    ['panel from the label', 'open_panel', {}, { panelKind: 'workflow', previewRef: null, title: 'Retry build', focusTab: null }],
    ['panel from the payload', 'open_panel', { panelKind: 'diff', previewRef: ' r1 ', title: 'Build', focusTab: 'files' }, { panelKind: 'diff', previewRef: 'r1', title: 'Build', focusTab: 'files' }],
    ['panel with nothing', 'open_panel', { actionLabel: null }, { title: 'Workflow details' }],
  ])('shapes the adapter payload: %s', (_name, mode, payload, expected) => {
    expect(dispatchAdapterRequest(requestIn(mode, payload)).payload).toMatchObject(expected);
  });

  it('hands the shaped request to the adapter of its mode', async () => {
    const run = vi.spyOn(execution, 'runAdapter').mockResolvedValue({ ok: false, mode: 'open_panel', summary: 'no', metadata: {} });
    const request = requestIn('open_panel');
    expect(await executeDispatchRequest(request)).toMatchObject({ ok: false, summary: 'no' });
    expect(run).toHaveBeenCalledWith(dispatchAdapterRequest(request));
  });
});
