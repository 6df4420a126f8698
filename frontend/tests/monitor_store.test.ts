import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeMonitorHealth, normalizeSourceState } from '../src/model/monitor/health';
import { normalizeMonitorUpdate } from '../src/model/monitor/normalize';
import {
  applyMonitorUpdate,
  chooseExplicitFocus,
  judgmentDetail,
  mergeRiskItems,
  normalizeStoreFocus,
  overlayJudgment,
} from '../src/model/monitor/snapshot';
import { buildWorkflowJudgment, type WorkflowJudgment } from '../src/model/workflow/judgment';
import type { RiskItem } from '../src/model/monitor/types';
import { useMonitorStore } from '../src/stores/monitor';
import { setLang } from '../src/texts';

const ON = { monitorPrivacy: { ai: true, git: true, process: true } };
const NOW = 1_800_000_000_000;
const risk = (level: string, title: string, source = '', detail = ''): RiskItem => ({ level, title, detail, source });

beforeEach(() => setLang('zh'));

describe('health normalisation', () => {
  it('counts the states when the core sent no counts', () => {
    const h = normalizeMonitorHealth({
      sourceStates: [
        { sourceId: 'a', state: 'unavailable', expectedAdapters: 2, respondingAdapters: 0 },
        { sourceId: 'b', state: 'degraded', expectedAdapters: 1, respondingAdapters: 1 },
        { sourceId: 'c', state: 'skipped', expectedAdapters: 3, respondingAdapters: 2 },
      ],
    });
    expect(h).toMatchObject({
      level: 'error',
      expectedSources: 3,
      loadedSources: 3,
      skippedSources: 0,
      respondingSources: 1,
      degradedSources: 1,
      unavailableSources: 1,
      expectedAdapters: 6,
      respondingAdapters: 3,
      successfulAdapters: 3,
    });
  });

  it.each([
    ['nothing', undefined, { level: 'ok', expectedSources: 0, sourceStates: [] }],
    ['neither states, counts nor level', {}, { level: 'ok', expectedSources: 0, respondingSources: 0, unavailableSources: 0 }],
    ['counts without states', { expectedSources: 5, respondingSources: 4, unavailableSources: 1 }, { level: 'ok', expectedSources: 5, respondingSources: 4, unavailableSources: 1 }],
    ['a negative count', { expectedSources: -3, sourceStates: [{}] }, { expectedSources: 0, loadedSources: 1 }],
    ['a non-numeric count', { expectedSources: '4', sourceStates: [{}, {}] }, { expectedSources: 2 }],
    ['only degraded', { sourceStates: [{ state: 'degraded' }] }, { level: 'warn' }],
    ['the level the core sent', { level: ' warn ', message: ' m ', sourceStates: [] }, { level: 'warn', message: 'm' }],
    ['disabled labels', { disabledSources: [' AI 工具 ', '', 3] }, { disabledSources: ['AI 工具'] }],
  ])('%s', (_what, received, expected) => {
    expect(normalizeMonitorHealth(received)).toMatchObject(expected);
  });

  it('normalises a source state, keeping its other fields', () => {
    expect(normalizeSourceState({ sourceId: ' a ', state: '  ', expectedAdapters: -1, respondingAdapters: 'x', extra: true })).toEqual({
      sourceId: 'a',
      sourceName: '',
      state: 'idle',
      expectedAdapters: 0,
      respondingAdapters: 0,
      message: '',
      extra: true,
    });
  });
});

describe('risk merging', () => {
  it('appends the items of risky tasks after the core items', () => {
    const tasks = [
      { name: 'Codex', tool: 'codex', riskLevel: 'high', interventionReason: 'stuck' },
      { name: 'Build', tool: 'ci', overdue: true, riskLevel: 'low', source: { type: 'pipeline' } },
      { name: 'Docs', tool: 'docs', stale: true, monitorMessage: '  ' },
      { name: 'Calm', tool: 'calm', riskLevel: 'medium' },
    ];
    expect(mergeRiskItems(tasks, [risk('high', 'Codex is stuck', 'codex')])).toEqual([
      risk('high', 'Codex is stuck', 'codex'),
      risk('high', 'Codex at risk', 'codex', 'stuck'),
      risk('high', 'Build overdue', 'pipeline', 'deadline exceeded'),
      risk('medium', 'Docs stale', 'docs', 'no meaningful progress recently'),
    ]);
  });

  it('drops later items whose level, title and source differ only in case or spaces', () => {
    const merged = mergeRiskItems(
      [{ name: 'Codex', tool: 'codex', riskLevel: 'high', description: 'd' }],
      [risk('high', 'Codex at risk', 'codex', 'first'), risk('high', ' codex AT RISK ', ' CODEX ', 'second'), risk('medium', 'Codex at risk', 'codex')],
    );
    expect(merged.map((r) => [r.level, r.detail])).toEqual([
      ['high', 'first'],
      ['medium', ''],
    ]);
  });

  it('a task of high risk without any text says so', () => {
    expect(mergeRiskItems([{ name: 'X', tool: 't', riskLevel: 'high' }], [])).toEqual([risk('high', 'X at risk', 't', 'high-risk task')]);
  });
});

