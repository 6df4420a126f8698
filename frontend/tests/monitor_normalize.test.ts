import { beforeEach, describe, expect, it } from 'vitest';
import { normalizeMonitorHealth } from '../src/model/monitor/health';
import { clampConfidence, enrichMonitorTask, normalizeFocusTask, normalizeMonitorUpdate, normalizeOwnership } from '../src/model/monitor/normalize';
import { setLang } from '../src/texts';

const ON = { monitorPrivacy: { ai: true, git: true, process: true } };
const NOW = 10_000_000;

// The update as enrichMonitorTask sees it: health normalised, confidence clamped.
function context(extra: Record<string, unknown> = {}, health: unknown = undefined) {
  return { timestamp: NOW, riskItems: [], focusTask: null, ...extra, monitorHealth: normalizeMonitorHealth(health), workflowConfidence: 64 };
}

const state = (sourceId: string, sourceName: string, st: string, message = `${sourceId} says ${st}`) => ({ sourceId, sourceName, state: st, message });

beforeEach(() => setLang('zh'));

describe('update fields', () => {
  it.each([
    [88, 88],
    [140, 100],
    [-5, 0],
    [undefined, 0],
    ['x', 0],
    [Number.NaN, 0],
    [Infinity, 0],
  ])('workflow confidence %s becomes %s', (given, expected) => {
    expect(clampConfidence(given)).toBe(expected);
    expect(normalizeMonitorUpdate({ workflowConfidence: given }, ON).workflowConfidence).toBe(expected);
  });

  it('defaults every missing field and passes unknown fields through', () => {
    const u = normalizeMonitorUpdate({ workflowJudgment: { summary: 's' }, extra: 1, score: 3, movement: 'fly' }, ON);
    expect(u).toMatchObject({
      providers: [],
      activeTasks: [],
      workflowState: 'idle',
      workflowMessage: '',
      developerSummary: '',
      reminderNeeded: false,
      focusTask: null,
      nextAction: null,
      riskItems: [],
      workflowConfidence: 0,
      activeProviderCount: 0,
      workflowJudgment: { summary: 's' },
      extra: 1,
      score: 3,
      movement: 'fly',
    });
    expect(u.monitorHealth.level).toBe('ok');
  });

  it('an update that is not a record is read as an empty one', () => {
    expect(normalizeMonitorUpdate(null, ON).activeTasks).toEqual([]);
  });

  it.each([
    [{ providerId: ' ', providerName: 'Claude Code' }, 'Claude Code', 'Claude Code'],
    [{ providerId: 'codex', providerName: '' }, 'codex', 'codex'],
    [{ providerId: '', providerName: '' }, '', ''],
    [{ providerId: ' a ', providerName: ' b ' }, 'a', 'b'],
  ])('provider %o gets id %j and name %j', (p, id, name) => {
    const [out] = normalizeMonitorUpdate({ providers: [{ ...p, activity: 'active_low', modelName: 'm' }] }, ON).providers;
    expect([out.providerId, out.providerName]).toEqual([id, name]);
    expect(out.modelName).toBe('m');
  });

  it('trims provider texts and defaults the session count', () => {
    const [p] = normalizeMonitorUpdate({ providers: [{ providerId: 'a', taskDescription: '  ', errorMessage: ' boom ', activeSessionCount: 'x' }] }, ON).providers;
    expect([p.taskDescription, p.errorMessage, p.activeSessionCount]).toEqual([null, 'boom', 0]);
  });

  it('trims texts of the update and its risk items, a missing level counting as low', () => {
    const u = normalizeMonitorUpdate(
      { workflowState: ' review ', nextAction: '   ', riskItems: [{ title: ' t ', detail: 3, source: ' s ', taskId: 'k' }, { level: 'high' }] },
      ON,
    );
    expect([u.workflowState, u.nextAction]).toEqual(['review', null]);
    expect(u.riskItems).toEqual([
      { level: 'low', title: 't', detail: '', source: 's', taskId: 'k' },
      { level: 'high', title: '', detail: '', source: '' },
    ]);
  });

  it('normalises the focus task', () => {
    expect(normalizeFocusTask(undefined)).toBeNull();
    expect(normalizeFocusTask({ title: 'x', waitingFor: ' you ', suggestedActions: [' a', 'a', '', 'b', null] })).toEqual({
      title: 'x',
      taskId: null,
      waitingFor: 'you',
      suggestedActions: ['a', 'b'],
    });
  });

  it('normalises ownership, null when nothing is named', () => {
    expect(normalizeOwnership(undefined)).toBeNull();
    expect(normalizeOwnership({ team: ' ' })).toBeNull();
    expect(normalizeOwnership({ ownerId: ' u1 ', role: 'dev' }, ' Ann ')).toEqual({ ownerId: 'u1', ownerName: 'Ann', team: null, role: 'dev' });
    expect(normalizeOwnership({ ownerName: 'Bo' }, 'Ann')?.ownerName).toBe('Bo');
  });
});

