import { describe, expect, it } from 'vitest';
import {
  buildExecutionQueue,
  interventionRequestFamilyKey,
  interventionRequestVersion,
  isEscalatedEntry,
  queueEntryFromIntervention,
  queueEntryIdentity,
  queueEntryKey,
  transitionReasonFor,
  DEFAULT_QUEUE_POLICY,
  type ExecutionQueue,
  type QueueEntry,
  type QueueIntervention,
  type QueueTransition,
  type WorkflowCandidate,
} from '../src/model/workflow/queue';

const NOW = 10_000_000_000;
const MIN = 60_000;

// A pending intervention with an eligible action that a human may run.
function wi(id: string, over: QueueIntervention = {}): QueueIntervention {
  return {
    id,
    taskId: `task-${id}`,
    taskRunId: `run-${id}`,
    sourceToolRunId: `src-${id}`,
    status: 'pending',
    priority: 'medium',
    title: `Title ${id}`,
    summary: `Summary ${id}`,
    eligibleActionId: `${id}-act`,
    eligibleActionLabel: `Do ${id}`,
    eligibleActionExecutionMode: 'local_only',
    recommendedActionId: `${id}-rec`,
    recommendedActionLabel: `Rec ${id}`,
    autoExecutable: false,
    requiresHumanConfirm: false,
    blockedReason: null,
    suppressionReason: null,
    escalationReason: null,
    lastActionStatus: 'idle',
    lastActionAt: null,
    resolvedAt: null,
    updatedAt: NOW - MIN,
    ...over,
  };
}

function candidate(over: Partial<WorkflowCandidate> = {}): WorkflowCandidate {
  return {
    lane: 'assisted',
    actionId: 'derived:run-w:next',
    actionLabel: 'Next step',
    actionExecutionMode: 'unknown',
    allowedExecutor: 'human',
    autoExecutable: false,
    requiresHumanConfirm: false,
    taskId: 'task-w',
    taskRunId: 'run-w',
    sourceToolRunId: null,
    title: 'Workflow task',
    summary: null,
    suppressionReason: null,
    escalationReason: null,
    updatedAt: NOW - MIN,
    ...over,
  };
}

const ids = (entries: QueueEntry[]) => entries.map((e) => e.interventionId ?? `cand:${e.title}`);
const build = (interventions: QueueIntervention[], extra: Parameters<typeof buildExecutionQueue>[0] = {}) =>
  buildExecutionQueue({ interventions, now: NOW, ...extra });
const types = (ts: QueueTransition[]) => ts.map((t) => `${t.type}:${t.entryKey ?? t.toEntryKey}:${t.reasonCode}`);

