import { afterEach, describe, expect, it } from 'vitest';
import { nextTick, reactive } from 'vue';
import { emptyMonitorHealth } from '../src/model/monitor/health';
import type { MonitorHealth, SourceState } from '../src/model/monitor/types';
import { normalizeAction } from '../src/model/interventions/model';
import type { InterventionItem } from '../src/model/interventions/types';
import {
  buildFeedRun,
  healthTextsOf,
  watchWorkflowFeed,
  type FeedInterventions,
  type FeedMonitor,
  type FeedReaders,
  type FeedStores,
  type FeedTasks,
  type FeedWorkflowInput,
} from '../src/model/pet/feed';
import { normalizeTask, type TaskRecord } from '../src/model/tasks';
import type { PetWorkflowInput } from '../src/stores/pet';
import { setLang } from '../src/texts';
import { action, item as itemInput } from './support/interventions';

afterEach(() => setLang('zh'));

const item = (id: string, over: Parameters<typeof itemInput>[1] = {}): InterventionItem => {
  const raw = itemInput(id, over);
  return { ...raw, actions: raw.actions.map(normalizeAction), actionLog: [], lastDecision: null, lastDecisionAt: null, resolutionNote: null } as InterventionItem;
};

const task = (name: string, over: Record<string, unknown> = {}): TaskRecord =>
  normalizeTask({ tool: 'codex', name, status: 'running', taskId: `id-${name}`, ...over });

function monitor(over: Partial<FeedMonitor> = {}): FeedMonitor {
  return {
    workflowState: 'working',
    workflowMessage: '',
    developerSummary: '',
    reminderNeeded: false,
    activeProviderCount: 1,
    workflowConfidence: 70,
    focusTask: null,
    nextAction: '',
    riskItems: [],
    monitorHealth: emptyMonitorHealth(),
    workflowJudgment: null,
    ...over,
  };
}

function interventions(over: Partial<FeedInterventions> = {}): FeedInterventions {
  return {
    primaryIntervention: null,
    primaryDecision: null,
    urgentInterventions: [],
    pendingDecisionCount: 0,
    items: [],
    getActionLabel: (it, id) => it?.actions.find((a) => a.id === id)?.label ?? null,
    ...over,
  };
}

function tasks(over: Partial<FeedTasks> = {}): FeedTasks {
  return { interventionCandidates: [], waitingTasks: [], blockedTasks: [], overdueTasks: [], staleTasks: [], sortedTasks: [], ...over };
}

function stores(over: { monitor?: Partial<FeedMonitor>; intervention?: Partial<FeedInterventions>; tasks?: Partial<FeedTasks> } = {}) {
  const petCalls: PetWorkflowInput[] = [];
  const rebuilds: FeedWorkflowInput[] = [];
  const s: FeedStores = {
    monitor: monitor(over.monitor),
    intervention: interventions(over.intervention),
    tasks: tasks(over.tasks),
    pet: { syncWorkflow: (input) => void petCalls.push(input) },
    workflow: { events: [], resume: null, rebuildFromStores: (input) => void rebuilds.push(input) },
  };
  return { s, petCalls, rebuilds };
}

