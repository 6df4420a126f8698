import { beforeEach, describe, expect, it } from 'vitest';
import { normalizeMonitorUpdate } from '../src/model/monitor/normalize';
import { applyMonitorPrivacy, providerPrivacyClass, taskPrivacyClass } from '../src/model/monitor/privacy';
import type { MonitorPrivacy } from '../src/stores/settings';
import { setLang } from '../src/texts';

const ALL_ON: MonitorPrivacy = { ai: true, git: true, process: true };
const privacy = (p: Partial<MonitorPrivacy>) => ({ monitorPrivacy: { ...ALL_ON, ...p } });

const provider = (providerId: string, providerName: string, activity = 'active_high') => ({ providerId, providerName, activity });
const source = (sourceId: string, state: string) => ({ sourceId, sourceName: sourceId, state, expectedAdapters: 1, respondingAdapters: 1, message: '' });

// An update the core could send: an AI tool, its process fallback, git and a terminal.
function coreUpdate(extra: Record<string, unknown> = {}) {
  return {
    providers: [
      provider('claude-code', 'Claude Code'),
      provider('claude-code-process', 'Claude Code'),
      { ...provider('git-status', 'Git working tree'), taskKind: 'git_status' },
      provider('wezterm', 'WezTerm Terminal', 'inactive'),
    ],
    score: 42.5,
    movement: 'walk',
    activeProviderCount: 9,
    timestamp: 1_000_000,
    activeTasks: [
      { tool: 'claude-code', name: 'Claude Code', status: 'running' },
      { tool: 'git-status', name: 'Git working tree', status: 'running' },
      { tool: 'gemini', name: 'Gemini CLI', status: 'thinking' },
    ],
    workflowState: 'working',
    workflowMessage: 'busy',
    developerSummary: 'two tools',
    reminderNeeded: true,
    focusTask: { title: 'Claude Code', detail: 'd', source: 'claude-code', status: 'running', taskId: 't1' },
    nextAction: 'look',
    riskItems: [{ level: 'high', title: 'git conflict', detail: 'x', source: 'git-status' }],
    workflowConfidence: 70,
    monitorHealth: {
      level: 'ok',
      message: 'fine',
      sourceStates: [source('claude-code', 'active'), source('git-status', 'active')],
    },
    ...extra,
  };
}

beforeEach(() => setLang('zh'));

describe('privacy classes', () => {
  it.each([
    [{ providerId: 'github-copilot', providerName: 'Copilot' }, 'git'],
    [{ providerId: 'x', providerName: 'GitHub Copilot' }, 'git'],
    [{ providerId: 'claude-code-process', providerName: 'Claude Code' }, 'process'],
    [{ providerId: 'wezterm', providerName: 'WezTerm Terminal' }, 'process'],
    [{ providerId: 'gemini', providerName: 'Gemini CLI' }, 'process'],
    // Plain substring tests: "Cline" holds "cli".
    [{ providerId: 'cline', providerName: 'Cline' }, 'process'],
    [{ providerId: 'cursor', providerName: 'Cursor' }, 'ai'],
    [{ providerId: 'codex', providerName: 'Codex' }, 'ai'],
    [{}, 'ai'],
  ])('provider %o is %s', (p, expected) => {
    expect(providerPrivacyClass(p)).toBe(expected);
  });

  // An id is only tested for "process".
  it('a provider id with "cli" or "terminal" but a plain name stays ai', () => {
    expect(providerPrivacyClass({ providerId: 'terminal-x', providerName: 'Tool' })).toBe('ai');
    expect(providerPrivacyClass({ providerId: 'cli-tool', providerName: 'Tool' })).toBe('ai');
  });

  // The core sends the description's category: an AI tool's readings, its process fallback's
  // too, are AI whatever letters the name has; a terminal's are a process; another category
  // goes by the name.
  it.each([
    [{ providerId: 'codex-cli', providerName: 'Codex CLI', category: 'ai_cli' }, 'ai'],
    [{ providerId: 'codex-cli-process', providerName: 'Codex CLI (process)', category: 'ai_cli' }, 'ai'],
    [{ providerId: 'kitty', providerName: 'Kitty', category: 'terminal' }, 'process'],
    [{ providerId: 'cursor-process', providerName: 'Cursor (process)', category: 'editor' }, 'process'],
    [{ providerId: 'x', providerName: 'GitHub Copilot', category: 'editor' }, 'git'],
  ])('provider %o with a category is %s', (p, expected) => {
    expect(providerPrivacyClass(p)).toBe(expected);
  });

  it('switching the AI tools off leaves no Codex CLI reading or task watched', () => {
    const raw = coreUpdate({
      providers: [
        { ...provider('codex-cli', 'Codex CLI'), category: 'ai_cli', taskStatus: 'thinking' },
        { ...provider('codex-cli-process', 'Codex CLI (process)'), category: 'ai_cli', isFallback: true },
        { ...provider('terminals', 'Terminal emulators'), category: 'terminal' },
      ],
      activeTasks: [{ tool: 'Codex CLI', name: 'Codex CLI', status: 'thinking', category: 'ai_cli' }],
    });
    const u = normalizeMonitorUpdate(raw, privacy({ ai: false }));
    expect(u.providers.map((p) => p.providerId)).toEqual(['terminals']);
    expect(u.activeTasks).toEqual([]);
    const off = normalizeMonitorUpdate(raw, privacy({ process: false }));
    expect(off.providers.map((p) => p.providerId)).toEqual(['codex-cli', 'codex-cli-process']);
    expect(off.activeTasks.map((t) => t.name)).toEqual(['Codex CLI']);
  });

  it.each([
    [{ tool: 'gitlab-ci', name: 'Pipeline' }, 'git'],
    [{ tool: 'x', name: 'Git working tree' }, 'git'],
    [{ tool: 'gemini', name: 'Gemini CLI' }, 'process'],
    [{ tool: 'zsh-terminal', name: 'Shell' }, 'process'],
    [{ tool: 'codex', name: 'Codex' }, 'ai'],
    [{}, 'ai'],
  ])('task %o is %s', (t, expected) => {
    expect(taskPrivacyClass(t)).toBe(expected);
  });
});