describe('queue entries from interventions', () => {
  const lanes: Array<[string, QueueIntervention, string | null, string | null]> = [
    // name, intervention, lane, deferred reason
    ['resolved gives none', wi('a', { status: 'resolved', escalationReason: 'x' }), null, null],
    ['dismissed gives none', wi('a', { status: 'dismissed', autoExecutable: true }), null, null],
    ['an escalation reason blocks', wi('a', { escalationReason: ' broken ', autoExecutable: true }), 'blocked', null],
    ['a failed status blocks', wi('a', { status: 'failed' }), 'blocked', null],
    ['auto-executable with an action is auto ready', wi('a', { autoExecutable: true, requiresHumanConfirm: true }), 'auto_ready', null],
    [
      'auto-executable without an action id falls to assisted by its label',
      wi('a', { autoExecutable: true, eligibleActionId: ' ', recommendedActionId: null }),
      'assisted',
      null,
    ],
    ['a confirmation makes it wait, not deferred', wi('a', { requiresHumanConfirm: true }), 'confirm_required', null],
    ['a suppression defers it with that reason', wi('a', { suppressionReason: ' waiting on CI ' }), 'confirm_required', 'waiting on CI'],
    ['presented waits for confirmation', wi('a', { status: 'presented' }), 'confirm_required', null],
    ['held waits, deferred by the operator', wi('a', { status: 'held' }), 'confirm_required', 'held by workflow operator'],
    ['held with an escalation reason is blocked and still deferred', wi('a', { status: 'held', escalationReason: 'x' }), 'blocked', 'held by workflow operator'],
    ['held and auto-executable is auto ready and still deferred', wi('a', { status: 'held', autoExecutable: true }), 'auto_ready', 'held by workflow operator'],
    ['a plain pending item with an action is assisted', wi('a'), 'assisted', null],
    ['a recommended label alone is enough for assisted', wi('a', { eligibleActionId: null, recommendedActionId: null, eligibleActionLabel: null }), 'assisted', null],
    [
      'no action and no recommended label gives none',
      wi('a', { eligibleActionId: null, recommendedActionId: null, eligibleActionLabel: 'x', recommendedActionLabel: '  ' }),
      null,
      null,
    ],
  ];

  it.each(lanes)('%s', (_name, intervention, lane, deferredReason) => {
    const entry = queueEntryFromIntervention(intervention, NOW, DEFAULT_QUEUE_POLICY);
    if (lane === null) {
      expect(entry).toBeNull();
      return;
    }
    expect(entry).toMatchObject({ lane, deferred: deferredReason !== null, deferredReason, escalated: false });
  });

  it('copies the intervention, trimmed, with the action falling back to the recommended one', () => {
    const entry = queueEntryFromIntervention(
      wi('a', {
        title: ' Deploy ',
        eligibleActionId: '  ',
        eligibleActionLabel: null,
        recommendedActionId: ' rec-1 ',
        recommendedActionLabel: ' Approve ',
        blockedReason: ' ',
        suppressionReason: null,
        priority: 'urgent',
        updatedAt: NOW + 5000,
      }),
      NOW,
      DEFAULT_QUEUE_POLICY,
    );
    expect(entry).toEqual({
      interventionId: 'a',
      taskId: 'task-a',
      taskRunId: 'run-a',
      sourceToolRunId: 'src-a',
      lane: 'assisted',
      priority: 'urgent',
      title: 'Deploy',
      summary: 'Summary a',
      actionId: 'rec-1',
      actionLabel: 'Approve',
      requestFamilyKey: 'local_only|a|rec-1|run-a|src-a',
      requestVersion: `idle@${NOW + 5000}`,
      blockedReason: null,
      suppressionReason: null,
      escalationReason: null,
      // A time in the future is no age.
      ageMs: 0,
      stale: false,
      deferred: false,
      deferredReason: null,
      escalated: false,
      updatedAt: NOW + 5000,
    });
  });

  it.each([
    [1_799_999, false],
    [1_800_000, true],
  ])('an entry %i ms old is stale: %s', (age, stale) => {
    expect(queueEntryFromIntervention(wi('a', { updatedAt: NOW - age }), NOW, DEFAULT_QUEUE_POLICY)?.stale).toBe(stale);
  });

  const families: Array<[QueueIntervention, string]> = [
    [wi('a', { eligibleActionExecutionMode: 'tool_call', eligibleActionId: ' e1 ' }), 'tool_call|a|e1|run-a|src-a'],
    [wi('a', { eligibleActionExecutionMode: ' ', eligibleActionId: null, taskRunId: null, sourceToolRunId: undefined }), 'local_only|a|a-rec||'],
    [{ status: 'pending' }, 'local_only||||'],
  ];
  it.each(families)('request family key %#', (intervention, key) => {
    expect(interventionRequestFamilyKey(intervention)).toBe(key);
  });

  const versions: Array<[QueueIntervention, string]> = [
    [{ lastActionStatus: 'running', status: 'pending', lastActionAt: 50, resolvedAt: 40, updatedAt: 30 }, 'running@50'],
    [{ lastActionStatus: ' ', status: 'held', resolvedAt: 40, updatedAt: 30 }, 'held@40'],
    [{ status: 'pending', updatedAt: 30 }, 'pending@30'],
    [{}, '@'],
  ];
  it.each(versions)('request version %#', (intervention, version) => {
    expect(interventionRequestVersion(intervention)).toBe(version);
  });

  it('keys an entry by the first present reference and names it by all of them', () => {
    const base = { interventionId: null, taskRunId: ' ', sourceToolRunId: null, actionId: 'act', title: 'T' };
    expect(queueEntryKey(base)).toBe('act');
    expect(queueEntryKey({ ...base, sourceToolRunId: 'src' })).toBe('src');
    expect(queueEntryKey({ interventionId: null, title: '' })).toBeNull();
    expect(queueEntryKey(null)).toBeNull();
    expect(queueEntryIdentity({ ...base, sourceToolRunId: 'src' })).toBe('||src|act|T');
  });
});