describe('focus', () => {
  it('normalises the core focus', () => {
    expect(
      normalizeStoreFocus({ title: ' T ', detail: 'd', source: 's', status: 'running', taskId: 'k', waitingOn: 'you', nextActionHint: ' go ', suggestedActions: ['a', ' a'] }),
    ).toEqual({
      title: 'T',
      detail: 'd',
      source: 's',
      status: 'running',
      taskId: 'k',
      taskRunId: null,
      sourceToolRunId: null,
      waitingFor: 'you',
      waitingOn: 'you',
      nextActionHint: ' go ',
      recommendedAction: 'go',
      suggestedActions: ['a'],
    });
    expect(normalizeStoreFocus(null)).toBeNull();
  });

  it('a focus with an id is kept', () => {
    const focus = normalizeStoreFocus({ title: 'core', taskId: 'k' });
    expect(chooseExplicitFocus([{ name: 'Codex', status: 'running' }], focus)).toBe(focus);
  });

  it('without an id the busiest task becomes the focus', () => {
    const focus = normalizeStoreFocus({ title: 'core', detail: '', source: 'x', status: 'running' });
    const tasks = [
      { name: 'Done', tool: 'a', status: 'completed', arbitrationScore: 99 },
      { name: 'Low', tool: 'b', status: 'thinking', arbitrationScore: 1 },
      { name: 'First', tool: 'c', status: 'running', description: ' ', interventionReason: 'why', sourceRef: 'ref' },
      { name: 'Second', tool: 'd', status: 'running', arbitrationScore: 5, taskId: 'k2', source: { type: 'pr' } },
    ];
    expect(chooseExplicitFocus(tasks, focus)).toEqual({
      title: 'Second',
      detail: 'running',
      source: 'pr',
      status: 'running',
      taskId: 'k2',
      taskRunId: null,
      sourceToolRunId: 'k2',
      waitingFor: null,
      recommendedAction: null,
      suggestedActions: [],
    });
    // Equal scores keep the update's order.
    expect(chooseExplicitFocus(tasks.slice(0, 3), focus)).toMatchObject({ title: 'Low' });
    expect(chooseExplicitFocus([tasks[2], { ...tasks[1], arbitrationScore: 0 }], focus)).toMatchObject({ title: 'First', detail: 'why', sourceToolRunId: 'ref' });
  });

  it('without busy tasks the focus stays as it is', () => {
    const focus = normalizeStoreFocus({ title: 'core' });
    expect(chooseExplicitFocus([{ status: 'idle' }], focus)).toBe(focus);
    expect(chooseExplicitFocus([], null)).toBeNull();
  });
});