describe('intervention task', () => {
  it('is made from the primary intervention, field by field', () => {
    const primary = item('a', {
      taskId: '  ',
      kind: 'risk',
      riskLevel: 'high',
      sourceType: 'codex',
      sourceRef: 'ref-1',
      title: 'Review the diff',
      summary: 'Two files changed',
      detail: 'The tests are red',
      priority: 'urgent',
      recommendedActionId: 'second',
      actions: [action('first', { label: 'Open' }), action('second', { label: 'Approve' })],
    });
    const { s } = stores({ intervention: { primaryDecision: primary } });
    expect(buildFeedRun(s).pet.interventionTask).toEqual({
      taskId: 'a',
      tool: 'codex',
      name: 'Review the diff',
      status: 'running',
      description: 'Two files changed',
      progress: null,
      filesAffected: 0,
      // A detail is an error message only on a failure.
      errorMessage: null,
      activeSessions: 0,
      waitingFor: null,
      interventionHint: 'Two files changed',
      interventionReason: 'The tests are red',
      recommendedAction: 'Approve',
      riskLevel: 'high',
      suggestedActions: ['Open', 'Approve'],
      source: { type: 'codex', id: 'ref-1', label: 'Review the diff', provider: 'codex' },
    });
  });

  it.each([
    { kind: 'approval', waitingFor: null, status: 'waiting' },
    { kind: 'error', waitingFor: 'the user', status: 'error' },
    { kind: 'risk', waitingFor: 'CI', status: 'waiting' },
    { kind: 'risk', waitingFor: '   ', status: 'running' },
  ])('kind $kind with waitingFor "$waitingFor" gives status $status', ({ kind, waitingFor, status }) => {
    const { s } = stores({ intervention: { primaryDecision: item('a', { kind, waitingFor }) } });
    expect(buildFeedRun(s).pet.interventionTask?.status).toBe(status);
  });

  it('falls back: no detail, no recommended action, no risk level', () => {
    const primary = item('a', { summary: 'Look', detail: undefined, priority: 'low', actions: [action('x', { label: 'Do it' })] });
    const made = buildFeedRun(stores({ intervention: { primaryDecision: primary } }).s).pet.interventionTask as unknown as Record<string, unknown>;
    expect([made.errorMessage, made.interventionReason, made.recommendedAction, made.riskLevel]).toEqual([null, 'Look', 'Do it', 'medium']);
    const bare = item('b', { actions: [], sourceType: '' });
    const none = buildFeedRun(stores({ intervention: { primaryDecision: bare } }).s).pet.interventionTask as unknown as Record<string, unknown>;
    const failed = item('c', { kind: 'error', detail: 'exit 1' });
    const broken = buildFeedRun(stores({ intervention: { primaryDecision: failed } }).s).pet.interventionTask as unknown as Record<string, unknown>;
    expect(broken.errorMessage).toBe('exit 1');
    expect([none.recommendedAction, (none.source as Record<string, unknown>).type]).toEqual([null, 'manual']);
  });

  it('without a decision is the first candidate that needs the user, and the top list skips its id', () => {
    // A busy task with a hint is a candidate, but asks nothing of the user.
    const busy = task('busy', { interventionHint: 'writing the answer' });
    const [a, b, c] = ['a', 'b', 'c'].map((n) => task(n, { status: 'waiting' }));
    const again = task('a2', { taskId: 'id-a', status: 'error' });
    const run = buildFeedRun(stores({ tasks: { interventionCandidates: [busy, a, again, b, c] } }).s);
    expect(run.pet.interventionTask).toBe(a);
    expect(run.pet.topInterventionTasks?.map((t) => t.name)).toEqual(['a', 'busy', 'b']);
  });

  it.each([
    ['a waiting task', { status: 'waiting' }, true],
    ['a failed task', { status: 'error' }, true],
    ['a high-risk task', { riskLevel: 'high' }, true],
    ['a task waiting for something', { waitingFor: 'approval' }, true],
    ['a busy task with a hint', { interventionHint: 'writing' }, false],
    ['a medium-risk task', { riskLevel: 'medium' }, false],
  ])('a candidate is the pet\'s task only when it needs the user: %s', (_name, over, shown) => {
    const run = buildFeedRun(stores({ tasks: { interventionCandidates: [task('t', over)] } }).s);
    expect(run.pet.interventionTask !== null).toBe(shown);
  });

  it('a suggestion that is the bubble\'s primary intervention is not the pet\'s task', () => {
    const suggestion = item('s', { kind: 'suggestion', priority: 'medium' });
    const run = buildFeedRun(stores({ intervention: { primaryIntervention: suggestion, primaryDecision: null } }).s);
    expect(run.pet.interventionTask).toBeNull();
  });

  it('with a primary intervention heads the top list before two candidates', () => {
    const primary = item('p', { taskId: 'id-b' });
    const candidates = ['a', 'b', 'c', 'd'].map((n) => task(n));
    const top = buildFeedRun(stores({ intervention: { primaryDecision: primary }, tasks: { interventionCandidates: candidates } }).s).pet
      .topInterventionTasks as unknown as { name: string }[];
    expect(top.map((t) => t.name)).toEqual(['Task p', 'a', 'c']);
  });

  it('is absent with no primary intervention and no candidates', () => {
    const run = buildFeedRun(stores().s);
    expect(run.pet.interventionTask).toBeNull();
    expect(run.pet.topInterventionTasks).toEqual([]);
  });
});