describe('escalation of an entry', () => {
  const entry = (ageMs: number, over: Partial<QueueEntry> = {}) =>
    ({ lane: 'blocked', ageMs, stale: ageMs >= 1_800_000, deferred: false, escalationReason: null, ...over }) as QueueEntry;
  const cases: Array<[string, QueueEntry, boolean]> = [
    ['stale at 2,000,000 ms with a reason', entry(2_000_000, { escalationReason: 'stuck' }), true],
    ['stale at 2,000,000 ms without a reason', entry(2_000_000), false],
    ['at 2,700,000 ms without a reason', entry(2_700_000), true],
    ['fresh at 1,000,000 ms even with a reason', entry(1_000_000, { escalationReason: 'stuck' }), false],
    ['deferred at 2,700,000 ms', entry(2_700_000, { deferred: true }), false],
    ['another lane at 2,700,000 ms', entry(2_700_000, { lane: 'confirm_required' }), false],
  ];
  it.each(cases)('%s', (_name, e, want) => {
    expect(isEscalatedEntry(e, DEFAULT_QUEUE_POLICY)).toBe(want);
  });

  // A failure the monitor reports at every update is refreshed each time; it escalates by how
  // long it has been failing, and a refreshed item that is not failing does not.
  it.each([
    ['a task failing for 50 minutes', { kind: 'error', escalationReason: 'build broken', createdAt: NOW - 50 * MIN }, true],
    ['a task failing for 20 minutes', { kind: 'error', escalationReason: 'build broken', createdAt: NOW - 20 * MIN }, false],
    ['an action that failed 50 minutes ago', { status: 'failed', createdAt: NOW - 50 * MIN }, true],
    ['a waiting item first seen 50 minutes ago', { kind: 'approval', createdAt: NOW - 50 * MIN }, false],
  ] as [string, QueueIntervention, boolean][])('%s, refreshed a moment ago: escalated %s', (_name, over, escalated) => {
    const q = build([wi('a', { updatedAt: NOW - 1000, ...over })]);
    const entry = [...q.blocked, ...q.assisted, ...q.confirmRequired, ...q.autoReady][0];
    expect(entry.escalated).toBe(escalated);
  });

  it('takes its thresholds from the orchestration policy, then from the given policy', () => {
    const old = wi('a', { status: 'failed', updatedAt: NOW - 20 * MIN });
    expect(build([old]).blocked[0]).toMatchObject({ stale: false, escalated: false });
    const q = build([old], { orchestrationPolicy: { queue: { staleAfterMs: 10 * MIN, escalateAfterMs: 30 * MIN } }, policy: { escalateAfterMs: 15 * MIN } });
    expect(q.policy).toEqual({ staleAfterMs: 10 * MIN, escalateAfterMs: 15 * MIN });
    expect(q.blocked[0]).toMatchObject({ stale: true, escalated: true });
    expect(build([], { policy: { staleAfterMs: Number.NaN } }).policy).toEqual(DEFAULT_QUEUE_POLICY);
  });
});