describe('judgment', () => {
  const judgment = (extra: Partial<WorkflowJudgment> = {}): WorkflowJudgment => ({ ...buildWorkflowJudgment({}), summary: 'sum', ...extra });

  it.each([
    ['the primary status detail', { primaryStatus: { reason: 'ready', detail: 'primary' }, blockers: ['b'] }, 'primary'],
    ['the first blocker', { primaryStatus: { reason: 'ready', detail: ' ' }, blockers: ['b'], reasons: ['r'] }, 'b'],
    ['the first highlight', { blockers: [''], transitionHighlights: ['h'], reasons: ['r'] }, 'h'],
    ['the first reason', { reasons: ['r'] }, 'r'],
    ['the summary', {}, 'sum'],
  ])('detail from %s', (_what, extra, detail) => {
    expect(judgmentDetail(judgment(extra as Partial<WorkflowJudgment>))).toBe(detail);
  });

  it('an update judgment wins field by field, except nulls of the kept fields', () => {
    const computed = judgment({ blockers: ['b'], nextAction: 'n', focusTaskId: 'k' });
    expect(overlayJudgment(computed, { summary: 'own', blockers: null, executionLane: undefined, nextAction: null, focusTaskId: null, extra: 1 })).toEqual({
      ...computed,
      summary: 'own',
      nextAction: null,
      focusTaskId: null,
      extra: 1,
    });
  });

  const busyUpdate = (extra: Record<string, unknown> = {}) =>
    normalizeMonitorUpdate(
      {
        timestamp: 7,
        movement: 'run',
        score: 61,
        developerSummary: 'core summary',
        workflowConfidence: 70,
        nextAction: 'core next',
        activeTasks: [{ tool: 'codex', name: 'Codex', status: 'running', description: 'coding' }],
        focusTask: { title: 'Core focus', detail: '', source: 'claude', status: 'running' },
        ...extra,
      },
      ON,
    );

  it('asks the judgment with the explicit focus, merged risks and the update texts', () => {
    const judge = vi.fn(buildWorkflowJudgment);
    const state = applyMonitorUpdate(busyUpdate({ riskItems: [{ level: 'high', title: 'Codex loops', source: 'codex' }] }), judge);
    const input = judge.mock.calls[0][0]!;
    expect(input.explicitFocus).toMatchObject({ title: 'Codex', source: 'codex' });
    expect(input).toMatchObject({ explicitNextAction: 'core next', explicitDeveloperSummary: 'core summary', explicitConfidence: 70, transitions: undefined });
    expect(input.risks?.map((r) => r.title)).toEqual(['Codex loops', 'Codex at risk']);
    expect(state).toMatchObject({
      movement: 'run',
      score: 61,
      lastUpdate: 7,
      focusTask: { title: 'Codex', source: 'codex' },
      developerSummary: 'core summary',
      workflowConfidence: 70,
      nextAction: 'core next',
    });
    expect(state.workflowJudgment).toMatchObject({ summary: 'core summary', summaryCode: null, executionLane: expect.any(String) });
  });

  it('without texts of the core the judgment makes its own', () => {
    const u = normalizeMonitorUpdate({ workflowConfidence: 70, activeTasks: [{ tool: 'codex', name: 'Codex', status: 'error', errorMessage: 'boom' }] }, ON);
    const state = applyMonitorUpdate(u);
    expect(state.developerSummary).toBe('Codex is blocked by a failure: boom');
    expect(state.workflowConfidence).toBe(70);
    expect(state.nextAction).toBe('重试并检查日志');
  });

  it("takes the update's own judgment and timeline transitions", () => {
    const transitions = [{ at: 1, reasonCode: 'hold_released', toLane: 'assisted', type: 'lane_changed' }];
    const judge = vi.fn(buildWorkflowJudgment);
    const state = applyMonitorUpdate(
      busyUpdate({
        workflowJudgment: { summary: ' own ', confidence: 12, blockers: null, extra: 1 },
        workflowTimeline: { workflow: { executionQueue: { transitions } } },
      }),
      judge,
    );
    expect(judge.mock.calls[0][0]).toMatchObject({ transitions, explicitDeveloperSummary: 'own', explicitConfidence: 12 });
    expect(state.workflowJudgment).toMatchObject({ summary: ' own ', blockers: [], extra: 1, confidence: 12, transitionHighlights: ['hold released'] });
  });

  it('without a focus or busy task, a judgment that names a focus gives one', () => {
    const own = { summary: 'S', nextAction: 'do it', focusTaskId: 'k', blockers: ['wait'] };
    const state = applyMonitorUpdate(normalizeMonitorUpdate({ workflowState: 'review', workflowJudgment: own }, ON));
    expect(state.focusTask).toEqual({
      title: 'S',
      detail: 'wait',
      source: 'monitor',
      status: 'review',
      taskId: 'k',
      taskRunId: null,
      sourceToolRunId: null,
      waitingFor: 'wait',
      recommendedAction: 'do it',
      suggestedActions: ['do it'],
    });
    expect(state.nextAction).toBe('do it');
  });

  it('with no busy task and no focus: no focus, and the next action from the judgment or empty', () => {
    const none = applyMonitorUpdate(normalizeMonitorUpdate({ activeTasks: [{ tool: 'a', name: 'A', status: 'idle' }] }, ON));
    expect([none.focusTask, none.nextAction, none.developerSummary]).toEqual([null, '', 'Workflow is idle']);
    const next = applyMonitorUpdate(normalizeMonitorUpdate({ nextAction: ' n ' }, ON));
    expect([next.focusTask, next.nextAction]).toEqual([null, 'n']);
  });

  it("the next action falls back to the focus's action, then its first suggestion", () => {
    const u = busyUpdate({ nextAction: null, focusTask: { title: 'F', taskId: 'k', suggestedActions: ['s1', 's2'] } });
    expect(applyMonitorUpdate(u).nextAction).toBe('s1');
    const withAction = busyUpdate({ nextAction: null, focusTask: { title: 'F', taskId: 'k', recommendedAction: 'r', suggestedActions: ['s1'] } });
    expect(applyMonitorUpdate(withAction).nextAction).toBe('r');
  });
});