describe('filtering', () => {
  it('keeps everything with all classes on and counts every provider that is not inactive', () => {
    const u = normalizeMonitorUpdate(coreUpdate(), privacy({}));
    expect(u.providers.map((p) => p.providerId)).toEqual(['claude-code', 'claude-code-process', 'git-status', 'wezterm']);
    // The tool and its process fallback both count; the inactive terminal does not.
    expect(u.activeProviderCount).toBe(3);
    expect(u.monitorHealth.disabledSources).toEqual([]);
    expect(u.monitorHealth.level).toBe('ok');
  });

  it('with git off drops the git provider and tasks but keeps its source state; the texts are those of what is left', () => {
    const u = normalizeMonitorUpdate(coreUpdate(), privacy({ git: false }));
    expect(u.providers.map((p) => p.providerId)).toEqual(['claude-code', 'claude-code-process', 'wezterm']);
    expect(u.activeTasks.map((t) => t.tool)).toEqual(['claude-code', 'gemini']);
    expect(u.monitorHealth.disabledSources).toEqual(['Git 改动']);
    expect(u.monitorHealth.sourceStates.map((s) => s.sourceId)).toEqual(['claude-code', 'git-status']);
    // The git source's risk goes with it; the situation is the core's reading of the tools left.
    expect(u.riskItems).toEqual([]);
    expect(u.activeProviderCount).toBe(2);
    expect([u.workflowState, u.developerSummary, u.workflowConfidence, u.nextAction]).toEqual([
      'working',
      '在忙：Claude Code',
      68,
      '现在先别频繁切任务，等这一轮信号收束。',
    ]);
    expect(u.focusTask).toMatchObject({ title: 'Claude Code', source: 'claude-code', status: 'running', detail: '这是当前最像前台主线的活。' });
    // Git is no work going on: the busy tools are the same, so the pet moves as the core says.
    expect([u.score, u.movement]).toEqual([42.5, 'walk']);
  });

  it('with the AI tools off and only a clean working tree left, the texts are the idle ones', () => {
    const raw = coreUpdate({
      providers: [provider('claude-code', 'Claude Code'), { ...provider('git-status', 'Git working tree', 'inactive'), taskKind: 'git_status', filesChanged: 3 }],
      activeTasks: [{ tool: 'claude-code', name: 'Claude Code', status: 'generating', description: '正在生成响应' }],
      developerSummary: '在忙：Claude Code · Git 3 改动',
      riskItems: [],
    });
    const u = normalizeMonitorUpdate(raw, privacy({ ai: false }));
    expect(u).toMatchObject({
      activeTasks: [],
      score: 0,
      movement: 'idle',
      workflowState: 'idle',
      workflowMessage: '现在没有明显的工作流信号。',
      nextAction: '暂时不用管我，开工后我会自己冒出来。',
      developerSummary: 'Git 3 改动',
      reminderNeeded: false,
      focusTask: null,
      riskItems: [],
    });
  });

  it('with only process off drops the fallback, the terminal and the CLI task', () => {
    const u = normalizeMonitorUpdate(coreUpdate(), privacy({ process: false }));
    expect(u.providers.map((p) => p.providerId)).toEqual(['claude-code', 'git-status']);
    expect(u.activeTasks.map((t) => t.tool)).toEqual(['claude-code', 'git-status']);
    expect(u.activeProviderCount).toBe(2);
  });

  it('lists the switched-off classes in key order and in the page language', () => {
    setLang('en');
    const u = normalizeMonitorUpdate(coreUpdate(), { monitorPrivacy: { process: false, ai: false, git: true } });
    expect(u.monitorHealth.disabledSources).toEqual(['AI tools', 'Terminal / process']);
    setLang('zh');
    const z = normalizeMonitorUpdate(coreUpdate(), { monitorPrivacy: { process: false, ai: false, git: true } });
    expect(z.monitorHealth.disabledSources).toEqual(['AI 工具', '终端 / 进程']);
  });

  it.each([
    ['two unavailable, core says warn', { level: 'warn', sourceStates: [source('a', 'unavailable'), source('b', 'unavailable')] }, 'error'],
    ['one degraded, core says ok', { level: 'ok', sourceStates: [source('a', 'degraded')] }, 'warn'],
    ['counts the core sent win over states', { level: 'ok', unavailableSources: 1, sourceStates: [] }, 'error'],
    ['a level of its own without trouble', { level: 'starting', sourceStates: [source('a', 'active')] }, 'starting'],
  ])('health level: %s', (_what, monitorHealth, level) => {
    expect(normalizeMonitorUpdate(coreUpdate({ monitorHealth }), privacy({})).monitorHealth.level).toBe(level);
  });

  // Score and movement come from the busy tools that are left, by the core's streak and bands.
  const busy = (id: string, name = id) => provider(id, name);
  it.each([
    ['everything on', ALL_ON, coreUpdate(), [42.5, 'walk']],
    ['everything off', { ai: false, git: false, process: false }, coreUpdate(), [0, 'idle']],
    ['no busy tool left', { ai: false, process: false }, coreUpdate(), [0, 'idle']],
    // Two busy tools for 100 s give the core t = 180 (sprint 75); one of them alone had 100 s: run.
    ['one of two busy tools left', { process: false }, coreUpdate({ providers: [busy('claude-code'), busy('wezterm', 'WezTerm Terminal')], score: 75, movement: 'sprint' }), [58, 'run']],
    ['the same busy tools left', { git: false }, coreUpdate({ score: 75, movement: 'sprint' }), [75, 'sprint']],
    // The core's lull after work (only low activity): it counts while no active reading went away.
    ['a lull of a tool that is left', { git: false }, coreUpdate({ providers: [provider('claude-code', 'Claude Code', 'active_low')], score: 30, movement: 'walk' }), [30, 'walk']],
    ['a lull of a tool switched off', { ai: false }, coreUpdate({ providers: [provider('claude-code', 'Claude Code', 'active_low')], score: 30, movement: 'walk' }), [0, 'idle']],
  ] as const)('with %s the pet moves by what is left', (_name, p, raw, expected) => {
    const u = normalizeMonitorUpdate(raw, { monitorPrivacy: { ...ALL_ON, ...p } });
    expect([Math.round((u.score as number) * 10) / 10, u.movement, u.timestamp]).toEqual([...expected, 1_000_000]);
  });
});