describe('building the queue', () => {
  it('without work has four empty lanes, no primary and no transitions, even after a full queue', () => {
    const previous = build([wi('a', { status: 'held' }), wi('b', { autoExecutable: true })]);
    for (const workflowCandidate of [null, candidate({ lane: 'observe' })]) {
      const q = build([], { previousQueue: previous, workflowCandidate });
      expect(q).toMatchObject({ primary: null, nextPrimary: null, autoReady: [], assisted: [], confirmRequired: [], blocked: [], escalationQueue: [], transitions: [] });
    }
  });

  it('orders a lane: free before deferred, then priority, then fresh before stale, then newest first', () => {
    const q = build([
      wi('deferred-urgent', { suppressionReason: 'later', priority: 'urgent' }),
      wi('low', { requiresHumanConfirm: true, priority: 'low' }),
      wi('medium-stale', { requiresHumanConfirm: true, updatedAt: NOW - 40 * MIN }),
      wi('medium-old', { requiresHumanConfirm: true, updatedAt: NOW - 5 * MIN }),
      wi('medium-new', { requiresHumanConfirm: true, updatedAt: NOW - 1 * MIN }),
      wi('high', { requiresHumanConfirm: true, priority: 'high' }),
    ]);
    expect(ids(q.confirmRequired)).toEqual(['high', 'medium-new', 'medium-old', 'medium-stale', 'low', 'deferred-urgent']);
  });

  it('sorts entries into their lanes and picks the primary over the lanes in order', () => {
    const q = build([
      wi('blocked', { status: 'failed', priority: 'urgent' }),
      wi('confirm', { requiresHumanConfirm: true }),
      wi('assisted'),
      wi('auto-held', { autoExecutable: true, status: 'held' }),
    ]);
    expect(ids(q.autoReady)).toEqual(['auto-held']);
    expect(ids(q.assisted)).toEqual(['assisted']);
    expect(ids(q.confirmRequired)).toEqual(['confirm']);
    expect(ids(q.blocked)).toEqual(['blocked']);
    // The held entry is passed over while others can go.
    expect(q.primary?.interventionId).toBe('assisted');
    expect(q.nextPrimary?.interventionId).toBe('confirm');
  });

  it('makes a deferred entry primary only when every entry is deferred', () => {
    const q = build([wi('held', { status: 'held' }), wi('sup', { suppressionReason: 'CI' })]);
    expect(q.primary?.interventionId).toBe('held');
    expect(q.nextPrimary?.interventionId).toBe('sup');
    const single = build([wi('held', { status: 'held' })]);
    expect(single.primary?.interventionId).toBe('held');
    expect(single.nextPrimary).toBeNull();
  });

  it('collects the entries an operator must see, most urgent then oldest first, as copies', () => {
    const q = build([
      wi('fresh', { blockedReason: 'waiting' }),
      wi('marker', { blockedReason: 'stale_blocked', requiresHumanConfirm: true, priority: 'low' }),
      wi('reason-new', { escalationReason: 'broke', priority: 'high', updatedAt: NOW - 1 * MIN }),
      wi('reason-old', { escalationReason: 'broke', priority: 'high', updatedAt: NOW - 9 * MIN }),
      wi('escalated', { status: 'failed', priority: 'low', updatedAt: NOW - 50 * MIN }),
      wi('failed-young', { status: 'failed', priority: 'urgent' }),
    ]);
    expect(ids(q.escalationQueue)).toEqual(['reason-old', 'reason-new', 'escalated', 'marker']);
    const original = q.blocked.find((e) => e.interventionId === 'reason-old');
    expect(q.escalationQueue[0]).toEqual(original);
    expect(q.escalationQueue[0]).not.toBe(original);
  });
});

