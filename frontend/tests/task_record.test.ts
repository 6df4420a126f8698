import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  hierarchyRank,
  interventionToneFor,
  isInterventionRelevant,
  isWaiting,
  matchTaskIdentity,
  normalizeActionWriteback,
  normalizeTask,
  normalizeTaskIdentity,
  taskWorkKey,
  type TaskRecord,
} from '../src/model/tasks';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const HOUR = 3_600_000;

// A task as the core sends it, after the monitor enrichment.
const coreTask = (over: Record<string, unknown> = {}): Record<string, unknown> => ({
  tool: 'foo',
  name: 'Build Docs',
  status: 'running',
  description: '  writing the guide ',
  progress: null,
  filesAffected: 3,
  activeSessions: 1,
  modelName: 'm-1',
  errorMessage: null,
  riskLevel: null,
  riskTitles: [],
  riskSource: null,
  focusMatched: false,
  interventionHint: null,
  interventionReason: null,
  recommendedAction: null,
  suggestedActions: [],
  blockers: [],
  blockedBy: [],
  waitingFor: null,
  ownership: null,
  priority: 'medium',
  monitorState: null,
  monitorMessage: null,
  monitorConfidence: 70,
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('normalizeTask', () => {
  it('gives a plain core task every default and keeps the fields it does not own', () => {
    const t = normalizeTask(coreTask({ taskId: ' t-1 ', title: 'Docs', workflowId: 'wf', waitingOn: undefined }));
    expect(t).toMatchObject({
      tool: 'foo',
      name: 'Build Docs',
      taskId: 't-1',
      taskRunId: null,
      sourceToolRunId: 't-1',
      sourceType: 'unknown',
      sourceRef: 't-1',
      sourceKey: 'unknown:t-1',
      source: { type: 'unknown', id: 't-1', label: 'Build Docs', url: null, provider: 'foo' },
      status: 'running',
      description: 'writing the guide',
      priority: 'medium',
      blockers: [],
      waiting: null,
      waitingFor: null,
      workingFolder: null,
      otherWaitingFolders: [],
      hierarchy: null,
      parentTaskId: null,
      childTaskIds: [],
      depth: 0,
      rootTaskId: 't-1',
      timing: {
        deadlineAt: null,
        createdAt: null,
        updatedAt: null,
        startedAt: null,
        completedAt: null,
        waitingSince: null,
        lastMeaningfulEventAt: null,
        staleAfterMs: 2_700_000,
      },
      deadline: null,
      lastMeaningfulEventAt: null,
      staleAfterMs: 2_700_000,
      attentionState: 'normal',
      overdue: false,
      dueSoon: false,
      stale: false,
      ownership: null,
      tags: [],
      interventionReason: null,
      interventionTone: 'approval',
      actionWriteback: null,
      arbitrationScore: 93,
      // passed through
      title: 'Docs',
      workflowId: 'wf',
      progress: null,
      modelName: 'm-1',
      monitorConfidence: 70,
    });
    expect(t).not.toHaveProperty('recommendedAction');
    expect(t).not.toHaveProperty('owner');
  });

  it('the other waiting sessions\' folders are trimmed texts, each once, a handful at most', () => {
    const folders = [' /home/jo/blog ', '/home/jo/blog', 7, '', ...Array.from({ length: 10 }, (_, i) => `/w/${i}`)];
    const t = normalizeTask(coreTask({ otherWaitingFolders: folders }));
    expect(t.otherWaitingFolders).toEqual(['/home/jo/blog', '/w/0', '/w/1', '/w/2', '/w/3', '/w/4', '/w/5', '/w/6']);
    expect(normalizeTask(coreTask({ otherWaitingFolders: '/home/jo/blog' })).otherWaitingFolders).toEqual([]);
  });

  it('without a task id the source key falls back to the lower-cased name and nothing else is invented', () => {
    const t = normalizeTask(coreTask({ name: '  Build Docs ' }));
    expect(t.sourceKey).toBe('unknown:build docs');
    expect(t).not.toHaveProperty('taskId');
    expect(t).not.toHaveProperty('sourceRef');
    expect(t.sourceToolRunId).toBeNull();
    expect(t.rootTaskId).toBeNull();
  });

  it('a running task with a blocker text waits on one open dependency and takes the blocked tone', () => {
    const t = normalizeTask(coreTask({ blocker: ' needs review ' }));
    expect(t.status).toBe('waiting');
    expect(t.blockers).toEqual([{ id: null, label: 'needs review', type: 'dependency', status: 'open' }]);
    expect(t.interventionTone).toBe('blocked');
    expect(t.interventionReason).toBe('needs review');
    // waiting medium 30 + 40 + 14, blocked 20, sessions 6, files 3
    expect(t.arbitrationScore).toBe(113);
  });

  it('the task reason or hint wins over the blocker text', () => {
    expect(normalizeTask(coreTask({ blocker: 'b', interventionHint: ' hint ' })).interventionReason).toBe('hint');
    expect(normalizeTask(coreTask({ blocker: 'b', interventionHint: 'h', interventionReason: 'r' })).interventionReason).toBe('r');
  });

  it('received blocker entries are trimmed and defaulted, empty labels dropped', () => {
    const t = normalizeTask(
      coreTask({
        blockers: [{ id: ' x ', label: ' Lint ', type: ' ', status: 'done' }, { label: '   ' }, 'text', { label: 'CI' }],
        blockedBy: [' a', 'a', '', 'b'],
      }),
    );
    expect(t.blockers).toEqual([
      { id: 'x', label: 'Lint', type: 'dependency', status: 'done' },
      { id: null, label: 'CI', type: 'dependency', status: 'open' },
    ]);
    expect(t.blockedBy).toEqual(['a', 'b']);
  });

  it('normalising a record again gives the same record (no second blocker entry)', () => {
    const rich = coreTask({
      taskId: 'p-1',
      blocker: 'waiting on CI',
      hierarchy: { parentTaskId: 'root', childTaskIds: ['c1', 'c1', 'c2'], path: ['root', 'p-1'] },
      timing: { deadlineAt: '2026-03-01T15:00:00Z', createdAt: NOW - HOUR },
      waiting: { reason: 'review', on: ' Ana ', since: NOW - 10 * 60_000 },
      ownership: { ownerName: ' Ana ', team: 'core' },
      tags: ['x', ' x '],
      source: { type: 'GH', id: 'pr-9', url: ' https://example.test/pr/9 ' },
      actionWriteback: { lastDecision: 'held', lastActionLabel: ' Hold ', adapterStatus: 'idle', updatedAt: NOW },
    });
    const once = normalizeTask(rich);
    expect(once.blockers).toHaveLength(1);
    expect(normalizeTask(JSON.parse(JSON.stringify(once)))).toEqual(once);
  });

  const attention = [
    { what: 'a deadline already passed', over: { deadline: new Date(NOW - 1).toISOString() }, state: 'overdue' },
    { what: 'a deadline exactly now', over: { timing: { deadlineAt: NOW } }, state: 'overdue' },
    { what: 'a deadline 5 hours ahead', over: { timing: { deadlineAt: NOW + 5 * HOUR } }, state: 'due_soon' },
    { what: 'a deadline exactly 6 hours ahead', over: { timing: { deadlineAt: NOW + 21_600_000 } }, state: 'due_soon' },
    { what: 'a deadline 7 hours ahead', over: { timing: { deadlineAt: NOW + 7 * HOUR } }, state: 'normal' },
    { what: 'a completed task past its deadline', over: { status: 'completed', timing: { deadlineAt: NOW - HOUR } }, state: 'normal' },
    { what: 'a deadline text that does not parse', over: { deadline: 'next tuesday-ish' }, state: 'normal' },
    { what: 'a zero deadline', over: { timing: { deadlineAt: 0 } }, state: 'normal' },
    { what: 'an event exactly 45 minutes old', over: { lastMeaningfulEventAt: NOW - 2_700_000 }, state: 'stale' },
    { what: 'an event 1 ms younger than that', over: { lastMeaningfulEventAt: NOW - 2_699_999 }, state: 'normal' },
    { what: 'its own stale period', over: { lastMeaningfulEventAt: NOW - 60_000, staleAfterMs: 60_000 }, state: 'stale' },
    { what: 'the timing stale period first', over: { lastMeaningfulEventAt: NOW - 60_000, staleAfterMs: 60_000, timing: { staleAfterMs: 120_000 } }, state: 'normal' },
    { what: 'a text event time on the task (numbers only)', over: { lastMeaningfulEventAt: new Date(NOW - 3 * HOUR).toISOString() }, state: 'normal' },
    { what: 'an old start time as the last event', over: { timing: { startedAt: new Date(NOW - 3 * HOUR).toISOString() } }, state: 'stale' },
    { what: 'a waiting record since long ago', over: { waiting: { since: NOW - 3 * HOUR } }, state: 'stale' },
  ];

  it.each(attention)('$what gives $state', ({ over, state }) => {
    const t = normalizeTask(coreTask(over));
    expect(t.attentionState).toBe(state);
    expect([t.overdue, t.dueSoon, t.stale]).toEqual([state === 'overdue', state === 'due_soon', state === 'stale']);
  });

  it('an overdue task with nothing of its own gets the deadline reason and the unblock action', () => {
    const t = normalizeTask(coreTask({ deadline: '2026-03-01T11:00:00Z', status: 'thinking' }));
    expect(t.deadline).toBe('2026-03-01T11:00:00Z');
    expect(t.timing.deadlineAt).toBe(NOW - HOUR);
    expect(t.interventionReason).toBe('deadline exceeded');
    expect(t.recommendedAction).toBe('re-prioritize and unblock immediately');
    expect(t.interventionTone).toBe('warning');
  });

  const recommended = [
    { what: 'its own action', over: { recommendedAction: ' Ship ', nextActionHint: 'n' }, action: 'Ship' },
    { what: 'the next-action hint', over: { nextActionHint: ' Rebase ' }, action: 'Rebase' },
    { what: 'the write-back label', over: { actionWriteback: { lastActionLabel: 'Approve' }, suggestedActions: ['s'] }, action: 'Approve' },
    { what: 'the first suggestion', over: { suggestedActions: ['', ' Look ', 'Later'] }, action: 'Look' },
  ];

  it.each(recommended)('the recommended action of an overdue task is $what first', ({ over, action }) => {
    expect(normalizeTask(coreTask({ deadline: '2026-03-01T11:00:00Z', ...over })).recommendedAction).toBe(action);
  });

  const reasons = [
    { what: 'the waiting-for text', over: { waitingFor: ' Ana ' }, reason: 'Ana' },
    { what: 'the core waiting-on text', over: { waitingOn: 'deploy window' }, reason: 'deploy window' },
    { what: 'the waiting record, on before reason', over: { waiting: { on: 'QA', reason: 'sign-off' } }, reason: 'QA' },
    { what: 'the waiting reason', over: { waiting: { reason: 'sign-off', on: ' ' } }, reason: 'sign-off' },
  ];

  it.each(reasons)('the reason of a waiting task without its own is $what', ({ over, reason }) => {
    const t = normalizeTask(coreTask({ status: 'waiting', ...over }));
    expect(t.interventionReason).toBe(reason);
    expect(t.waitingFor).toBe(reason);
    expect(t.interventionTone).toBe('blocked');
  });

  const sources = [
    { what: 'gh is github by alias', over: { tool: 'gh' }, type: 'github' },
    { what: 'gitlab-ci contains git', over: { tool: 'gitlab-ci' }, type: 'git' },
    { what: 'a tool named like github', over: { tool: 'My-GitHub-Bot' }, type: 'github' },
    { what: 'a tool named like openclaw', over: { tool: 'openclaw-runner' }, type: 'openclaw' },
    { what: 'a tool named like the monitor', over: { tool: 'sys-monitor' }, type: 'monitor' },
    { what: 'a tool that matches nothing', over: { tool: 'cursor' }, type: 'unknown' },
    { what: 'a declared alias', over: { tool: 'git', source: { type: ' Open_Claw ' } }, type: 'openclaw' },
    { what: 'a declared source type', over: { tool: 'git', sourceType: 'Manual' }, type: 'manual' },
    { what: 'the source record before the source type', over: { sourceType: 'local', source: { type: 'user' } }, type: 'manual' },
    { what: 'an unknown declared type falls back to the tool', over: { tool: 'gitlab', sourceType: 'svn' }, type: 'git' },
  ];

  it.each(sources)('$what: $type', ({ over, type }) => {
    const t = normalizeTask(coreTask(over));
    expect(t.sourceType).toBe(type);
    expect(t.source.type).toBe(type);
  });

  it('the source record gives the reference, label, url and provider before the task', () => {
    const t = normalizeTask(
      coreTask({ taskId: 't', sourceRef: 'ref', source: { id: ' s-1 ', label: ' PR ', url: ' u ', provider: ' gh ' }, tool: 'gh' }),
    );
    expect(t.source).toEqual({ type: 'github', id: 's-1', label: 'PR', url: 'u', provider: 'gh' });
    expect(t.sourceRef).toBe('s-1');
    expect(t.sourceKey).toBe('github:s-1');
    // the tool run falls back to the sourceRef as received, not the source record's id
    expect(t.sourceToolRunId).toBe('ref');
  });

  it('a parent id alone makes a subtask of depth 1 rooted at its parent', () => {
    const t = normalizeTask(coreTask({ taskId: 'c', parentTaskId: ' p ' }));
    expect(t.hierarchy).toEqual({ parentTaskId: 'p', childTaskIds: [], rootTaskId: 'p', depth: 1, path: [], isSubtask: true, hasChildren: false });
    expect([t.parentTaskId, t.rootTaskId, t.depth]).toEqual(['p', 'p', 1]);
    expect(hierarchyRank(t)).toBe(0);
  });

  it('the hierarchy record comes before the task fields, and a negative depth is raised to 0', () => {
    const t = normalizeTask(
      coreTask({ taskId: 'a', childTaskIds: ['x'], hierarchy: { childTaskIds: ['k', ' k'], rootTaskId: 'top', depth: -2 } }),
    );
    expect(t.hierarchy).toMatchObject({ childTaskIds: ['k'], rootTaskId: 'top', depth: 0, isSubtask: false, hasChildren: true });
    expect(t.childTaskIds).toEqual(['k']);
    expect(hierarchyRank(t)).toBe(1);
    expect(hierarchyRank(normalizeTask(coreTask()))).toBe(2);
  });

  it('owner and ownership fill each other', () => {
    expect(normalizeTask(coreTask({ owner: ' Ana ' }))).toMatchObject({
      owner: 'Ana',
      ownership: { ownerId: null, ownerName: 'Ana', team: null, role: null },
    });
    expect(normalizeTask(coreTask({ ownership: { ownerId: ' u7 ', team: ' ' } }))).toMatchObject({
      owner: 'u7',
      ownership: { ownerId: 'u7', ownerName: null, team: null, role: null },
    });
  });

  it('an unknown priority becomes medium, a known one stays', () => {
    expect(normalizeTask(coreTask({ priority: 'asap' })).priority).toBe('medium');
    expect(normalizeTask(coreTask({ priority: 'urgent' })).priority).toBe('urgent');
  });
});

describe('tone and predicates', () => {
  const tones = [
    { what: 'an error', over: { status: 'error' }, tone: 'retry' },
    { what: 'an overdue error still retries', over: { status: 'error', timing: { deadlineAt: NOW - 1 } }, tone: 'retry' },
    { what: 'an overdue task', over: { timing: { deadlineAt: NOW - 1 } }, tone: 'warning' },
    { what: 'a blocked idle task', over: { status: 'idle', blockedBy: ['x'] }, tone: 'blocked' },
    { what: 'a task waiting for someone', over: { status: 'idle', waitingFor: 'Ana' }, tone: 'blocked' },
    { what: 'a high risk', over: { riskLevel: 'high' }, tone: 'warning' },
    { what: 'a stale task', over: { lastMeaningfulEventAt: NOW - 3 * HOUR }, tone: 'warning' },
    { what: 'a completed task', over: { status: 'completed' }, tone: 'info' },
    { what: 'anything else', over: { status: 'generating' }, tone: 'approval' },
    { what: 'a tone of its own', over: { status: 'error', interventionTone: ' review ' }, tone: 'review' },
  ];

  it.each(tones)('$what: $tone', ({ over, tone }) => {
    expect(normalizeTask(coreTask(over)).interventionTone).toBe(tone);
  });

  it('a tone set once stays when the task changes', () => {
    const first = normalizeTask(coreTask({ status: 'error' }));
    expect(normalizeTask({ ...first, status: 'running' }).interventionTone).toBe('retry');
    expect(interventionToneFor({ ...first, interventionTone: '  ' })).toBe('retry');
  });

  const relevant: [string, Partial<TaskRecord>, boolean][] = [
    ['an error', { status: 'error' }, true],
    ['a waiting record with only a reason', { waiting: { reason: 'x', on: null, until: null, since: null } }, true],
    ['a hint', { interventionHint: ' look ' }, true],
    ['the overdue flag', { overdue: true }, true],
    ['the stale state', { attentionState: 'stale' }, true],
    ['a high risk', { riskLevel: 'high' }, true],
    ['a medium risk', { riskLevel: 'medium', status: 'running' }, false],
    ['a blank hint', { interventionHint: '  ', status: 'running' }, false],
  ];

  it.each(relevant)('intervention-relevant with %s: %s', (_, task, expected) => {
    expect(isInterventionRelevant(task)).toBe(expected);
  });

  it('waiting needs a status, a waiting-for text or a waiting record with content', () => {
    expect(isWaiting({ status: 'waiting' })).toBe(true);
    expect(isWaiting({ waitingFor: 'x' })).toBe(true);
    expect(isWaiting({ waiting: { reason: null, on: 'Ana', until: null, since: null } })).toBe(true);
    expect(isWaiting({ waiting: { reason: ' ', on: null, until: 'noon', since: 1 }, waitingFor: ' ' })).toBe(false);
  });
});

describe('task identity', () => {
  it('the tool run falls back to the source reference, then the task id', () => {
    expect(normalizeTaskIdentity({ taskId: ' t ', sourceRef: ' r ' })).toEqual({ taskId: 't', taskRunId: null, sourceToolRunId: 'r' });
    expect(normalizeTaskIdentity({ taskId: 't', taskRunId: ' ' })).toEqual({ taskId: 't', taskRunId: null, sourceToolRunId: 't' });
    expect(normalizeTaskIdentity({ taskRunId: 'run', sourceToolRunId: 'tr', sourceRef: 'r' })).toEqual({
      taskId: null,
      taskRunId: 'run',
      sourceToolRunId: 'tr',
    });
    expect(normalizeTaskIdentity(null)).toEqual({ taskId: null, taskRunId: null, sourceToolRunId: null });
  });

  it('the work key is the most specific id', () => {
    expect(taskWorkKey({ taskId: 't', taskRunId: ' run ', sourceToolRunId: 'tr' })).toBe('run');
    expect(taskWorkKey({ taskId: 't', taskRunId: ' ', sourceToolRunId: 'tr' })).toBe('tr');
    expect(taskWorkKey({ taskId: ' t ' })).toBe('t');
    expect(taskWorkKey({})).toBeNull();
  });

  const records = [
    { n: 1, taskId: 'a', taskRunId: 'r1', sourceToolRunId: 's1' },
    { n: 2, taskId: 'b', taskRunId: ' r2 ', sourceToolRunId: 's2' },
    { n: 3, taskId: 'b', taskRunId: null, sourceToolRunId: 's3' },
    { n: 4, taskId: ' c ' },
  ];

  const matches: [string, Record<string, string | null>, number | null][] = [
    ['a run id', { taskRunId: 'r2', taskId: 'a' }, 2],
    ['a tool run id before the task id', { sourceToolRunId: 's3', taskId: 'a' }, 3],
    ['an unknown run id falls through to the task id', { taskRunId: 'gone', taskId: 'a' }, 1],
    ['an unknown run and tool run fall through to the task id', { taskRunId: 'gone', sourceToolRunId: 'gone', taskId: 'b' }, 2],
    ['stored ids compared trimmed', { taskId: 'c' }, 4],
    ['no id matches', { taskRunId: 'x', taskId: 'y' }, null],
    ['an empty identity', { taskRunId: ' ', taskId: '' }, null],
  ];

  it.each(matches)('matchTaskIdentity with %s', (_, identity, n) => {
    expect(matchTaskIdentity(records, identity)?.n ?? null).toBe(n);
  });
});

describe('normalizeActionWriteback', () => {
  it('trims texts, drops values outside their lists and keeps the decision as it came', () => {
    const w = normalizeActionWriteback({
      lastDecision: 'approved',
      lastActionLabel: '  Approve ',
      executionMode: 'unknown',
      adapterStatus: 'pending',
      deliveryStatus: 'lost',
      bridgeCompletedAt: '12',
      updatedAt: NOW,
      adapterKey: ' ',
      extra: 'x',
    });
    expect(w).toEqual({
      lastDecision: 'approved',
      lastActionId: null,
      lastActionLabel: 'Approve',
      executionMode: null,
      adapterStatus: 'pending',
      adapterKey: null,
      adapterSummary: null,
      resultSummary: null,
      pendingActionId: null,
      pendingReason: null,
      holdReason: null,
      rollbackToken: null,
      idempotencyKey: null,
      lastProviderReplyMessage: null,
      deliveryStatus: null,
      bridgeName: null,
      bridgeCompletedAt: null,
      bridgeFailureCode: null,
      bridgeFailureMessage: null,
      updatedAt: NOW,
    });
  });

  it.each([undefined, null, 'x', [], {}, { executionMode: 'unknown', lastActionId: '  ', updatedAt: 'soon' }])(
    'an empty write-back %j is null',
    (value) => {
      expect(normalizeActionWriteback(value)).toBeNull();
    },
  );
});
