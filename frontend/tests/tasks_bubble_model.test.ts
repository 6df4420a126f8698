// The task bubble's rules without a DOM: chips, tone, headline, workflow line, hint, confidence,
// health summary, badges, buttons and the anchor.
import { beforeEach, describe, expect, it } from 'vitest';
import { setLang } from '../src/texts';
import { en, zh } from '../src/texts/dictionary';
import { readAnchor, INITIAL_ANCHOR } from '../src/views/tasks/anchor';
import {
  actionOptions,
  activeCountText,
  answerNote,
  answerPlace,
  badgeText,
  buttonView,
  confidenceText,
  descriptionParts,
  headlineKey,
  healthSummary,
  heroTone,
  hintLine,
  offeredActions,
  otherSessionsText,
  taskKey,
  taskRows,
  riskSourceName,
  shownToolName,
  sessionsAtWork,
  shownState,
  summaryChips,
  taskDescription,
  toolBadge,
  updateTimeText,
  watchingLine,
  workflowLine,
  type BubbleFocus,
  type BubbleHealth,
  type BubbleIntervention,
  type BubblePanelState,
  type Counts,
  type StateInput,
  type ToneInput,
  type WorkflowLineInput,
} from '../src/views/tasks/model';

beforeEach(() => setLang('zh'));

const noCounts: Counts = { activeCount: 0, waitingCount: 0, errorCount: 0, completedCount: 0, activeProviderCount: 0 };
const focus = (status: string, detail = 'focus detail'): BubbleFocus => ({ title: 'Focus', detail, source: 'codex', status });
const panel = (state: BubblePanelState['state'], over: Partial<BubblePanelState> = {}): BubblePanelState => ({
  state,
  badge: 'Working',
  headline: null,
  detail: null,
  ...over,
});
const intervention = (over: Partial<BubbleIntervention> = {}): BubbleIntervention => ({
  id: 'int-1',
  summary: 'Approve the change',
  waitingFor: null,
  actions: [],
  ...over,
});

describe('summary chips', () => {
  it.each([
    { counts: noCounts, zhLabels: ['空闲'], enLabels: ['Idle'], tones: ['neutral'] },
    {
      counts: { activeCount: 2, waitingCount: 1, errorCount: 3, completedCount: 5, activeProviderCount: 4 },
      zhLabels: ['进行中 2', '待确认 1', '异常 3', '工具 4'],
      enLabels: ['2 active', '1 waiting', '3 blocked', '4 tools'],
      tones: ['working', 'waiting', 'danger', 'neutral'],
    },
    // Completed tasks have no chip of their own.
    { counts: { ...noCounts, completedCount: 2, activeProviderCount: 1 }, zhLabels: ['工具 1'], enLabels: ['1 tool'], tones: ['neutral'] },
    {
      counts: { activeCount: 1, waitingCount: 1, errorCount: 1, completedCount: 0, activeProviderCount: 1 },
      zhLabels: ['进行中 1', '待确认 1', '异常 1', '工具 1'],
      enLabels: ['1 active', '1 waiting', '1 blocked', '1 tool'],
      tones: ['working', 'waiting', 'danger', 'neutral'],
    },
  ])('$zhLabels', ({ counts, zhLabels, enLabels, tones }) => {
    expect(summaryChips(counts).map((c) => c.label)).toEqual(zhLabels);
    expect(summaryChips(counts).map((c) => c.tone)).toEqual(tones);
    setLang('en');
    expect(summaryChips(counts).map((c) => c.label)).toEqual(enLabels);
  });
});

