import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { setPetClock } from '../src/model/pet/clock';
import { useActivityStore } from '../src/stores/activity';
import { useInterventionStore } from '../src/stores/intervention';
import { useMonitorStore } from '../src/stores/monitor';
import { useSettingsStore } from '../src/stores/settings';
import { usePetStore } from '../src/stores/pet';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { FakeClock } from './support/fake_clock';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

let clock: FakeClock;
let restore: () => void;
beforeEach(() => {
  localStorage.clear();
  clock = new FakeClock(1_000_000);
  restore = setPetClock(clock);
});
afterEach(() => {
  restore();
  dropCore();
});

it.each(['pet', 'tasks', 'social'])('the "%s" window runs its own mood engine until it goes away', async (label) => {
  fakeCore(label);
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const pet = usePetStore(pinia);
  clock.advance(590_000);
  expect(pet.moodState).toBe('normal');
  clock.advance(10_000);
  expect(pet.moodState).toBe('sleepy');
  wrapper.unmount();
  expect(clock.pending).toBe(0);
});

it('each monitor update counts steps and tool minutes through the window\'s own stores', async () => {
  const core = fakeCore('tasks');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const pet = usePetStore(pinia);
  core.emit('monitor-update', {
    score: 57,
    movement: 'walk',
    timestamp: clock.now(),
    providers: [
      { providerId: 'codex', providerName: 'Codex', activity: 'active_high' },
      { providerId: 'git', providerName: 'Git', activity: 'inactive' },
    ],
  });
  await nextTick();
  expect([pet.movementState, pet.activityScore, pet.dailySteps]).toEqual(['walk', 57, 5]);
  expect(useActivityStore(pinia).providerMinutes).toEqual({ codex: 1 });
  wrapper.unmount();
});

// One Claude Code session as the core reports it, busy writing an answer or waiting for approval.
function claudeUpdate(now: number, status: 'generating' | 'waiting', movement: string, score: number) {
  const waiting = status === 'waiting';
  return {
    score,
    movement,
    timestamp: now,
    providers: [{ providerId: 'claude-code', providerName: 'Claude Code', activity: 'active_high', activeSessionCount: 1 }],
    activeTasks: [
      { tool: 'claude-code', name: 'Claude Code', status, description: waiting ? '等待权限确认' : '正在生成响应', progress: null, filesAffected: 0, activeSessions: 1, errorMessage: null },
    ],
    workflowState: waiting ? 'waiting_input' : 'working',
    workflowMessage: waiting ? '有 1 个任务在等你确认。' : '工作流还在推进，我继续替你盯着。',
    developerSummary: waiting ? '等你点头：Claude Code' : '在忙：Claude Code',
    reminderNeeded: waiting,
    focusTask: { title: 'Claude Code', detail: waiting ? '等待权限确认' : '正在生成响应', source: 'claude-code', status },
    nextAction: waiting ? '先回复等待确认的那一项，别让整条工作流挂着。' : '现在先别频繁切任务，等这一轮信号收束。',
    riskItems: waiting ? [{ level: 'medium', title: 'Claude Code 在等确认', detail: '等待权限确认', source: 'claude-code' }] : [],
    workflowConfidence: waiting ? 88 : 68,
    monitorHealth: {
      level: 'ok',
      message: '监控正常',
      sourceStates: [{ sourceId: 'claude-code', sourceName: 'Claude Code', state: 'active', expectedAdapters: 1, respondingAdapters: 1, message: '' }],
    },
  };
}

it.each([
  // A busy tool moves the pet with the look of its movement; only a tool that waits asks for the user.
  ['writing, walking', 'generating', 'walk', 30, { expression: 'busy', shows: 'walk', reminder: false, pending: 0, pulse: 'active' }],
  ['writing, running', 'generating', 'run', 60, { expression: 'busy', shows: 'run', reminder: false, pending: 0, pulse: 'active' }],
  ['waiting for approval', 'waiting', 'walk', 30, { expression: 'waiting', shows: 'wave', reminder: true, pending: 1, pulse: 'prompt' }],
] as const)('a Claude Code session %s: the look of what it needs', async (_name, status, movement, score, look) => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  core.emit('monitor-update', claudeUpdate(clock.now(), status, movement, score));
  await nextTick();
  const pet = usePetStore(pinia);
  expect({
    expression: pet.workflowExpression,
    shows: pet.resolvedAnimationState,
    reminder: pet.reminderNeeded,
    pending: pet.pendingDecisionCount,
    pulse: pet.miniPulse,
  }).toEqual(look);
  // The busy task's suggestion stays for the bubble, without the task's hint as an error.
  const intervention = useInterventionStore(pinia);
  expect(intervention.actionablePrimaryIntervention?.kind).toBe(status === 'waiting' ? 'approval' : 'suggestion');
  expect((pet.interventionTask as { errorMessage?: unknown } | null)?.errorMessage ?? null).toBeNull();
  wrapper.unmount();
});