describe('the workflow candidate', () => {
  it('goes at the front of its lane as an entry of its own', () => {
    const q = build([wi('a', { priority: 'urgent', eligibleActionLabel: 'Other' })], { workflowCandidate: candidate({ updatedAt: NOW - 31 * MIN }) });
    expect(ids(q.assisted)).toEqual(['cand:Workflow task', 'a']);
    expect(q.assisted[0]).toEqual({
      interventionId: null,
      taskId: 'task-w',
      taskRunId: 'run-w',
      sourceToolRunId: null,
      lane: 'assisted',
      priority: 'medium',
      title: 'Workflow task',
      summary: 'Next step',
      actionId: 'derived:run-w:next',
      actionLabel: 'Next step',
      requestFamilyKey: null,
      requestVersion: null,
      blockedReason: null,
      suppressionReason: null,
      escalationReason: null,
      ageMs: 31 * MIN,
      stale: true,
      deferred: false,
      deferredReason: null,
      escalated: false,
      updatedAt: NOW - 31 * MIN,
    });
    expect(q.primary).toBe(q.assisted[0]);
  });

  it.each([
    ['blocked', 'high'],
    ['confirm_required', 'high'],
    ['auto_ready', 'medium'],
  ] as const)('in the lane %s has priority %s', (lane, priority) => {
    expect(build([], { workflowCandidate: candidate({ lane }) }).primary?.priority).toBe(priority);
  });

  it('falls back to fixed texts and counts a missing time as 0', () => {
    const q = build([], { workflowCandidate: candidate({ title: ' ', summary: null, actionLabel: null, updatedAt: null }) });
    expect(q.primary).toMatchObject({ title: 'Workflow next step', summary: 'Workflow candidate', ageMs: NOW, updatedAt: 0 });
  });

  it('escalates a stale blocked candidate with an escalation reason', () => {
    const q = build([], { workflowCandidate: candidate({ lane: 'blocked', escalationReason: 'stuck', updatedAt: NOW - 31 * MIN }) });
    expect(q.primary).toMatchObject({ escalated: true, escalationReason: 'stuck' });
    expect(q.escalationQueue).toHaveLength(1);
  });

  it('is deferred ahead of its lane with a suppression, and primary only when all are deferred', () => {
    const c = candidate({ lane: 'confirm_required', suppressionReason: ' needs sign-off ' });
    const q = build([wi('a', { requiresHumanConfirm: true, eligibleActionLabel: 'Other' })], { workflowCandidate: c });
    expect(ids(q.confirmRequired)).toEqual(['cand:Workflow task', 'a']);
    expect(q.confirmRequired[0]).toMatchObject({ deferred: true, deferredReason: 'needs sign-off', suppressionReason: 'needs sign-off' });
    expect(q.primary?.interventionId).toBe('a');
    expect(build([wi('h', { status: 'held' })], { workflowCandidate: c }).primary?.interventionId).toBeNull();
  });

  const represented: Array<[string, boolean, QueueIntervention, Partial<WorkflowCandidate>]> = [
    ['an entry of the same run in any lane', true, wi('a', { taskRunId: ' run-w ', status: 'failed' }), {}],
    ['an entry of the same lane and action id', true, wi('a', { eligibleActionId: 'derived:run-w:next', eligibleActionLabel: 'x' }), {}],
    ['an entry of the same lane and label', true, wi('a', { eligibleActionLabel: ' Next step ' }), {}],
    ['both without an action id in the same lane', true, wi('a', { eligibleActionId: null, recommendedActionId: null }), { actionId: null }],
    ['the same action in another lane', false, wi('a', { eligibleActionId: 'derived:run-w:next', requiresHumanConfirm: true }), {}],
    ['a different action in the same lane', false, wi('a'), {}],
  ];
  it.each(represented)('is represented by %s: %s', (_name, yes, intervention, over) => {
    const q = build([intervention], { workflowCandidate: candidate(over) });
    const all = [...q.autoReady, ...q.assisted, ...q.confirmRequired, ...q.blocked];
    expect(all.some((e) => e.interventionId === null)).toBe(!yes);
  });
});

