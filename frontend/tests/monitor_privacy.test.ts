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
      provider('git-status', 'Git working tree'),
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

  it('with git off drops the git provider and tasks but keeps its source state and the core texts', () => {
    const u = normalizeMonitorUpdate(coreUpdate(), privacy({ git: false }));
    expect(u.providers.map((p) => p.providerId)).toEqual(['claude-code', 'claude-code-process', 'wezterm']);
    expect(u.activeTasks.map((t) => t.tool)).toEqual(['claude-code', 'gemini']);
    expect(u.monitorHealth.disabledSources).toEqual(['Git 改动']);
    expect(u.monitorHealth.sourceStates.map((s) => s.sourceId)).toEqual(['claude-code', 'git-status']);
    expect(u.riskItems.map((r) => r.title)).toEqual(['git conflict']);
    expect(u.activeProviderCount).toBe(2);
    expect([u.workflowState, u.developerSummary, u.workflowConfidence]).toEqual(['working', 'two tools', 70]);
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

  it('leaves score, movement and timestamp alone, also when muted', () => {
    for (const p of [ALL_ON, { ai: false, git: false, process: false }]) {
      const u = normalizeMonitorUpdate(coreUpdate(), { monitorPrivacy: p });
      expect([u.score, u.movement, u.timestamp]).toEqual([42.5, 'walk', 1_000_000]);
    }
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