describe('hero tone', () => {
  const calm: ToneInput = { focusTask: null, topRisks: [], intervention: null, nextAction: '', activeProviderCount: 0, activeCount: 0 };
  const high = { level: 'high', title: 'x', source: 's', detail: 'd' };
  it.each<[string, Partial<ToneInput>, string]>([
    ['nothing going on', {}, 'calm'],
    ['a provider at work', { activeProviderCount: 1 }, 'working'],
    ['an active task', { activeCount: 1 }, 'working'],
    ['a next action', { nextAction: 'do it', activeCount: 2 }, 'attention'],
    ['an intervention', { intervention: intervention() }, 'attention'],
    ['a waiting focus', { focusTask: focus('waiting') }, 'attention'],
    ['a waiting focus over another tool\'s error risk', { focusTask: focus('waiting'), topRisks: [high] }, 'attention'],
    ['a high risk over an intervention', { topRisks: [high], intervention: intervention() }, 'danger'],
    ['an error focus', { focusTask: focus('error'), nextAction: 'x' }, 'danger'],
    ['a medium risk only', { topRisks: [{ ...high, level: 'medium' }] }, 'calm'],
  ])('%s: %s', (_, over, tone) => {
    expect(heroTone({ ...calm, ...over })).toBe(tone);
  });
});

describe('headline', () => {
  const task = (status: string) => ({ tool: 'codex', name: 'n', status: status as never, description: null, errorMessage: null });
  it.each<[string, BubblePanelState | null, BubbleFocus | null, string[], string]>([
    // A wait comes before an error: the user can act on it now.
    ['a waiting judgment beats an error focus', panel('waiting'), focus('error'), ['running'], 'taskPanelHeadlineWaiting'],
    ['a waiting focus beats a blocked judgment', panel('blocked'), focus('waiting'), ['error'], 'taskPanelHeadlineWaiting'],
    ['blocked judgment', panel('blocked'), null, [], 'taskPanelHeadlineError'],
    ['waiting judgment', panel('waiting'), null, ['running'], 'taskPanelHeadlineWaiting'],
    ['waiting focus', null, focus('waiting'), [], 'taskPanelHeadlineWaiting'],
    ['no shown task', panel('working'), null, [], 'taskPanelHeadlineCalm'],
    ['first task waiting', null, null, ['waiting', 'error'], 'taskPanelHeadlineWaitingShort'],
    ['first task error', null, null, ['error'], 'taskPanelHeadlineErrorShort'],
    ['running', null, null, ['running'], 'taskPanelHeadlineRunning'],
    ['thinking', null, null, ['thinking'], 'taskPanelHeadlineThinking'],
    ['generating', null, null, ['generating'], 'taskPanelHeadlineGenerating'],
    ['completed', null, null, ['completed'], 'taskPanelHeadlineCompleted'],
    ['idle', null, null, ['idle'], 'taskPanelHeadlineDefault'],
    ['a status named like an object member', null, null, ['constructor'], 'taskPanelHeadlineDefault'],
  ])('%s', (_, p, f, statuses, key) => {
    expect(headlineKey(p, f, statuses.map(task))).toBe(key);
  });

  it('a task without a description shows the line of its status', () => {
    expect(taskDescription({ ...task('thinking'), description: '' })).toBe(zh.taskPanelNpcThinking);
    expect(taskDescription({ ...task('unknown') })).toBe(zh.taskPanelNpcDefault);
    expect(taskDescription({ ...task('error'), description: 'Compiling' })).toBe('Compiling');
  });
});

describe('workflow line', () => {
  const base: WorkflowLineInput = { ...noCounts, workflowMessage: '', panelHeadline: null, resumeHeadline: null, timelineMessage: null, score: 0 };
  it.each<[string, Partial<WorkflowLineInput>, string]>([
    ['the monitor message, trimmed', { workflowMessage: '  busy day  ', panelHeadline: 'p' }, 'busy day'],
    ['a blank message gives way to the judgment', { workflowMessage: '   ', panelHeadline: 'Judged', resumeHeadline: 'r' }, 'Judged'],
    ['then the resume headline', { resumeHeadline: ' Resume ', timelineMessage: 't' }, 'Resume'],
    ['then the timeline', { timelineMessage: 'Timeline' }, 'Timeline'],
    ['waiting comes first of the counts', { waitingCount: 1, errorCount: 1, activeCount: 3 }, zh.taskPanelWorkflowWaiting],
    ['errors', { errorCount: 1, activeCount: 3 }, zh.taskPanelWorkflowError],
    ['three active', { activeCount: 3 }, zh.taskPanelWorkflowParallel],
    ['tools moving without tasks', { activeProviderCount: 1 }, zh.taskPanelWorkflowToolsMoving],
    ['tools with a task', { activeProviderCount: 1, activeCount: 1, score: 10 }, zh.taskPanelWorkflowStandby],
    ['all wrapped up', { completedCount: 2 }, zh.taskPanelWorkflowWrapDone],
    ['a high score', { score: 70, activeCount: 1 }, zh.taskPanelWorkflowBusy],
    ['standby', { score: 69 }, zh.taskPanelWorkflowStandby],
  ])('%s', (_, over, text) => {
    expect(workflowLine({ ...base, ...over })).toBe(text);
  });

  it('the hint takes the first non-empty of next action, judgment detail, summary, focus detail, workflow line', () => {
    expect(hintLine('next', panel('working', { detail: 'd' }), intervention(), focus('running'), 'w')).toBe('next');
    expect(hintLine('', panel('working', { detail: 'd' }), intervention(), focus('running'), 'w')).toBe('d');
    expect(hintLine('', panel('working'), intervention(), focus('running'), 'w')).toBe('Approve the change');
    expect(hintLine('', null, intervention({ summary: '' }), focus('running', 'fd'), 'w')).toBe('fd');
    expect(hintLine('', null, null, focus('running', ''), 'w')).toBe('w');
  });
});