describe('all classes off', () => {
  const OFF = { monitorPrivacy: { ai: false, git: false, process: false } };

  it.each([
    ['whatever the core sent', coreUpdate({ monitorHealth: { sourceStates: [source('a', 'unavailable'), source('b', 'unavailable')] } })],
    ['with no providers and no tasks', { timestamp: 5 }],
  ])('gives the muted state %s', (_what, raw) => {
    const u = normalizeMonitorUpdate(raw, OFF);
    expect(u).toMatchObject({
      providers: [],
      activeTasks: [],
      activeProviderCount: 0,
      workflowState: 'idle',
      workflowMessage: '你已关闭所有开发监控信号，桌宠现在不会根据工作流提醒你。',
      developerSummary: '开发监控已全部关闭',
      reminderNeeded: false,
      focusTask: null,
      nextAction: null,
      riskItems: [],
      workflowConfidence: 0,
    });
    expect(u.monitorHealth.level).toBe('muted');
    expect(u.monitorHealth.message).toBe('你主动关闭了全部开发监控信号，当前不是监控失联。');
    expect(u.monitorHealth.disabledSources).toEqual(['AI 工具', 'Git 改动', '终端 / 进程']);
  });

  it('keeps the source states and their counts', () => {
    const u = normalizeMonitorUpdate(coreUpdate({ monitorHealth: { sourceStates: [source('a', 'unavailable')] } }), OFF);
    expect(u.monitorHealth.unavailableSources).toBe(1);
    expect(u.monitorHealth.sourceStates).toHaveLength(1);
  });

  it('speaks English in an English page, with the brand name', () => {
    setLang('en');
    const u = normalizeMonitorUpdate(coreUpdate(), OFF);
    expect(u.workflowMessage).toBe('All developer monitoring signals are turned off, so Glimmet will not nudge you from workflow signals.');
    expect(u.developerSummary).toBe('Developer monitoring is fully turned off');
    expect(u.monitorHealth.message).toBe('All monitoring signals are intentionally muted, not missing.');
  });

  it('applyMonitorPrivacy fills a partial health record from the empty one', () => {
    const u = normalizeMonitorUpdate({}, privacy({}));
    const filtered = applyMonitorPrivacy({ ...u, monitorHealth: { level: 'ok' } as never }, ALL_ON);
    expect(filtered.monitorHealth).toMatchObject({ level: 'ok', unavailableSources: 0, sourceStates: [], disabledSources: [] });
  });
});