describe('transitions', () => {
  it('on a first build name every deferred and escalated entry and the new primary', () => {
    const q = build([
      wi('free'),
      wi('held', { status: 'held' }),
      wi('sup', { suppressionReason: 'on CI' }),
      wi('old', { status: 'failed', blockedReason: 'flaky', updatedAt: NOW - 46 * MIN }),
    ]);
    expect(types(q.transitions)).toEqual([
      'deferred:held:held_by_operator',
      'deferred:sup:suppression_active',
      'escalated:old:blocked_reason',
      'primary_changed:free:item_summary',
    ]);
    expect(q.transitions[1]).toEqual({
      type: 'deferred',
      entryKey: 'sup',
      interventionId: 'sup',
      taskRunId: 'run-sup',
      sourceToolRunId: 'src-sup',
      fromLane: 'confirm_required',
      toLane: 'confirm_required',
      reasonCode: 'suppression_active',
      reason: 'on CI',
      at: NOW,
    });
    expect(q.transitions[3]).toEqual({
      type: 'primary_changed',
      fromEntryKey: null,
      toEntryKey: 'free',
      interventionId: 'free',
      taskRunId: 'run-free',
      sourceToolRunId: 'src-free',
      fromLane: null,
      toLane: 'assisted',
      requestFamilyKey: 'local_only|free|free-act|run-free|src-free',
      reasonCode: 'item_summary',
      reason: 'Do free',
      at: NOW,
    });
  });

  it('gives nothing when the same queue is built again', () => {
    const items = [wi('a', { status: 'held' }), wi('b', { autoExecutable: true }), wi('c', { status: 'failed', updatedAt: NOW - 50 * MIN })];
    const first = build(items);
    expect(first.transitions.length).toBeGreaterThan(0);
    expect(build(items, { previousQueue: first, now: NOW + 1000 }).transitions).toEqual([]);
  });

  // One item seen in two consecutive queues.
  const moves: Array<{ name: string; before: QueueIntervention; after: QueueIntervention; want: string[]; reason?: string; fromLane?: string }> = [
    {
      name: 'a released hold resumes',
      before: { status: 'held' },
      after: {},
      want: ['resumed:hold_released', 'promoted:confirmation_cleared'],
      reason: 'hold released',
    },
    {
      name: 'a cleared suppression resumes and is promoted',
      before: { suppressionReason: 'waiting on CI' },
      after: {},
      want: ['resumed:suppression_cleared', 'promoted:confirmation_cleared'],
      reason: 'waiting on CI cleared',
    },
    {
      name: 'a suppression kept while it moves to the blocked lane resumes by its label',
      before: { suppressionReason: 'CI' },
      after: { suppressionReason: 'CI', escalationReason: 'broke' },
      want: ['resumed:item_summary'],
      reason: 'Do a',
    },
    { name: 'a new hold defers', before: {}, after: { status: 'held' }, want: ['deferred:held_by_operator'], fromLane: 'assisted' },
    { name: 'confirmation cleared', before: { requiresHumanConfirm: true }, after: {}, want: ['promoted:confirmation_cleared'] },
    {
      name: 'confirmation cleared and auto-execution allowed',
      before: { requiresHumanConfirm: true },
      after: { autoExecutable: true },
      want: ['promoted:confirmation_cleared_and_auto_execution_allowed'],
    },
    { name: 'auto-execution allowed', before: {}, after: { autoExecutable: true }, want: ['promoted:auto_execution_allowed'] },
    { name: 'a blocker cleared', before: { escalationReason: 'broke' }, after: {}, want: ['promoted:blocker_cleared'] },
    { name: 'a move down gives nothing', before: { autoExecutable: true }, after: {}, want: [] },
    {
      name: 'a newer request of ready work is refreshed',
      before: { autoExecutable: true, lastActionStatus: 'succeeded', lastActionAt: NOW - 5000 },
      after: { autoExecutable: true, lastActionStatus: 'idle', lastActionAt: NOW - 100 },
      want: ['refreshed:refreshed_authorized_work'],
      reason: 're-presented authorized work is fresh again',
    },
    {
      name: 'a newer request that waits for confirmation is not refreshed',
      before: { requiresHumanConfirm: true, lastActionAt: NOW - 5000 },
      after: { requiresHumanConfirm: true, lastActionAt: NOW - 100 },
      want: [],
    },
    {
      name: 'promoted and refreshed at once, in that order',
      before: { requiresHumanConfirm: true, status: 'presented' },
      after: { autoExecutable: true, status: 'pending', updatedAt: NOW - 500 },
      want: ['promoted:confirmation_cleared_and_auto_execution_allowed', 'refreshed:refreshed_authorized_work'],
    },
    {
      name: 'an escalation with a reason',
      before: { escalationReason: 'broke', updatedAt: NOW - 10 * MIN },
      after: { escalationReason: 'broke', updatedAt: NOW - 40 * MIN },
      want: ['escalated:escalation_reason'],
      reason: 'broke',
    },
    {
      name: 'an escalation after the threshold',
      before: { status: 'failed', updatedAt: NOW - 10 * MIN },
      after: { status: 'failed', updatedAt: NOW - 45 * MIN },
      want: ['escalated:stale_blocked_intervention'],
      reason: 'stale blocked intervention',
    },
  ];

  it.each(moves)('$name', ({ before, after, want, reason, fromLane }) => {
    const previous = build([wi('a', before), wi('anchor', { priority: 'urgent', autoExecutable: true })]);
    const q = build([wi('a', after), wi('anchor', { priority: 'urgent', autoExecutable: true })], { previousQueue: previous });
    const own = q.transitions.filter((t) => t.entryKey === 'a');
    expect(own.map((t) => `${t.type}:${t.reasonCode}`)).toEqual(want);
    if (reason) expect(own[0].reason).toBe(reason);
    if (fromLane) expect(own[0].fromLane).toBe(fromLane);
    // The anchor stays primary throughout, so no primary change.
    expect(q.transitions.filter((t) => t.type === 'primary_changed')).toEqual([]);
  });

  it('names the lanes and request versions of a promotion and a refresh', () => {
    const previous = build([wi('a', { status: 'presented', updatedAt: NOW - 2000 })]);
    const q = build([wi('a', { autoExecutable: true, updatedAt: NOW - 1000 })], { previousQueue: previous });
    const family = 'local_only|a|a-act|run-a|src-a';
    const promoted = {
      type: 'promoted',
      entryKey: 'a',
      interventionId: 'a',
      taskRunId: 'run-a',
      sourceToolRunId: 'src-a',
      fromLane: 'confirm_required',
      toLane: 'auto_ready',
      requestFamilyKey: family,
      fromRequestVersion: `idle@${NOW - 2000}`,
      toRequestVersion: `idle@${NOW - 1000}`,
      reasonCode: 'confirmation_cleared_and_auto_execution_allowed',
      reason: 'confirmation cleared and auto-execution is now allowed',
      at: NOW,
    };
    // The refresh carries the same fields; only its type and reason differ.
    const refreshed = { ...promoted, type: 'refreshed', reasonCode: 'refreshed_authorized_work', reason: 're-presented authorized work is fresh again' };
    expect(q.transitions.slice(0, 2)).toEqual([promoted, refreshed]);
    expect(Object.keys(q.transitions[1])).toEqual(Object.keys(promoted));
  });

  it('selects the next active item when a deferred primary gives way', () => {
    const previous = build([wi('held', { status: 'held' })]);
    const q = build([wi('held', { status: 'held' }), wi('free')], { previousQueue: previous });
    expect(types(q.transitions)).toEqual(['primary_changed:free:next_active_selected']);
    expect(q.transitions[0]).toMatchObject({ fromEntryKey: 'held', toEntryKey: 'free', fromLane: 'confirm_required', toLane: 'assisted' });
  });

  it('reads a damaged stored queue as an empty one', () => {
    const damaged = { autoReady: 'x', assisted: [null, 7, { lane: 'nowhere' }], primary: 'nope' } as unknown as ExecutionQueue;
    const q = build([wi('a')], { previousQueue: damaged });
    expect(types(q.transitions)).toEqual(['primary_changed:a:item_summary']);
  });
});