describe('confidence text', () => {
  it.each([
    [85, '判断把握高（85%）', 'High confidence (85%)'],
    [84.5, '判断较稳（84.5%）', 'Fairly confident (84.5%)'],
    [70, '判断较稳（70%）', 'Fairly confident (70%)'],
    [0.5, '判断仍偏启发式（0.5%）', 'Still heuristic (0.5%)'],
    [0, zh.taskPanelConfidenceNone, en.taskPanelConfidenceNone],
    [-3, zh.taskPanelConfidenceNone, en.taskPanelConfidenceNone],
  ])('%s', (c, zhText, enText) => {
    setLang('zh');
    expect(confidenceText(c)).toBe(zhText);
    setLang('en');
    expect(confidenceText(c)).toBe(enText);
  });
});

describe('health summary', () => {
  const health = (states: string[]): BubbleHealth => ({
    level: 'warn',
    message: 'm',
    expectedAdapters: 3,
    respondingAdapters: 2,
    sourceStates: states.map((state, i) => ({ sourceId: `s${i}`, sourceName: `S${i}`, state, expectedAdapters: 1, respondingAdapters: 1, message: '' })),
  });
  it('counts the sources in each state, and is empty without sources', () => {
    expect(healthSummary(health(['active', 'active', 'degraded', 'unavailable', 'skipped', 'idle', 'other']))).toBe(
      '活跃 2 / 空闲 1 / 降级 1 / 失联 1 / 跳过 1',
    );
    expect(healthSummary(health([]))).toBe('');
  });
});

describe('hero badge', () => {
  const quiet = { ...noCounts, panel: null, focusTask: null, topRisks: [] };
  // The judgment says "working" whenever it carries no code of its own (the core's summary
  // came with it): the badge follows what the bubble shows, not that fallback.
  it.each([
    ['nothing at all', {}, 'idle'],
    ['a judgment that says working over an idle desk', { panel: panel('working') }, 'idle'],
    ['a waiting task under a working judgment', { panel: panel('working'), waitingCount: 1, activeCount: 1 }, 'waiting'],
    ['a waiting focus', { focusTask: focus('waiting') }, 'waiting'],
    ['a failed task beside a waiting one', { errorCount: 1, waitingCount: 1 }, 'waiting'],
    ['a failed task alone', { errorCount: 1 }, 'blocked'],
    ['a blocked judgment', { panel: panel('blocked') }, 'blocked'],
    ['a high risk', { topRisks: [{ level: 'high', title: 'r', source: 's', detail: 'd' }] }, 'risk'],
    ['a running task', { activeCount: 2 }, 'working'],
    ['a finished turn', { completedCount: 1 }, 'done'],
  ])('%s reads %s', (_, over, state) => {
    expect(shownState({ ...quiet, ...over } as StateInput)).toBe(state);
  });

  it.each([
    ['blocked', '受阻', 'Blocked'],
    ['waiting', '待确认', 'Waiting'],
    ['risk', '有风险', 'Risk'],
    ['done', '已完成', 'Done'],
    ['working', '进行中', 'Working'],
    ['idle', '空闲', 'Idle'],
  ] as const)('the state %s reads %s / %s', (state, zhText, enText) => {
    expect(badgeText(state)).toBe(zhText);
    setLang('en');
    expect(badgeText(state)).toBe(enText);
  });
});