it('with the AI tools switched off a busy Claude Code session leaves the pet idle, and switching back moves it', async () => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const settings = useSettingsStore(pinia);
  settings.monitorPrivacy = { ...settings.monitorPrivacy, ai: false };
  await nextTick();
  core.emit('monitor-update', claudeUpdate(clock.now(), 'generating', 'run', 60));
  await nextTick();
  const pet = usePetStore(pinia);
  const seen = () => [pet.movementState, pet.activityScore, pet.workflowExpression, pet.resolvedAnimationState, pet.dailySteps];
  expect(seen()).toEqual(['idle', 0, 'idle', 'idle', 0]);
  expect(useMonitorStore(pinia).nextAction).not.toContain('等这一轮信号收束');

  settings.monitorPrivacy = { ...settings.monitorPrivacy, ai: true };
  await nextTick();
  await nextTick();
  expect(seen()).toEqual(['run', 60, 'busy', 'run', 6]);
  wrapper.unmount();
});

// Claude Code gave up on a turn while Codex CLI asks to run a command, as the core reports it.
function errorBesideWait(now: number) {
  return {
    score: 30,
    movement: 'walk',
    timestamp: now,
    providers: [
      { providerId: 'claude-code', providerName: 'Claude Code', activity: 'inactive', taskStatus: 'error', errorMessage: 'API Error: 400', activeSessionCount: 0 },
      { providerId: 'codex-cli', providerName: 'Codex CLI', activity: 'active_low', taskStatus: 'waiting', activeSessionCount: 1 },
    ],
    activeTasks: [
      { tool: 'claude-code', name: 'Claude Code', status: 'error', description: null, progress: null, filesAffected: 0, activeSessions: 0, errorMessage: 'API Error: 400' },
      { tool: 'codex-cli', name: 'Codex CLI', status: 'waiting', description: '等待用户确认 · api', progress: null, filesAffected: 0, activeSessions: 1, errorMessage: null, waitingOn: '等待用户批准或确认' },
    ],
    workflowState: 'waiting_input',
    workflowMessage: '有 1 个任务在等你确认。',
    developerSummary: '等你点头：Codex CLI',
    reminderNeeded: true,
    focusTask: { title: 'Codex CLI', detail: '等待用户批准或确认', source: 'codex-cli', status: 'waiting' },
    nextAction: '先回复等待确认的那一项，别让整条工作流挂着。',
    riskItems: [
      { level: 'high', title: 'Claude Code 卡住了', detail: 'API Error: 400', source: 'claude-code' },
      { level: 'medium', title: 'Codex CLI 在等确认', detail: '等待用户批准或确认', source: 'codex-cli' },
    ],
    workflowConfidence: 88,
  };
}

it('one tool\'s error does not hide another tool\'s wait: the pet waves and the next step is the wait', async () => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  core.emit('monitor-update', errorBesideWait(clock.now()));
  await nextTick();
  const pet = usePetStore(pinia);
  expect([pet.workflowExpression, pet.resolvedAnimationState, pet.miniPulse]).toEqual(['waiting', 'wave', 'prompt']);
  const intervention = useInterventionStore(pinia);
  const about = (task: unknown) => [(task as { status?: unknown } | null)?.status, (task as { source?: { id?: unknown } } | null)?.source?.id];
  expect(about(pet.interventionTask)).toEqual(['waiting', 'codex-cli']);
  // The bubble's next-step card offers the wait's buttons and names the same task.
  expect([intervention.actionablePrimaryIntervention?.kind, intervention.actionablePrimaryIntervention?.sourceRef]).toEqual(['approval', 'codex-cli']);
  expect(useMonitorStore(pinia).focusTask?.source).toBe('codex-cli');
  wrapper.unmount();
});

// A dirty git tree is a risk to look at, not a tool that waits: the pet shows the risk hint, and
// the look of "a tool waits for you" stays for waits.
// What the core sends for a watched tree with uncommitted deletions and nothing else at work.
const git = (message: string, state: string, risk: { level: string; title: string }) => ({
  providers: [
    {
      providerId: 'repo', providerName: 'My repo', activity: 'active_high', taskKind: 'git_status',
      filesChanged: 3, errorMessage: message, taskDescription: message, activeSessionCount: 0,
    },
  ],
  score: 0, movement: 'idle', activeProviderCount: 0, timestamp: clock.now(), activeTasks: [],
  workflowState: state, workflowMessage: 'Git 里有删除改动，最好先确认影响范围。', reminderNeeded: true,
  focusTask: { title: 'My repo', detail: message, source: 'repo', status: 'idle' },
  nextAction: '先确认删除改动是不是你故意的，再继续提交或扩散修改。',
  riskItems: [{ level: risk.level, title: risk.title, detail: message, source: 'My repo' }],
  workflowConfidence: 84,
});