describe('message and next action', () => {
  const readers: FeedReaders = {
    judgmentPanelState: (j) => (j ? { headline: 'judgment headline', detail: 'judgment detail' } : null),
    resumeHeadline: (r) => (r ? { headline: 'resume headline' } : null),
    latestClassifiedEvent: (events) => (Array.isArray(events) ? (events[0] ?? null) : null),
    classifyTimelineEvent: (e) => (e ? { message: 'event message' } : null),
  };
  const focus = {
    title: 'Focus',
    detail: 'focus detail',
    source: 'codex',
    status: 'running',
    taskId: null,
    taskRunId: null,
    sourceToolRunId: null,
    waitingFor: null,
    recommendedAction: null,
    suggestedActions: [' first suggestion ', 'second'],
  };

  it.each([
    { name: 'the monitor message, trimmed', monitor: { workflowMessage: '  Busy  ' }, judgment: true, message: 'Busy' },
    { name: 'a blank monitor message gives way to the judgment headline', monitor: { workflowMessage: '  \t ' }, judgment: true, message: 'judgment headline' },
    { name: 'then the resume headline', monitor: {}, resume: true, message: 'resume headline' },
    { name: 'then the latest event', monitor: {}, event: true, message: 'event message' },
    { name: 'then the focus detail', monitor: { focusTask: focus }, message: 'focus detail' },
    { name: 'then the developer summary', monitor: { developerSummary: 'summary' }, message: 'summary' },
    { name: 'and else nothing', monitor: {}, message: '' },
  ])('workflowMessage: $name', ({ monitor: m, judgment, resume, event, message }) => {
    const { s, petCalls, rebuilds } = stores({ monitor: { ...m, workflowJudgment: judgment ? { summary: 'x' } : null } });
    s.workflow = { events: event ? [{ type: 'run.started' }] : [], resume: resume ? {} : null, rebuildFromStores: (i) => void rebuilds.push(i) };
    const run = buildFeedRun(s, readers);
    expect(run.pet.workflowMessage).toBe(message);
    expect(run.workflow.workflowMessage).toBe(message);
    expect(petCalls).toEqual([]);
  });

  it('the intervention hint comes before the focus detail', () => {
    const { s } = stores({ monitor: { focusTask: focus }, intervention: { primaryDecision: item('a', { summary: 'hint' }) } });
    expect(buildFeedRun(s, readers).pet.workflowMessage).toBe('hint');
  });

  it.each([
    { name: 'the monitor next action', monitor: { nextAction: ' Ship it ', workflowJudgment: { summary: 'x' } }, primary: true, next: 'Ship it' },
    { name: 'then the judgment detail', monitor: { workflowJudgment: { summary: 'x' } }, primary: true, next: 'judgment detail' },
    { name: 'then the intervention task\'s recommended action', monitor: { focusTask: focus }, primary: true, next: 'Approve' },
    { name: 'then the focus record\'s recommended action', monitor: { focusTask: { ...focus, recommendedAction: 'Rerun' } }, next: 'Rerun' },
    { name: 'then its first suggestion', monitor: { focusTask: focus }, next: 'first suggestion' },
  ])('nextAction: $name', ({ monitor: m, primary, next }) => {
    const p = primary ? item('a', { actions: [action('ok', { label: 'Approve' })], recommendedActionId: 'ok' }) : null;
    const { s } = stores({ monitor: m, intervention: { primaryDecision: p } });
    const run = buildFeedRun(s, readers);
    expect(run.pet.nextAction).toBe(next);
    expect(run.workflow.nextAction).toBe(next);
  });

  it('runs without any readers', () => {
    const { s } = stores({ monitor: { workflowJudgment: { summary: 'x' }, developerSummary: 'summary' } });
    expect(buildFeedRun(s, {}).pet.workflowMessage).toBe('summary');
  });

  it('reads the judgment and the workflow store\'s timeline through the workflow model by default', () => {
    const { s } = stores({ monitor: { workflowMessage: ' ', workflowJudgment: { summary: 'Two runs wait', primaryStatus: { detail: 'Approve the first' } } } });
    expect([buildFeedRun(s).pet.workflowMessage, buildFeedRun(s).pet.nextAction]).toEqual(['Two runs wait', 'Approve the first']);
    const late = stores();
    late.s.workflow = {
      events: [
        { type: 'run.started', createdAt: 5, summary: 'older' },
        { type: 'run.blocked', createdAt: 9, summary: 'Run r-1 is blocked' },
      ],
      resume: null,
      rebuildFromStores: () => {},
    };
    expect(buildFeedRun(late.s).pet.workflowMessage).toBe('Run r-1 is blocked');
  });
});