describe('transition reasons that the queue build cannot reach alone', () => {
  const entry = (over: Partial<QueueEntry> = {}) =>
    ({ lane: 'blocked', actionLabel: null, summary: 'the summary', deferredReason: null, suppressionReason: null, stale: false, ...over }) as QueueEntry;
  const cases: Array<[string, QueueEntry | null, QueueEntry, Parameters<typeof transitionReasonFor>[2], string, string]> = [
    ['deferred without a reason, with a suppression', null, entry({ suppressionReason: 'CI' }), 'deferred', 'temporarily_deferred', 'CI'],
    ['deferred without anything', null, entry(), 'deferred', 'temporarily_deferred', 'temporarily deferred'],
    ['an escalation by threshold alone', null, entry(), 'escalated', 'escalation_threshold_reached', 'escalation threshold reached'],
    ['a promotion without a previous entry', null, entry({ lane: 'assisted' }), 'promoted', 'item_summary', 'the summary'],
    ['a refresh of the same version', entry({ requestFamilyKey: 'f', requestVersion: 'v' }), entry({ requestFamilyKey: 'f', requestVersion: 'v', actionLabel: 'Go' }), 'refreshed', 'item_summary', 'Go'],
    ['a primary change from a free primary', entry({ deferred: false }), entry({ deferred: false }), 'primary_changed', 'item_summary', 'the summary'],
  ];
  it.each(cases)('%s', (_name, previous, current, type, reasonCode, reason) => {
    expect(transitionReasonFor(previous, current, type)).toEqual({ reasonCode, reason });
  });
});