it.each([
  ['deletions', '检测到 2 个删除改动，请确认影响范围', 'waiting_input', { level: 'medium', title: 'Git 删除改动' }],
  ['configuration', '检测到 1 个配置文件改动，提交前建议复查', 'waiting_input', { level: 'medium', title: 'Git 配置改动' }],
  ['a conflict', '检测到 Git 冲突风险，请优先处理冲突文件', 'blocked', { level: 'high', title: 'Git 冲突风险' }],
])('git %s: the pet shows a risk hint, not the waiting look', async (_what, message, state, risk) => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  core.emit('monitor-update', git(message, state, risk));
  await nextTick();
  await settle(5);
  const pet = usePetStore(pinia);
  expect(pet.workflowSemanticState).toBe('at_risk');
  expect(pet.workflowExpression).toBe('cautious');
  expect(pet.resolvedAnimationState).not.toBe('wave');
  wrapper.unmount();
});

it('a tool that waits beside a dirty tree still shows the waiting look', async () => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const update = git('检测到 2 个删除改动，请确认影响范围', 'waiting_input', { level: 'medium', title: 'Git 删除改动' });
  update.activeTasks = [
    { tool: 'claude-code', name: 'Claude Code', status: 'waiting', description: '等待用户确认 · shop', activeSessions: 1 },
  ] as never[];
  core.emit('monitor-update', update);
  await nextTick();
  await settle(5);
  const pet = usePetStore(pinia);
  expect(pet.workflowSemanticState).toBe('waiting_user');
  expect(pet.resolvedAnimationState).toBe('wave');
  wrapper.unmount();
});

it('a second launch makes the pet wave, and the wave ends on its own', async () => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const pet = usePetStore(pinia);
  expect(pet.resolvedAnimationState).not.toBe('wave');
  core.emit('second-launch');
  await nextTick();
  expect([pet.interactionState, pet.resolvedAnimationState]).toEqual(['wave', 'wave']);
  clock.advance(10_000);
  expect(pet.interactionState).toBeNull();
  wrapper.unmount();
});

// Claude Code alone, stuck on an API error, as the core reports it.
function claudeStuck(now: number, message: string) {
  return {
    score: 0,
    movement: 'idle',
    timestamp: now,
    providers: [{ providerId: 'claude-code', providerName: 'Claude Code', activity: 'inactive', taskStatus: 'error', errorMessage: message, activeSessionCount: 0 }],
    activeTasks: [{ tool: 'claude-code', name: 'Claude Code', status: 'error', description: null, progress: null, filesAffected: 0, activeSessions: 0, errorMessage: message }],
    workflowState: 'blocked',
    workflowMessage: '有 1 个活跃任务卡住了，先处理阻塞项。',
    developerSummary: '卡住了：Claude Code',
    reminderNeeded: true,
    focusTask: { title: 'Claude Code', detail: message, source: 'claude-code', status: 'error' },
    nextAction: '先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。',
    riskItems: [{ level: 'high', title: 'Claude Code 卡住了', detail: message, source: 'claude-code' }],
    workflowConfidence: 92,
  };
}

it('"Dismiss for now" on an error ends it for the pages at once, until the tool fails anew', async () => {
  const core = fakeCore('pet');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  // The store stamps a decision with the wall clock: the updates come at wall-clock times too.
  await settle(30);
  core.emit('monitor-update', claudeStuck(Date.now(), 'API Error: 400'));
  await nextTick();
  const pet = usePetStore(pinia);
  const monitor = useMonitorStore(pinia);
  const intervention = useInterventionStore(pinia);
  expect([pet.workflowExpression, monitor.workflowState]).toEqual(['blocked', 'blocked']);

  const error = intervention.activeInterventions.find((i) => i.kind === 'error');
  expect(error).toBeDefined();
  intervention.dismiss(error!.id);
  await nextTick();
  expect(pet.workflowExpression).not.toBe('blocked');
  expect([monitor.workflowState, monitor.focusTask, monitor.riskItems.length]).toEqual(['idle', null, 0]);
  // The next update of the same error keeps it dismissed.
  core.emit('monitor-update', claudeStuck(Date.now() + 3000, 'API Error: 400'));
  await nextTick();
  expect(monitor.workflowState).toBe('idle');
  // The next turn, and its error, are news.
  core.emit('monitor-update', claudeUpdate(Date.now() + 6000, 'generating', 'walk', 30));
  await nextTick();
  core.emit('monitor-update', claudeStuck(Date.now() + 9000, 'API Error: 529 Overloaded'));
  await nextTick();
  expect(monitor.workflowState).toBe('blocked');
  wrapper.unmount();
});