describe('risk items', () => {
  it('adds urgent interventions, the first overdue and the first stale task after the monitor\'s', () => {
    const overdue = [
      task('late one', { interventionReason: 'past due', source: { type: 'github' } }),
      task('late two'),
      task('late three'),
    ];
    const stale = [task('quiet', { description: 'no news', riskLevel: 'low' }), task('quieter')];
    const { s } = stores({
      monitor: { riskItems: [{ level: 'low', title: 'm', detail: 'd', source: 'git' }] },
      intervention: {
        urgentInterventions: [
          item('u1', { riskLevel: 'low', title: 'U1', summary: 's1', sourceType: 'codex' }),
          item('u2', { priority: 'urgent', title: 'U2', summary: 's2', sourceType: 'cursor' }),
        ],
      },
      tasks: { overdueTasks: overdue, staleTasks: stale },
    });
    expect(buildFeedRun(s).pet.riskItems).toEqual([
      { level: 'low', title: 'm', detail: 'd', source: 'git' },
      { level: 'low', title: 'U1', detail: 's1', source: 'codex' },
      { level: 'high', title: 'U2', detail: 's2', source: 'cursor' },
      { level: 'high', title: 'late one overdue', detail: 'past due', source: 'github' },
      { level: 'low', title: 'quiet stale', detail: 'no news', source: s.tasks.staleTasks[0].source.type },
    ]);
  });

  it('falls back to fixed details', () => {
    const bare = { description: null, interventionReason: null };
    const { s } = stores({ tasks: { overdueTasks: [task('a', bare)], staleTasks: [task('b', bare)] } });
    const [late, quiet] = buildFeedRun(s).pet.riskItems ?? [];
    expect([late.detail, quiet.detail, quiet.level]).toEqual(['deadline exceeded', 'progress has gone stale', 'medium']);
  });
});

describe('health texts', () => {
  const source = (sourceName: string, state: string): SourceState => ({
    sourceId: sourceName,
    sourceName,
    state,
    expectedAdapters: 1,
    respondingAdapters: 0,
    message: '',
  });
  const health = (over: Partial<MonitorHealth>): MonitorHealth => ({ ...emptyMonitorHealth(), ...over });

  it('muted: the disabled sources, or the muted text', () => {
    setLang('en');
    expect(healthTextsOf(health({ level: 'muted', disabledSources: ['Codex', 'Git'], sourceStates: [source('A', 'degraded')] }))).toEqual({
      monitorIssueSummary: 'Off: Codex / Git',
      healthSummary: 'Monitoring is off',
    });
    expect(healthTextsOf(health({ level: 'muted' }))).toEqual({ monitorIssueSummary: 'Monitoring is off', healthSummary: 'Monitoring is off' });
  });

  it('the issue line names the first unavailable source by name and counts the rest', () => {
    setLang('en');
    const texts = healthTextsOf(
      health({
        level: 'degraded',
        sourceStates: [source('Zed', 'unavailable'), source('Cursor', 'degraded'), source('Aider', 'unavailable'), source('Git', 'active')],
      }),
    );
    expect(texts.monitorIssueSummary).toBe('Issue：Aider Unavailable · 2 more');
    expect(texts.healthSummary).toBe('Health: active 1 / idle 0 / degraded 1 / unavailable 2 / skipped 0');
  });

  it.each([
    { states: [source('B', 'skipped'), source('A', 'degraded')], issue: '问题：A 降级 · 另有 1 项' },
    { states: [source('B', 'skipped')], issue: '问题：B 跳过' },
  ])('orders degraded before skipped: $issue', ({ states, issue }) => {
    expect(healthTextsOf(health({ level: 'degraded', sourceStates: states })).monitorIssueSummary).toBe(issue);
  });

  it('without issues falls to the summary line, then the message', () => {
    setLang('en');
    const calm = healthTextsOf(health({ level: 'ok', message: 'All fine', sourceStates: [source('Git', 'idle')] }));
    expect(calm.monitorIssueSummary).toBe('Health: active 0 / idle 1 / degraded 0 / unavailable 0 / skipped 0');
    expect(healthTextsOf(health({ level: 'ok', message: 'All fine' }))).toEqual({ monitorIssueSummary: 'All fine', healthSummary: 'All fine' });
    expect(healthTextsOf(health({ level: 'ok' }))).toEqual({ monitorIssueSummary: '', healthSummary: '' });
  });
});