describe('task enrichment', () => {
  it('relates a task to its source state by key containment', () => {
    const health = { sourceStates: [state('codex', 'Codex', 'active'), state('claude-code', 'Claude Code', 'degraded', 'slow')] };
    const t = enrichMonitorTask({ tool: ' Claude-Code ', name: 'Claude Code', status: 'running', description: 'writing' }, context({}, health));
    expect(t).toMatchObject({ monitorState: 'degraded', monitorMessage: 'slow', riskLevel: 'medium', riskSource: 'Claude Code' });
    // Medium risk alone gives no hint of its own: the description stands.
    expect(t.interventionHint).toBe('writing');
    // The reason names the source's message before the description.
    expect(t.interventionReason).toBe('slow');
  });

  it('finds no source for a task without tool or source', () => {
    const t = enrichMonitorTask({ name: 'x', status: 'running' }, context({}, { sourceStates: [state('a', 'A', 'unavailable')] }));
    expect([t.monitorState, t.riskLevel]).toEqual([null, null]);
  });

  it('an error task of an unavailable source is high risk with its error as hint', () => {
    const health = { sourceStates: [state('codex', 'Codex', 'unavailable', 'gone')] };
    const t = enrichMonitorTask({ tool: 'codex', name: 'Codex', status: 'error', errorMessage: ' exit 1 ' }, context({}, health));
    expect(t).toMatchObject({ riskLevel: 'high', interventionHint: 'exit 1', recommendedAction: '重试并检查日志', interventionReason: 'gone' });
  });

  it.each([
    [720_000, 'medium'],
    [719_999, null],
  ])('a task %s ms without a meaningful event has risk %s', (age, level) => {
    const t = enrichMonitorTask({ tool: 'x', name: 'X', status: 'running', lastMeaningfulEventAt: NOW - age }, context());
    expect(t.riskLevel).toBe(level);
  });

  it('takes risk from related risk items, replacing its own', () => {
    const risks = [
      { level: 'low', title: 'unrelated', detail: '', source: 'other' },
      { level: 'medium', title: 'Codex is slow', detail: 'd1', source: 'x' },
      { level: 'low', title: 't', detail: 'see codex', source: 'CODEX' },
    ];
    const t = enrichMonitorTask({ tool: 'codex', name: 'Codex', status: 'running', riskLevel: 'high' }, context({ riskItems: risks }));
    expect(t).toMatchObject({ riskLevel: 'medium', riskTitles: ['Codex is slow', 't'], riskSource: 'x', interventionReason: 'Codex is slow' });
  });

  it('a high related risk gives its detail as hint, even an empty one', () => {
    const risks = [{ level: 'high', title: 'Codex stuck', detail: '', source: 'codex' }];
    const t = enrichMonitorTask({ tool: 'codex', name: 'Codex', status: 'running', description: 'd' }, context({ riskItems: risks }));
    expect([t.riskLevel, t.interventionHint, t.recommendedAction]).toEqual(['high', '', '先人工确认']);
    setLang('en');
    const noDetail = enrichMonitorTask({ tool: 'codex', name: 'Codex', status: 'running' }, context({ riskItems: [{ level: 'high', title: 'x', source: 'codex' }] }));
    expect([noDetail.interventionHint, noDetail.recommendedAction]).toEqual(['This carries elevated risk.', 'Review manually first']);
  });

  it('a focus whose title names the task matches it even when the ids differ', () => {
    const focus = { title: 'Working in Claude Code', detail: 'focus detail', source: 'elsewhere', taskId: 'other', suggestedActions: ['b', 'c'], recommendedAction: ' next ' };
    const t = enrichMonitorTask(
      { tool: 'claude', name: 'claude code', taskId: 'mine', status: 'running', description: 'own', suggestedActions: ['a', 'b'] },
      context({ focusTask: focus }),
    );
    expect(t).toMatchObject({
      focusMatched: true,
      interventionHint: 'focus detail',
      suggestedActions: ['a', 'b', 'c', 'next'],
      recommendedAction: 'next',
    });
  });

  it.each([
    ['equal ids', { tool: 'a', name: 'A', taskId: 'k' }, { title: '', source: '', taskId: 'k' }, true],
    ['focus source names the tool', { tool: 'codex', name: 'Codex' }, { title: '', source: 'codex-process' }, true],
    ['different ids, no text match', { tool: 'a', name: 'A', taskId: 'k' }, { title: 'B', source: 'b', taskId: 'j' }, false],
    // An empty name or tool is found in every text, and would match every focus.
    ['empty name and tool', { tool: '', name: '' }, { title: 'anything', source: 'anything' }, false],
  ])('focus match: %s', (_what, task, focus, matched) => {
    expect(enrichMonitorTask({ status: 'running', ...task }, context({ focusTask: focus })).focusMatched).toBe(matched);
  });

  it('a task with an empty name takes no risk item as its own', () => {
    const t = enrichMonitorTask({ tool: '', name: '', status: 'running' }, context({ riskItems: [{ level: 'high', title: 'x', detail: 'y', source: 'z' }] }));
    expect([t.riskLevel, t.riskTitles]).toEqual([null, []]);
  });

  it.each([
    ['zh', '等你确认后我再继续。', '确认后继续'],
    ['en', 'Waiting for your confirmation to continue.', 'Approve and continue'],
  ] as const)('a waiting task with only waitingOn, in %s', (language, hint, action) => {
    setLang(language);
    const t = enrichMonitorTask({ tool: 'codex', name: 'Codex', status: 'waiting', waitingOn: 'approval' }, context());
    expect([t.waitingFor, t.interventionHint, t.recommendedAction, t.interventionReason]).toEqual([null, hint, action, null]);
  });

  it('a waiting task says what it waits for, else the waiting reason', () => {
    const waitingFor = enrichMonitorTask({ tool: 'a', name: 'A', status: 'waiting', waitingFor: ' review ', waiting: { reason: 'r' } }, context());
    expect([waitingFor.interventionHint, waitingFor.interventionReason]).toEqual(['review', 'review']);
    const reason = enrichMonitorTask({ tool: 'a', name: 'A', status: 'waiting', waiting: { reason: ' r ' } }, context());
    expect([reason.interventionHint, reason.interventionReason]).toEqual(['r', 'r']);
  });

  it('keeps own hint, reason and action', () => {
    const t = enrichMonitorTask(
      { tool: 'a', name: 'A', status: 'error', interventionHint: ' h ', interventionReason: ' why ', recommendedAction: ' do ' },
      context(),
    );
    expect([t.interventionHint, t.interventionReason, t.recommendedAction]).toEqual(['h', 'why', 'do']);
  });

  it('cleans blockers, owner, priority and confidence', () => {
    const t = enrichMonitorTask(
      {
        tool: 'a',
        name: 'A',
        status: 'running',
        blockers: [{ id: ' b1 ', label: ' needs db ' }, { label: '  ' }, { label: 'x', type: 'review', status: 'done' }],
        blockedBy: [' t1', 't1', '', 't2'],
        ownership: { ownerName: ' Ann ' },
        priority: 'urgent',
        monitorConfidence: 12,
        progress: null,
      },
      context(),
    );
    expect(t.blockers).toEqual([
      { id: 'b1', label: 'needs db', type: 'dependency', status: 'open' },
      { id: null, label: 'x', type: 'review', status: 'done' },
    ]);
    expect(t).toMatchObject({ blockedBy: ['t1', 't2'], owner: 'Ann', ownership: { ownerName: 'Ann' }, priority: 'urgent', monitorConfidence: 12, progress: null });
    const plain = enrichMonitorTask({ tool: 'a', name: 'A', status: 'running', priority: 'critical', owner: '  ' }, context());
    expect(plain.priority).toBe('medium');
    expect(plain.monitorConfidence).toBe(64);
    expect('owner' in plain).toBe(false);
  });

  it('enriches the tasks of an update against its normalised health and clamped confidence', () => {
    const u = normalizeMonitorUpdate(
      {
        workflowConfidence: 140,
        monitorHealth: { sourceStates: [{ sourceId: ' codex ', state: ' unavailable ' }] },
        activeTasks: [{ tool: 'codex', name: 'Codex', status: 'running' }, { tool: 'b', name: 'B', status: 'idle' }],
      },
      ON,
    );
    expect(u.activeTasks.map((t) => [t.tool, t.riskLevel, t.monitorConfidence])).toEqual([
      ['codex', 'high', 100],
      ['b', null, 100],
    ]);
  });
});