describe('store "monitor"', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    setActivePinia(createPinia());
  });
  afterEach(() => vi.useRealTimers());

  const saved = () => JSON.parse(localStorage.getItem('wobbin.monitor.v1') ?? 'null');

  const update = () =>
    normalizeMonitorUpdate(
      {
        providers: [
          { providerId: 'a', providerName: 'A', activity: 'active_high' },
          { providerId: 'b', providerName: 'B', activity: 'inactive' },
        ],
        score: 44,
        movement: 'sprint',
        timestamp: NOW - 5,
        activeTasks: [{ tool: 'a', name: 'A', status: 'waiting' }],
        workflowState: 'waiting_input',
        workflowMessage: 'm',
        developerSummary: 'dev',
        reminderNeeded: true,
        riskItems: [risk('high', 'r1'), risk('low', 'r2'), risk('low', 'r3'), risk('low', 'r4')],
        workflowConfidence: 80,
        monitorHealth: { level: 'warn', sourceStates: [{ sourceId: 'a', state: 'degraded' }] },
      },
      ON,
    );

  it('starts from the defaults', () => {
    const store = useMonitorStore();
    expect(store.$state).toMatchObject({ providers: [], score: 0, movement: 'idle', lastUpdate: 0, focusTask: null, nextAction: '', workflowJudgment: null });
    expect(store.monitorHealth.level).toBe('ok');
    expect([store.isDegraded, store.needsAttention, store.hasActionableState]).toEqual([false, false, false]);
  });

  it('takes an update, derives its views and saves every field but the judgment', () => {
    const store = useMonitorStore();
    store.updateFromEvent(update());
    expect(store.activeProviders.map((p) => p.providerId)).toEqual(['a']);
    expect(store.topRisks.map((r) => r.title)).toEqual(['r1', 'r2', 'r3']);
    expect(store.highRisks.map((r) => r.title)).toEqual(['r1']);
    expect(store.focusTask).toMatchObject({ title: 'A', status: 'waiting' });
    expect([store.focusNeedsAttention, store.hasActionableState, store.isDegraded, store.needsAttention]).toEqual([true, true, true, true]);
    const envelope = saved();
    expect(envelope).toMatchObject({ version: 1, savedAt: NOW });
    expect(Object.keys(envelope.payload)).toEqual([
      'providers',
      'score',
      'movement',
      'activeProviderCount',
      'lastUpdate',
      'workflowState',
      'workflowMessage',
      'developerSummary',
      'reminderNeeded',
      'focusTask',
      'nextAction',
      'riskItems',
      'workflowConfidence',
      'monitorHealth',
    ]);
    expect(envelope.payload).toMatchObject({ score: 44, movement: 'sprint', activeProviderCount: 1, lastUpdate: NOW - 5 });
  });

  it('a movement outside the four becomes idle', () => {
    const store = useMonitorStore();
    store.updateFromEvent({ ...update(), movement: 'fly' });
    expect(store.movement).toBe('idle');
  });

  it('muted health counts as degraded', () => {
    const store = useMonitorStore();
    store.updateFromEvent(normalizeMonitorUpdate({}, { monitorPrivacy: { ai: false, git: false, process: false } }));
    expect([store.monitorHealth.level, store.isDegraded]).toEqual(['muted', true]);
  });

  it.each([
    ['just saved', 0, true],
    ['exactly 6 hours old', 21_600_000, true],
    ['6 hours and 1 ms old', 21_600_001, false],
  ])('a record %s is restored: %s', (_what, age, restored) => {
    useMonitorStore().updateFromEvent(update());
    vi.setSystemTime(NOW + age);
    setActivePinia(createPinia());
    const store = useMonitorStore();
    if (restored) {
      expect(store).toMatchObject({ score: 44, movement: 'sprint', workflowState: 'waiting_input', reminderNeeded: true, workflowJudgment: null });
      expect(store.focusTask).toMatchObject({ title: 'A' });
      expect(store.monitorHealth.degradedSources).toBe(1);
    } else {
      expect([store.score, store.movement, store.focusTask]).toEqual([0, 'idle', null]);
      // A record too old is removed.
      expect(localStorage.getItem('wobbin.monitor.v1')).toBeNull();
    }
  });

  it('a record of another version is ignored and left stored', () => {
    localStorage.setItem('wobbin.monitor.v1', JSON.stringify({ version: 2, savedAt: NOW, payload: { score: 9 } }));
    expect(useMonitorStore().score).toBe(0);
    expect(saved().version).toBe(2);
  });

  it('fields of a bad type in a stored record take their defaults', () => {
    localStorage.setItem(
      'wobbin.monitor.v1',
      JSON.stringify({ version: 1, savedAt: NOW, payload: { score: 'x', movement: 'fly', providers: 'no', focusTask: 3, nextAction: 'n', monitorHealth: { sourceStates: [{ state: 'unavailable' }] } } }),
    );
    const store = useMonitorStore();
    expect([store.score, store.movement, store.providers, store.focusTask, store.nextAction]).toEqual([0, 'idle', [], null, 'n']);
    expect(store.monitorHealth.unavailableSources).toBe(1);
  });
});