describe('one run', () => {
  it('hands the pet and the workflow store their records', () => {
    const health = { ...emptyMonitorHealth(), level: 'muted' };
    const sorted = [task('a', { status: 'error' })];
    const all = [item('x')];
    const judgment = { summary: 'j' };
    const { s } = stores({
      monitor: { workflowState: 'blocked', developerSummary: 'dev', activeProviderCount: 3, workflowConfidence: 64, monitorHealth: health, workflowJudgment: judgment },
      intervention: { pendingDecisionCount: 2, items: all },
      tasks: { sortedTasks: sorted },
    });
    const run = buildFeedRun(s);
    expect(run.pet).toMatchObject({
      workflowState: 'blocked',
      developerSummary: 'dev',
      activeProviderCount: 3,
      workflowConfidence: 64,
      reminderNeeded: true,
      monitorMuted: true,
      pendingDecisionCount: 2,
      workflowJudgment: judgment,
    });
    expect(run.workflow).toMatchObject({
      workflowId: 'wobbin-primary',
      workflowTitle: 'Glimmet Primary Workflow',
      workflowState: 'blocked',
      developerSummary: 'dev',
      workflowConfidence: 64,
      monitorHealth: health,
      tasks: sorted,
      interventions: all,
      pendingDecisionCount: 2,
    });
  });

  const waits = [task('w', { status: 'waiting' })];
  const fails = [task('f', { status: 'error' })];
  it.each([
    { flag: true, state: 'waiting_input', pending: 0, waiting: waits, sorted: waits, reminder: true, shown: 'waiting_input' },
    { flag: true, state: 'blocked', pending: 0, waiting: [], sorted: fails, reminder: true, shown: 'blocked' },
    // A dirty git tree alone: no tool waits or failed, so nothing asks the user.
    { flag: true, state: 'waiting_input', pending: 0, waiting: [], sorted: [task('r')], reminder: false, shown: 'working' },
    { flag: true, state: 'blocked', pending: 0, waiting: [], sorted: [], reminder: false, shown: 'working' },
    // The core also raises its flag for a finished round, which asks nothing of the user.
    { flag: true, state: 'review', pending: 0, waiting: [], sorted: [], reminder: false, shown: 'review' },
    { flag: false, state: 'working', pending: 1, waiting: [], sorted: [], reminder: true, shown: 'working' },
    { flag: false, state: 'working', pending: 0, waiting: [], sorted: [], reminder: false, shown: 'working' },
  ])(
    'reminderNeeded is $reminder with the flag $flag in $state, $pending pending, $waiting.length waiting',
    ({ flag, state, pending, waiting, sorted, reminder, shown }) => {
      const { s } = stores({
        monitor: { reminderNeeded: flag, workflowState: state },
        intervention: { pendingDecisionCount: pending },
        tasks: { waitingTasks: waiting, sortedTasks: sorted },
      });
      const pet = buildFeedRun(s).pet;
      expect(pet.reminderNeeded).toBe(reminder);
      expect(pet.workflowState).toBe(shown);
    },
  );
});

describe('watching the stores', () => {
  function watched() {
    const m = reactive(monitor());
    const t = reactive(tasks());
    const i = reactive(interventions());
    const petCalls: PetWorkflowInput[] = [];
    const rebuilds: FeedWorkflowInput[] = [];
    const s: FeedStores = {
      monitor: m,
      tasks: t,
      intervention: i,
      pet: { syncWorkflow: (input) => void petCalls.push(input) },
      workflow: { events: [], resume: null, rebuildFromStores: (input) => void rebuilds.push(input) },
    };
    return { m, t, i, s, petCalls, rebuilds };
  }

  it('runs at once, and once for the changes of one turn', async () => {
    const { m, t, s, petCalls, rebuilds } = watched();
    const feed = watchWorkflowFeed(s, () => false);
    expect([petCalls.length, rebuilds.length]).toEqual([1, 1]);
    m.workflowMessage = 'first';
    m.nextAction = 'then';
    t.staleTasks = [task('a')];
    await nextTick();
    expect([petCalls.length, rebuilds.length]).toEqual([2, 2]);
    expect(petCalls[1]).toMatchObject({ workflowMessage: 'first', nextAction: 'then' });
    feed.stop();
  });

  it('reruns when only the health texts change, as with the language', async () => {
    const { m, s, petCalls } = watched();
    m.monitorHealth = { ...emptyMonitorHealth(), level: 'muted' };
    const feed = watchWorkflowFeed(s, () => false);
    setLang('en');
    await nextTick();
    expect(petCalls.map((c) => c.healthSummary)).toEqual(['监控已关闭', 'Monitoring is off']);
    feed.stop();
  });

  it('does nothing while suspended, and a run by hand picks up the latest values', async () => {
    const { m, t, s, petCalls } = watched();
    let suspended = false;
    const feed = watchWorkflowFeed(s, () => suspended);
    suspended = true;
    m.workflowState = 'blocked';
    t.sortedTasks = [task('f', { status: 'error' })];
    await nextTick();
    expect(petCalls).toHaveLength(1);
    suspended = false;
    feed.run();
    expect(petCalls.at(-1)?.workflowState).toBe('blocked');
    feed.stop();
  });

  it('a change of a value that is not watched does not run it', async () => {
    const { i, s, petCalls } = watched();
    const feed = watchWorkflowFeed(s, () => false);
    i.items = [item('x')];
    await nextTick();
    expect(petCalls).toHaveLength(1);
    feed.stop();
  });
});