describe('tool badge', () => {
  it.each([
    ['Claude Code', 'CL'],
    ['MY-CLAUDE-TOOL', 'CL'],
    ['codex-cli', 'CX'],
    ['cursor-git-bridge', 'CU'],
    ['OpenClaw', 'OC'],
    ['autoclaw', 'AC'],
    ['opencode', 'OP'],
    ['git-working-tree', 'GT'],
    ['vscode', 'AI'],
    ['', 'AI'],
  ])('%s gives %s', (name, badge) => {
    expect(toolBadge(name)).toBe(badge);
  });
});

describe('watched tools and update time', () => {
  it('joins the names by language and adds the more-tools text', () => {
    expect(watchingLine(['A', 'B'], 0)).toBe('A、B');
    expect(watchingLine(['A', 'B'], 3)).toBe('A、B 等 3 个工具');
    expect(watchingLine(['A', 'B'], 1)).toBe('A、B 等 1 个工具');
    setLang('en');
    expect(watchingLine(['A', 'B'], 3)).toBe('A, B 3 more tools');
    expect(watchingLine(['A', 'B'], 1)).toBe('A, B 1 more tool');
  });

  it.each([
    [0, '0 个会话在工作', '0 sessions at work'],
    [1, '1 个会话在工作', '1 session at work'],
    [2, '2 个会话在工作', '2 sessions at work'],
  ])('%s sessions at work read "%s" and "%s"', (count, zhText, enText) => {
    expect(activeCountText(count)).toBe(zhText);
    setLang('en');
    expect(activeCountText(count)).toBe(enText);
  });

  it('shows "just now" for a task store never updated, else the hour and minute', () => {
    setLang('en');
    expect(updateTimeText(0)).toBe('just now');
    const at = new Date(2026, 11, 16, 9, 5).getTime();
    expect(updateTimeText(at)).toBe(new Date(at).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit' }));
    setLang('zh');
    expect(updateTimeText(at)).toMatch(/09:05/);
  });
});

describe('buttons', () => {
  const act = (kind: string, state?: string, style?: string) => ({
    id: 'a1',
    label: 'Go',
    kind,
    style: style as never,
    execution: state === undefined ? undefined : { state: state as never },
  });

  it.each([
    [undefined, 'state-idle', null, null, false],
    ['idle', 'state-idle', null, null, false],
    ['pending', 'state-pending', '排队中', 'pending', true],
    ['running', 'state-running', '执行中', 'running', true],
    ['succeeded', 'state-succeeded', '已完成', 'succeeded', false],
    ['failed', 'state-failed', '失败', 'failed', false],
    ['held', 'state-held', '已暂挂', 'held', false],
    // A state this build does not know shows as it came, in both languages.
    ['paused', 'state-paused', 'paused', 'paused', false],
  ])('execution state %s', (state, stateClass, zhLabel, enLabel, disabled) => {
    const view = buttonView(act('approve', state, 'primary'));
    expect(view.classes).toEqual(['action-pill', 'action-button', 'primary', stateClass]);
    expect([view.stateLabel, view.disabled]).toEqual([zhLabel, disabled]);
    setLang('en');
    expect(buttonView(act('approve', state, 'primary')).stateLabel).toBe(enLabel);
  });

  it('an action without a style is drawn as secondary', () => {
    expect(buttonView(act('approve')).classes).toContain('secondary');
  });

  it('a hold passes what the item waits for, null without it; other kinds pass nothing', () => {
    expect(actionOptions(intervention({ waitingFor: 'review' }), act('hold'))).toEqual({ holdReason: 'review' });
    expect(actionOptions(intervention(), act('hold'))).toEqual({ holdReason: null });
    expect(actionOptions(intervention({ waitingFor: 'review' }), act('approve'))).toEqual({});
  });
});

describe('anchor', () => {
  it('takes a numeric tail and an exact placement, each on its own', () => {
    const moved = readAnchor({ side: 'left', tailLeft: 200.5, placement: 'top' }, INITIAL_ANCHOR, 1);
    expect(moved).toEqual({ tailLeft: 200.5, placement: 'top' });
    expect(readAnchor({ tailLeft: 90, placement: 'Top' }, moved, 1)).toEqual({ tailLeft: 90, placement: 'top' });
    expect(readAnchor({ tailLeft: '90', placement: 'bottom' }, moved, 1)).toEqual({ tailLeft: 200.5, placement: 'bottom' });
    expect(readAnchor(null, moved, 1)).toEqual(moved);
  });

  it('turns the core\'s physical pixels into CSS pixels on a scaled display', () => {
    expect(readAnchor({ tailLeft: 300 }, INITIAL_ANCHOR, 1.5).tailLeft).toBe(200);
    expect(readAnchor({ tailLeft: 300 }, INITIAL_ANCHOR, 0).tailLeft).toBe(300);
    expect(readAnchor({ tailLeft: 300 }, INITIAL_ANCHOR, Number.NaN).tailLeft).toBe(300);
  });
});

describe('sessions', () => {
  const at = (status: string, activeSessions: number) => ({ status, activeSessions });

  it('counts every session at work, a task at work at least once, and no finished or idle one', () => {
    expect(sessionsAtWork([])).toBe(0);
    // Two sessions of one tool (one waits, one runs a command) beside another tool's busy task.
    expect(sessionsAtWork([at('waiting', 2), at('running', 0), at('completed', 3), at('idle', 1)])).toBe(3);
    expect(sessionsAtWork([at('thinking', Number.NaN), at('error', 1)])).toBe(2);
  });

  it.each([
    [at('waiting', 2), '另有 1 个会话在工作', '1 more session at work'],
    [at('running', 4), '另有 3 个会话在工作', '3 more sessions at work'],
    [at('waiting', 1), null, null],
    [at('completed', 2), null, null],
    // Two of three sessions wait: each has its row, the third is the one more at work.
    [{ ...at('waiting', 3), otherWaitingFolders: ['/home/jo/blog'] }, '另有 1 个会话在工作', '1 more session at work'],
    [{ ...at('waiting', 2), otherWaitingFolders: ['/home/jo/blog'] }, null, null],
  ])('beside the row of %o the other sessions read %s / %s', (task, zhText, enText) => {
    expect(otherSessionsText(task)).toBe(zhText);
    setLang('en');
    expect(otherSessionsText(task)).toBe(enText);
  });
});

describe('task rows', () => {
  it('a row per task, each other waiting session of its tool right after it, every key its own', () => {
    const a = { tool: 'claude-code', name: 'Claude Code', status: 'waiting' as const, description: null, errorMessage: null, otherWaitingFolders: ['/home/jo/blog', '/home/jo/docs'] };
    const b = { tool: 'codex-cli', name: 'Codex CLI', status: 'running' as const, description: null, errorMessage: null };
    const rows = taskRows([a, b]);
    // Another waiting session's row is that session alone, waiting in its own folder.
    const session = (folder: string, name: string) => ({
      ...a,
      description: `等待用户确认 · ${name}`,
      activeSessions: 1,
      workingFolder: folder,
      otherWaitingFolders: [],
    });
    expect(rows.map((r) => [r.task, r.waitingIn])).toEqual([
      [a, null],
      [session('/home/jo/blog', 'blog'), '/home/jo/blog'],
      [session('/home/jo/docs', 'docs'), '/home/jo/docs'],
      [b, null],
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(4);
    expect(rows[0].key).toBe(taskKey(a));
  });
});

describe('row description', () => {
  it.each([
    ['等待用户确认 · shop', { text: '等待用户确认', folder: 'shop' }],
    ['等待用户确认 · my shop', { text: '等待用户确认', folder: 'my shop' }],
    // A finished row that names its session by the whole path names the folder, as while it waited.
    ['/home/dev/src/blog', { text: '', folder: 'blog' }],
    ['~/src/blog/', { text: '', folder: 'blog' }],
    // A slash command and a sentence that starts with a path are words, not folders.
    ['/review', { text: '/review', folder: null }],
    ['/etc/hosts was changed', { text: '/etc/hosts was changed', folder: null }],
    ['Fix the login form', { text: 'Fix the login form', folder: null }],
  ])('%s', (description, parts) => {
    expect(descriptionParts(description)).toEqual(parts);
  });
});

describe('offered actions', () => {
  const a = (id: string, kind: string, executionMode: string) => ({ id, label: id, kind, style: 'primary', executionMode });
  const all = [
    a('approve', 'approve', 'local_only'),
    a('hold', 'hold', 'local_only'),
    a('option', 'choose_option', 'local_only'),
    a('retry', 'retry', 'tool_call'),
    a('reply', 'continue', 'provider_reply'),
    a('details', 'open_details', 'open_panel'),
    a('dismiss', 'dismiss', 'local_only'),
  ];

  it('offers only what this build carries out: details and dismiss, and replies through a host that takes them', () => {
    expect(offeredActions(all, false).map((x) => x.id)).toEqual(['details', 'dismiss']);
    expect(offeredActions(all, true).map((x) => x.id)).toEqual(['reply', 'details', 'dismiss']);
  });
});

describe('where to answer', () => {
  const place = (tool: string | null, folder: string | null) => ({ tool, folder });

  it.each([
    ['approval', place('Claude Code', 'shop'), 'Claude Code 在它的终端里等你回答（文件夹 shop）。请到那里批准或回复，这里无法替你回答。',
      'Claude Code is waiting for your answer in its terminal (folder shop). Answer it there; it cannot be answered from here.'],
    ['approval', place(null, null), '这个工具 在它的终端里等你回答。请到那里批准或回复，这里无法替你回答。',
      'the tool is waiting for your answer in its terminal. Answer it there; it cannot be answered from here.'],
    ['error', place('Codex CLI', 'api'), 'Codex CLI 这一轮因出错停下了（文件夹 api）。原因在它的终端里，请在那里重新开始。',
      'Codex CLI stopped this turn on an error (folder api). Its terminal shows why; start again there.'],
    ['risk', place('Git', null), null, null],
  ])('a %s item at %o', (kind, where, zhText, enText) => {
    expect(answerNote({ kind: kind as never }, where)).toBe(zhText);
    setLang('en');
    expect(answerNote({ kind: kind as never }, where)).toBe(enText);
  });

  // The tool as the user knows it, and its folder from the core's words for a wait, else from
  // a title that is not the tool's own name.
  it.each([
    [{ name: 'Claude Code', description: '等待用户确认 · shop' }, null, place('Claude Code', 'shop')],
    [{ name: 'Codex CLI (process)', description: '正在执行工具/命令' }, null, place('Codex CLI', null)],
    [{ name: ' ', tool: 'codex-cli', title: 'blog' }, null, place('codex-cli', 'blog')],
    [{ name: 'Claude Code', title: 'Claude Code' }, null, place('Claude Code', null)],
    [null, 'claude-code', place('claude-code', null)],
    [null, null, place(null, null)],
  ])('the place of %o (source %s) is %o', (task, sourceRef, want) => {
    expect(answerPlace(task, sourceRef)).toEqual(want);
  });
});

describe('names on screen', () => {
  it.each([
    ['Codex CLI (process)', 'Codex CLI'],
    ['Claude Code (进程)', 'Claude Code'],
    ['Claude Code', 'Claude Code'],
    ['(process) tool', '(process) tool'],
  ])('the tool %s shows as %s', (name, shown) => {
    expect(shownToolName(name)).toBe(shown);
  });

  it('a risk names its tool by name, a tree by what it said', () => {
    const names = [{ id: 'claude-code', name: 'Claude Code' }, { id: 'codex-cli-process', name: 'Codex CLI (process)' }];
    expect(riskSourceName('claude-code', names)).toBe('Claude Code');
    expect(riskSourceName('codex-cli-process', names)).toBe('Codex CLI');
    expect(riskSourceName('My repo', names)).toBe('My repo');
  });
});
