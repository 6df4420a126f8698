// The task bubble as mounted in the "tasks" window: what it shows for given store states, the
// commands and event it uses, and what its buttons call.
import { mount, type VueWrapper } from '@vue/test-utils';
import { setTransport } from '@framework';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeMonitorHealth } from '../src/model/monitor/health';
import { useInterventionStore } from '../src/stores/intervention';
import { useMonitorStore } from '../src/stores/monitor';
import { useSettingsStore } from '../src/stores/settings';
import { useTasksStore } from '../src/stores/tasks';
import { useWorkflowStore } from '../src/stores/workflow';
import { setReportSink } from '../src/platform/report';
import { setLang } from '../src/texts';
import { en, zh } from '../src/texts/dictionary';
import TasksPanel from '../src/views/TasksPanel.vue';
import { dropCore, fakeCore, settle, type Answer } from './support/fake_core';
import { action, item } from './support/interventions';

// The window's intake as the root component hands it down, recording what the bubble calls.
const intake = vi.hoisted(() => ({
  presentInterventions: vi.fn(),
  handleInterventionAction: vi.fn(() => Promise.resolve(null)),
}));
vi.mock('../src/boot/monitor_intake', async (original) => ({
  ...(await original<typeof import('../src/boot/monitor_intake')>()),
  useMonitorBridge: () => intake,
}));

const healthy = { level: 'ok', message: '一切正常', expectedAdapters: 2, respondingAdapters: 2, sourceStates: [] };

let pinia: Pinia;
let wrapper: VueWrapper | null = null;

// What the bubble reported as failed.
let reports: string[] = [];
beforeEach(() => {
  reports = [];
  setReportSink((line) => reports.push(line));
});
afterEach(() => setReportSink(null));

beforeEach(() => {
  intake.presentInterventions.mockReset();
  intake.handleInterventionAction.mockReset().mockResolvedValue(null);
  localStorage.clear();
  setLang('zh');
  pinia = createPinia();
  setActivePinia(pinia);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  dropCore();
});

function stores() {
  const monitor = useMonitorStore(pinia);
  monitor.monitorHealth = normalizeMonitorHealth(healthy);
  return { monitor, tasks: useTasksStore(pinia), interventions: useInterventionStore(pinia), settings: useSettingsStore(pinia) };
}

async function mountBubble(answer?: Answer) {
  const core = fakeCore('tasks', answer);
  wrapper = mount(TasksPanel, { global: { plugins: [pinia] }, attachTo: document.body });
  await settle();
  return { core, wrapper };
}

// A monitor whose sources gave half their adapters' answers.
const halfAnswered = (sourceStates: unknown[] = []) =>
  normalizeMonitorHealth({ level: 'degraded', message: '这个监控源只返回了 1/2 个适配器结果。', expectedAdapters: 2, respondingAdapters: 1, sourceStates });

const texts = (w: VueWrapper, selector: string) => w.findAll(selector).map((e) => e.text());

const task = (name: string, status: string, over: Record<string, unknown> = {}) => ({
  tool: name.toLowerCase(),
  name,
  status,
  ...over,
});

describe('what the bubble shows', () => {
  it('a quiet desk: the idle chip, the calm headline, the empty card, no side cards, the standby line', async () => {
    stores();
    const { wrapper: w } = await mountBubble();
    expect(texts(w, '.chip')).toEqual(['空闲']);
    expect(w.find('.hero-card').classes()).toContain('tone-calm');
    expect(w.find('.hero-badge').text()).toBe('空闲');
    expect(w.find('.hero-headline').text()).toBe(zh.taskPanelHeadlineCalm);
    expect(w.find('.hero-hint').text()).toBe(zh.taskPanelWorkflowStandby);
    expect(w.find('.empty-state strong').text()).toBe(zh.taskPanelEmpty);
    expect(w.find('.empty-state').text()).toContain(zh.taskPanelEmptySub);
    expect(w.findAll('.side-column .info-card')).toHaveLength(0);
    expect(w.find('.emphasis-card').exists()).toBe(false);
    expect(w.find('.footer-left').text()).toBe(zh.taskPanelWorkflowStandby);
    // The time shows once, in the header.
    expect(w.find('.panel-updated').text()).toBe('刚刚');
    expect(w.findAll('.panel-footer span').map((s) => s.text())).toEqual([zh.taskPanelWorkflowStandby]);
  });

  it('seven tasks: four rows in the arbitrated order and the hidden count in the footer', async () => {
    const { tasks } = stores();
    tasks.updateTasks(
      [
        task('Codex', 'running', { description: 'Compiling' }),
        task('Claude', 'error', { errorMessage: 'API down' }),
        task('Cursor', 'waiting'),
        task('Git', 'idle'),
        task('OpenCode', 'thinking'),
        task('Other1', 'completed'),
        task('Other2', 'generating'),
      ],
      Date.now(),
    );
    const { wrapper: w } = await mountBubble();
    const rows = w.findAll('.task-item-ordered');
    expect(rows).toHaveLength(4);
    // Stuck first, then the one that needs the user, then running, then thinking; the rest wait below.
    const shown = [
      { name: 'Claude', status: 'error', label: '卡住了' },
      { name: 'Cursor', status: 'waiting', label: '等你点头' },
      { name: 'Codex', status: 'running', label: '在忙着跑' },
      { name: 'OpenCode', status: 'thinking', label: '在琢磨' },
    ];
    expect(rows.map((r) => r.find('.task-name').text())).toEqual(shown.map((t) => t.name));
    for (const [i, row] of rows.entries()) {
      expect(row.classes()).toContain(`status-${shown[i].status}`);
      const pill = row.find('.status-pill');
      expect(pill.text()).toBe(shown[i].label);
      expect((pill.element as HTMLElement).style.color).not.toBe('');
    }
    const error = rows.find((r) => r.classes().includes('status-error'));
    expect(error?.find('.tool-badge').text()).toBe('CL');
    expect(error?.find('.task-desc').text()).toBe(zh.taskPanelNpcError);
    expect(error?.find('.task-error').text()).toBe('⚠ API down');
    expect(w.find('.footer-left').text()).toBe('还有 3 条没展开');
    // Five are at work: all but the idle and the finished one.
    expect(w.find('.progress-card .card-meta').text()).toBe(`5 ${zh.taskPanelActiveCount}`);
    expect(w.find('.empty-state').exists()).toBe(false);
  });

  it('eight watched tools: five names and the more-tools text', async () => {
    const { monitor } = stores();
    monitor.providers = Array.from({ length: 8 }, (_, i) => ({
      providerId: `p${i}`,
      providerName: `Tool ${i}`,
      activity: 'active_low',
      taskDescription: null,
      errorMessage: null,
      activeSessionCount: 1,
    }));
    monitor.activeProviderCount = 8;
    const { wrapper: w } = await mountBubble();
    expect(w.find('.watching-line').text()).toBe('Tool 0、Tool 1、Tool 2、Tool 3、Tool 4 等 3 个工具');
    expect(texts(w, '.chip')).toEqual(['工具 8']);
    expect(w.find('.hero-card').classes()).toContain('tone-working');
    expect(w.find('.footer-left').text()).toBe(zh.taskPanelWorkflowToolsMoving);
    setLang('en');
    await settle();
    expect(w.find('.watching-line').text()).toBe('Tool 0, Tool 1, Tool 2, Tool 3, Tool 4 3 more tools');
    expect(w.find('.watching-card .card-head').text()).toBe('Watching');
  });

  it('the health card shows for a monitor without adapters and for a degraded one, with the sources line', async () => {
    const { monitor } = stores();
    monitor.monitorHealth = normalizeMonitorHealth({ level: 'ok', message: '没有适配器', expectedAdapters: 0, respondingAdapters: 0 });
    const { wrapper: w } = await mountBubble();
    expect(w.find('.health-card .card-meta').text()).toBe('0/0');
    expect(w.find('.health-message').text()).toBe('没有适配器');
    expect(w.find('.health-sources').exists()).toBe(false);

    monitor.monitorHealth = normalizeMonitorHealth({
      level: 'warn',
      message: '部分降级',
      expectedAdapters: 3,
      respondingAdapters: 1,
      sourceStates: [
        { sourceId: 'a', sourceName: 'A', state: 'active' },
        { sourceId: 'b', sourceName: 'B', state: 'degraded' },
      ],
    });
    await settle();
    expect(w.find('.health-card .card-meta').text()).toBe(
      `${monitor.monitorHealth.respondingAdapters}/${monitor.monitorHealth.expectedAdapters}`,
    );
    expect(w.find('.health-sources').text()).toBe('监控源：活跃 1 / 空闲 0 / 降级 1 / 失联 0 / 跳过 0');

    monitor.monitorHealth = normalizeMonitorHealth(healthy);
    await settle();
    expect(w.find('.health-card').exists()).toBe(false);
  });

  it('an error focus: the danger tone, the error headline, the next-step card with confidence and focus strip', async () => {
    const { monitor } = stores();
    monitor.focusTask = {
      title: 'Fix the build',
      detail: 'tests fail',
      source: 'Codex CLI',
      status: 'error',
      taskId: 't1',
      taskRunId: null,
      sourceToolRunId: null,
      waitingFor: null,
      recommendedAction: null,
      suggestedActions: [],
    } as typeof monitor.focusTask;
    monitor.workflowConfidence = 85;
    monitor.riskItems = [
      { level: 'high', title: 'Build broken', source: 'codex', detail: 'exit 1' },
      { level: 'medium', title: 'Slow', source: 'git', detail: 'many files' },
      { level: 'low', title: 'Note', source: 'x', detail: 'y' },
      { level: 'high', title: 'Fourth', source: 'x', detail: 'not shown' },
    ];
    const { wrapper: w } = await mountBubble();
    expect(w.find('.hero-card').classes()).toContain('tone-danger');
    expect(w.find('.hero-headline').text()).toBe(zh.taskPanelHeadlineError);
    expect(w.find('.emphasis-card .card-head').text()).toContain('下一步');
    expect(w.find('.confidence').text()).toBe('判断把握高（85%）');
    expect(w.find('.next-line').text()).toBe('tests fail');
    expect(w.find('.focus-strip .tool-badge').text()).toBe('CX');
    expect(w.find('.focus-title').text()).toBe('Fix the build');
    expect(w.find('.hero-hint').text()).toBe('tests fail');
    expect(w.findAll('.risk-item').map((r) => r.classes().find((c) => c.startsWith('risk-') && c !== 'risk-item'))).toEqual([
      'risk-high',
      'risk-medium',
      'risk-low',
    ]);
    expect(w.find('.risk-item .risk-title').text()).toBe('Build broken');
    expect(w.find('.risk-item .risk-detail').text()).toBe('exit 1');

    // Without a focus task the confidence text and the strip go, the next action stays.
    monitor.focusTask = null;
    monitor.nextAction = 'Rerun the tests';
    await settle();
    expect(w.find('.confidence').exists()).toBe(false);
    expect(w.find('.focus-strip').exists()).toBe(false);
    expect(w.find('.next-line').text()).toBe('Rerun the tests');
    expect(w.find('.hero-hint').text()).toBe('Rerun the tests');
  });

  it('the workflow: the judgment gives the badge, headline test, hint and line; then the resume and the timeline', async () => {
    const { monitor } = stores();
    const workflow = useWorkflowStore(pinia);
    monitor.workflowJudgment = {
      summary: 'Judged summary',
      summaryCode: 'awaiting_confirmation',
      blockers: ['Needs sign-off'],
    } as unknown as typeof monitor.workflowJudgment;
    workflow.resume = { primaryDispatchExplanation: 'Resume where you left off' } as unknown as typeof workflow.resume;
    workflow.snapshot = {
      events: [{ id: 'e1', type: 'run.started', title: 'Run started', summary: 'Timeline says hi', createdAt: 5, payload: {} }],
    } as unknown as typeof workflow.snapshot;
    const { wrapper: w } = await mountBubble();
    // The badge follows the judgment's state in the page's language.
    expect(w.find('.hero-badge').text()).toBe('待确认');
    expect(w.find('.hero-headline').text()).toBe(zh.taskPanelHeadlineWaiting);
    expect(w.find('.hero-hint').text()).toBe('Needs sign-off');
    expect(w.find('.footer-left').text()).toBe('Judged summary');

    monitor.workflowJudgment = null;
    await settle();
    expect(w.find('.hero-badge').text()).toBe('空闲');
    expect(w.find('.footer-left').text()).toBe('Resume where you left off');
    workflow.resume = null;
    await settle();
    expect(w.find('.footer-left').text()).toBe('Timeline says hi');
    // The monitor's own message comes first.
    monitor.workflowMessage = ' Monitor message ';
    await settle();
    expect(w.find('.footer-left').text()).toBe('Monitor message');
  });

  it('English: the texts the core wrote in Chinese show in English, a tool\'s own words as they came', async () => {
    setLang('en');
    const { monitor, tasks } = stores();
    tasks.updateTasks(
      [
        task('wobbin-demo', 'waiting', { description: '等待用户确认 · wobbin-demo' }),
        task('api', 'error', { description: 'Fix the login form', errorMessage: '工具执行失败：Bash' }),
      ],
      0,
    );
    monitor.workflowMessage = '有 1 个任务在等你确认。';
    monitor.nextAction = '先回复等待确认的那一项，别让整条工作流挂着。';
    monitor.focusTask = {
      title: 'wobbin-demo',
      detail: '这项任务正在等你确认。',
      source: 'claude-code',
      status: 'waiting',
      taskId: 't1',
      taskRunId: null,
      sourceToolRunId: null,
      waitingFor: '等待用户批准或确认',
      recommendedAction: null,
      suggestedActions: [],
    } as typeof monitor.focusTask;
    monitor.riskItems = [{ level: 'medium', title: 'wobbin-demo 在等确认', source: 'claude-code', detail: '等待用户批准或确认' }];
    monitor.monitorHealth = halfAnswered();
    const { wrapper: w } = await mountBubble();
    expect(w.text()).not.toMatch(/[\u4e00-\u9fff]/);
    expect(w.find('.hero-hint').text()).toBe('Answer the task that is waiting first, so the whole workflow does not stall.');
    expect(w.find('.focus-detail').text()).toBe('This task is waiting for your confirmation.');
    expect(w.find('.risk-title').text()).toBe('wobbin-demo is waiting for confirmation');
    expect(w.find('.health-message').text()).toBe('This monitor source returned only 1/2 adapter results.');
    expect(texts(w, '.task-desc')).toContain('Waiting for your confirmation ·');
    expect(texts(w, '.task-folder')).toEqual(['wobbin-demo']);
    expect(texts(w, '.task-desc')).toContain('Fix the login form');
    expect(w.find('.task-error').text()).toBe('⚠ Tool failed: Bash');

    // The Chinese page shows the records as the core wrote them.
    setLang('zh');
    await settle();
    expect(w.find('.hero-hint').text()).toBe('先回复等待确认的那一项，别让整条工作流挂着。');
  });

  it('English: the fixed heads, chips, badge and the dictionary texts', async () => {
    setLang('en');
    const { tasks } = stores();
    tasks.updateTasks([task('Codex', 'running'), task('Claude', 'waiting')], 0);
    const { wrapper: w } = await mountBubble();
    expect(texts(w, '.chip')).toEqual([`${tasks.activeCount} active`, '1 waiting']);
    expect(w.find('.hero-badge').text()).toBe('Waiting');
    expect(w.find('.progress-card .card-head span').text()).toBe('Task progress');
    expect(w.find('.footer-left').text()).toBe(en.taskPanelWorkflowWaiting);
    expect(w.find('.name').text()).toBe('Glimmet');
    expect(w.find('.panel-updated').text()).toBe('just now');
  });

  it('the portrait follows the current skin', async () => {
    const { settings } = stores();
    settings.currentSkinId = 'fixture-skin';
    const { wrapper: w } = await mountBubble();
    const img = w.find('img.portrait');
    expect(img.attributes('src')).toBe('/skins/fixture-skin/pet.png');
    expect(img.attributes('alt')).toBe(zh.taskPanelPortraitAlt);
  });
});

describe('buttons', () => {
  // Everything a monitor item may carry; this build carries out only some of it.
  const everything = () => [
    action('approve', { label: 'Approve and continue', style: 'primary' }),
    action('hold', { label: 'Hold for now', kind: 'hold', style: 'secondary' }),
    action('retry', { label: 'Retry with write-back', kind: 'retry', executionMode: 'tool_call', adapterKey: 'tool-call.default' }),
    action('reply', { label: 'Reply', kind: 'continue', executionMode: 'provider_reply', adapterKey: 'provider-reply.default' }),
    action('details', { label: 'Open details', kind: 'open_details', style: 'ghost', executionMode: 'open_panel', execution: { state: 'pending' } as never }),
    action('dismiss', { label: 'Dismiss for now', kind: 'dismiss', style: undefined as never }),
  ];

  it('offers only what this build can do: details and dismiss, with their style and state', async () => {
    const { interventions } = stores();
    interventions.upsert(item('int-1', { summary: 'Approve the migration', actions: everything() }));
    const { wrapper: w } = await mountBubble();
    const buttons = w.findAll('button.action-pill');
    // Labelled in the page's language, whatever language made the item.
    expect(buttons.map((b) => b.find('.action-label').text())).toEqual(['查看详情', '稍后再说']);
    expect(buttons[0].classes()).toEqual(['action-pill', 'action-button', 'ghost', 'state-pending']);
    expect(buttons[0].find('.action-state').text()).toBe('排队中');
    expect(buttons[0].attributes('disabled')).toBeDefined();
    expect(buttons[1].classes()).toEqual(['action-pill', 'action-button', 'secondary', 'state-idle']);
    expect(buttons[1].find('.action-state').exists()).toBe(false);
    expect(w.text()).not.toMatch(/Approve and continue|Hold for now|Retry with write-back/);
    expect(w.find('.next-line').text()).toBe('Approve the migration');
    expect(w.find('.hero-card').classes()).toContain('tone-attention');
  });

  it('a reply is offered when a host that takes replies is there', async () => {
    const host = window as { dispatchWobbinProviderReply?: unknown };
    host.dispatchWobbinProviderReply = () => null;
    try {
      const { interventions } = stores();
      interventions.upsert(item('int-1', { actions: everything() }));
      const { wrapper: w } = await mountBubble();
      expect(texts(w, 'button.action-pill .action-label')).toEqual(['Reply', '查看详情', '稍后再说']);
    } finally {
      delete host.dispatchWobbinProviderReply;
    }
  });
});

describe('names and copy', () => {
  it('English: tools by their names, the nickname in the role line, a plain colon before the sources', async () => {
    setLang('en');
    const { monitor, tasks, settings } = stores();
    settings.nickname = 'Mo';
    monitor.providers = [
      { providerId: 'claude-code', providerName: 'Claude Code', activity: 'active_high' },
      { providerId: 'codex-cli-process', providerName: 'Codex CLI (process)', activity: 'active_low' },
    ] as never;
    tasks.updateTasks([task('Codex CLI (process)', 'running', { tool: 'codex-cli-process' })], 0);
    monitor.riskItems = [{ level: 'high', title: 'Claude Code 卡住了', source: 'claude-code', detail: 'API Error: 400' }];
    monitor.monitorHealth = halfAnswered([{ sourceId: 'claude-code', sourceName: 'Claude Code', state: 'active' }]);
    const { wrapper: w } = await mountBubble();
    expect(w.find('.role').text()).toBe('Helping Mo move work forward from the desktop');
    expect(w.find('.task-name').text()).toBe('Codex CLI');
    expect(w.find('.watching-line').text()).toBe('Claude Code, Codex CLI');
    expect(w.find('.risk-source').text()).toBe('Claude Code');
    expect(w.find('.health-sources').text()).toMatch(/^Sources: Active 1 /);
    expect(w.text()).not.toMatch(/\(process\)|claude-code|：/);
  });
});

describe('where to answer', () => {
  it.each([
    ['zh', 'waiting', '等待用户确认 · wobbin-demo', 'Claude Code 在它的终端里等你回答（文件夹 wobbin-demo）。请到那里批准或回复，这里无法替你回答。'],
    ['en', 'waiting', '等待用户确认 · wobbin-demo', 'Claude Code is waiting for your answer in its terminal (folder wobbin-demo). Answer it there; it cannot be answered from here.'],
    // No folder in what the core said: the sentence names only the tool.
    ['en', 'waiting', '等待用户确认', 'Claude Code is waiting for your answer in its terminal. Answer it there; it cannot be answered from here.'],
    ['en', 'error', '等待用户确认 · api', 'Claude Code stopped this turn on an error (folder api). Its terminal shows why; start again there.'],
  ])('%s, a %s tool at "%s": the hero card says where to answer before anything else', async (lang, status, description, note) => {
    setLang(lang as 'zh' | 'en');
    const { interventions, tasks } = stores();
    tasks.updateTasks([{ tool: 'claude-code', name: 'Claude Code', status, description }], 0);
    interventions.upsert(
      item('monitor:claude-code:Claude Code', {
        taskId: null,
        sourceRef: 'claude-code',
        kind: status === 'error' ? 'error' : 'approval',
        actions: [action('a', { label: 'Approve and continue' }), action('d', { kind: 'dismiss', label: 'Dismiss' })],
      }),
    );
    const { wrapper: w } = await mountBubble();
    // In the hero card, which never scrolls, in place of the hint.
    expect(w.find('.hero-card .hero-answer').text()).toBe(note);
    expect(w.find('.hero-hint').exists()).toBe(false);
    expect(w.text()).not.toMatch(/succeeded|已完成|已暂挂|Approve and continue/);
  });

  it('a wait whose folder the core read offers to open it, first, and asks the core for that folder', async () => {
    setLang('en');
    const { interventions, tasks } = stores();
    tasks.updateTasks(
      [{ tool: 'claude-code', name: 'Claude Code', status: 'waiting', description: '等待用户确认 · shop', workingFolder: '/home/jo/shop' }],
      0,
    );
    interventions.upsert(
      item('monitor:claude-code:Claude Code', {
        taskId: null,
        sourceRef: 'claude-code',
        actions: [action('d', { kind: 'open_details', label: 'Open details', executionMode: 'open_panel' }), action('x', { kind: 'dismiss', label: 'Dismiss for now' })],
      }),
    );
    const { core, wrapper: w } = await mountBubble();
    expect(texts(w, 'button.action-pill .action-label')).toEqual(['Open its folder', 'Open details', 'Dismiss for now']);
    await w.find('[data-action="open-folder"]').trigger('click');
    await settle();
    expect(core.commands().filter(([c]) => c === 'open_session_folder')).toEqual([['open_session_folder', { folder: '/home/jo/shop' }]]);
  });

  it('says nothing of the kind without a wait or an error', async () => {
    const { interventions } = stores();
    interventions.upsert(item('int-1', { kind: 'risk', actions: [action('d', { kind: 'dismiss' })] }));
    const { wrapper: w } = await mountBubble();
    expect(w.find('.hero-answer').exists()).toBe(false);
    expect(w.find('.hero-hint').exists()).toBe(true);
  });
});

describe('rows and sessions', () => {
  it('two sessions of one tool count two and the row names the waiting one\'s folder, kept whole', async () => {
    setLang('en');
    const { tasks } = stores();
    tasks.updateTasks(
      [
        { tool: 'claude-code', name: 'Claude Code', status: 'waiting', description: '等待用户确认 · shop', activeSessions: 2 },
        { tool: 'codex-cli', name: 'Codex CLI', status: 'completed', description: '/home/dev/src/blog', activeSessions: 0 },
      ],
      0,
    );
    const { wrapper: w } = await mountBubble();
    expect(w.find('.progress-card .card-meta').text()).toBe('2 sessions at work');
    expect(texts(w, '.chip')).toContain('2 active');
    expect(texts(w, '.task-folder')).toEqual(['shop', 'blog']);
    expect(texts(w, '.task-sessions')).toEqual(['1 more session at work']);
    // The folder stands apart from the words, which give way first (the picture shows it).
    expect(texts(w, '.task-desc')).toEqual(['Waiting for your confirmation ·', '']);
  });

  it('each waiting session of a tool has its own row naming its folder; the card counts all the sessions', async () => {
    setLang('en');
    const { tasks } = stores();
    tasks.updateTasks(
      [
        {
          tool: 'claude-code',
          name: 'Claude Code',
          status: 'waiting',
          description: '等待用户确认 · shop',
          activeSessions: 3,
          workingFolder: '/home/jo/shop',
          otherWaitingFolders: ['/home/jo/blog', '/home/jo/shop-2'],
        },
      ],
      0,
    );
    const { core, wrapper: w } = await mountBubble();
    expect(w.find('.progress-card .card-meta').text()).toBe('3 sessions at work');
    expect(texts(w, '.chip')).toContain('3 waiting');
    expect(texts(w, '.task-folder')).toEqual(['shop', 'blog', 'shop-2']);
    expect(texts(w, '.task-name')).toEqual(['Claude Code', 'Claude Code', 'Claude Code']);
    expect(w.findAll('.task-item-ordered').every((row) => row.classes('status-waiting'))).toBe(true);
    // Every session has its row: none is left to count as "more".
    expect(w.find('.task-sessions').exists()).toBe(false);
    // A row opens its own details, the others stay closed.
    await w.findAll('.task-item-ordered')[1].trigger('click');
    expect(w.findAll('.task-item-ordered').map((row) => row.find('.task-details').exists())).toEqual([false, true, false]);
    // Its details offer to open that session's folder, and only that one.
    expect(w.findAll('[data-action="open-row-folder"]')).toHaveLength(1);
    await w.find('.task-details [data-action="open-row-folder"]').trigger('click');
    await settle();
    expect(core.commands().filter(([c]) => c === 'open_session_folder')).toEqual([['open_session_folder', { folder: '/home/jo/blog' }]]);
  });
});

describe('details', () => {
  const rows = (w: VueWrapper, scope: string) =>
    w.findAll(`${scope} .task-details dt`).map((dt, i) => [dt.text(), w.findAll(`${scope} .task-details dd`)[i].text()]);

  it('"Open details" shows the task\'s details in the bubble, runs nothing and claims nothing; a second click closes them', async () => {
    setLang('en');
    const { interventions, tasks } = stores();
    tasks.updateTasks([{ tool: 'claude-code', name: 'Claude Code', status: 'waiting', description: '等待用户确认 · wobbin-demo', waitingFor: '等待用户批准或确认' }], 0);
    const since = new Date(2026, 11, 17, 9, 5).getTime();
    interventions.upsert(
      item('monitor:claude-code:Claude Code', {
        taskId: null,
        sourceRef: 'claude-code',
        createdAt: since,
        actions: [action('a'), action('d', { kind: 'open_details', label: 'Open details', executionMode: 'open_panel' })],
      }),
    );
    const { wrapper: w } = await mountBubble();
    const details = w.findAll('button.action-pill')[0];
    await details.trigger('click');
    expect(intake.handleInterventionAction).not.toHaveBeenCalled();
    expect(rows(w, '.emphasis-card')).toEqual([
      ['Tool', 'Claude Code'],
      ['Session folder', 'wobbin-demo'],
      ['Status', tasks.getStatusLabel('waiting')],
      ['Since', '09:05 AM'],
      ['Doing', 'Waiting for your confirmation · wobbin-demo'],
      ['Waiting for', 'Waiting for your approval or confirmation'],
    ]);
    expect(details.attributes('aria-expanded')).toBe('true');
    expect(details.find('.action-state').exists()).toBe(false);
    await details.trigger('click');
    expect(w.find('.emphasis-card .task-details').exists()).toBe(false);
  });

  it('a click on a task row opens its details under it, a second click closes them', async () => {
    const { tasks } = stores();
    tasks.updateTasks([task('Codex', 'error', { description: 'Fix the build', errorMessage: 'exit 1' }), task('Claude', 'running')], 0);
    const { wrapper: w } = await mountBubble();
    const row = w.findAll('.task-item-ordered').find((r) => r.text().includes('Codex'))!;
    await row.trigger('click');
    expect(rows(w, '.progress-card')).toEqual([
      ['工具', 'Codex'],
      ['状态', tasks.getStatusLabel('error')],
      ['在做', 'Fix the build'],
      ['错误', 'exit 1'],
    ]);
    expect(w.findAll('.progress-card .task-details')).toHaveLength(1);
    await row.trigger('click');
    expect(w.find('.progress-card .task-details').exists()).toBe(false);
  });
});

describe('button calls', () => {
  it('dismiss passes an empty options record', async () => {
    const { interventions } = stores();
    interventions.upsert(item('int-9', { waitingFor: 'review sign-off', actions: [action('go', { kind: 'dismiss', label: '稍后' })] }));
    const { wrapper: w } = await mountBubble();
    await w.findAll('button.action-pill')[0].trigger('click');
    expect(intake.handleInterventionAction.mock.calls).toEqual([['int-9', 'go', {}]]);
  });

  it('a disabled button calls nothing, and a failing action leaves the view as it is', async () => {
    const { interventions } = stores();
    interventions.upsert(
      item('int-2', {
        actions: [action('run', { kind: 'dismiss', execution: { state: 'running' } as never }), action('ok', { kind: 'dismiss' })],
      }),
    );
    intake.handleInterventionAction.mockRejectedValue(new Error('executor broke'));
    const { wrapper: w } = await mountBubble();
    const [running, ok] = w.findAll('button.action-pill');
    await running.trigger('click');
    expect(intake.handleInterventionAction).not.toHaveBeenCalled();
    await ok.trigger('click');
    await settle();
    expect(intake.handleInterventionAction).toHaveBeenCalledTimes(1);
    expect(w.find('[data-view="tasks"]').exists()).toBe(true);
    expect(reports).toEqual(['running an intervention action failed: executor broke']);
  });

  it('presents the interventions on mount, before it subscribes to the anchor', async () => {
    stores();
    const core = fakeCore('tasks');
    let listenedFirst = false;
    intake.presentInterventions.mockImplementation(() => {
      listenedFirst = core.calls.length > 0;
    });
    wrapper = mount(TasksPanel, { global: { plugins: [pinia] } });
    await settle();
    expect(intake.presentInterventions).toHaveBeenCalledTimes(1);
    expect(listenedFirst).toBe(false);
  });
});

describe('commands and the anchor event', () => {
  it('listens for the anchor, then asks the core to place the window', async () => {
    stores();
    const { core } = await mountBubble();
    expect(core.listens('tasks-anchor-updated')).toBe(true);
    expect(core.commands().map(([c]) => c)).toContain('sync_tasks_window_position');
    const listenAt = core.calls.findIndex(([c, a]) => c === 'plugin:event|listen' && a.event === 'tasks-anchor-updated');
    const syncAt = core.calls.findIndex(([c]) => c === 'sync_tasks_window_position');
    expect(listenAt).toBeLessThan(syncAt);
  });

  it('moves the tail by the anchor, each field on its own', async () => {
    stores();
    const { core, wrapper: w } = await mountBubble();
    const tail = () => w.find('.bubble-tail');
    expect((tail().element as HTMLElement).style.left).toBe('118px');
    expect(tail().classes()).toContain('tail-top');
    expect(w.find('.bubble-wrap').classes()).toContain('placement-bottom');

    core.emit('tasks-anchor-updated', { side: 'left', tailLeft: 200.5, placement: 'top' });
    await settle();
    expect((tail().element as HTMLElement).style.left).toBe('200.5px');
    expect(tail().classes()).toContain('tail-bottom');
    expect(w.find('.bubble-wrap').classes()).toContain('placement-top');

    core.emit('tasks-anchor-updated', { side: 'right', tailLeft: 64, placement: 'middle' });
    await settle();
    expect((tail().element as HTMLElement).style.left).toBe('64px');
    expect(w.find('.bubble-wrap').classes()).toContain('placement-top');

    core.emit('tasks-anchor-updated', { tailLeft: null, placement: 'bottom' });
    await settle();
    expect((tail().element as HTMLElement).style.left).toBe('64px');
    expect(tail().classes()).toContain('tail-top');
  });

  it('releases the anchor subscription on unmount', async () => {
    stores();
    const { core, wrapper: w } = await mountBubble();
    w.unmount();
    wrapper = null;
    await settle();
    expect(core.listens('tasks-anchor-updated')).toBe(false);
  });

  it('the close button toggles the window and the click goes no further', async () => {
    stores();
    const { core, wrapper: w } = await mountBubble();
    let reachedPage = 0;
    const onClick = () => reachedPage++;
    document.body.addEventListener('click', onClick);
    await w.find('.close-btn').trigger('click');
    document.body.removeEventListener('click', onClick);
    expect(core.commands().filter(([c]) => c === 'toggle_tasks_window')).toHaveLength(1);
    expect(reachedPage).toBe(0);
  });

  it('"t" in the focused bubble toggles it as on the pet; with Ctrl, Command or Alt it does not', async () => {
    stores();
    const { core, wrapper: w } = await mountBubble();
    const toggles = () => core.commands().filter(([c]) => c === 'toggle_tasks_window').length;
    for (const key of [{ key: 't' }, { key: 'T', shiftKey: true }, { key: 't', ctrlKey: true }, { key: 't', metaKey: true }, { key: 't', altKey: true }, { key: 'd', ctrlKey: true, shiftKey: true }]) {
      window.dispatchEvent(new KeyboardEvent('keydown', key));
    }
    await settle();
    expect(toggles()).toBe(2);
    w.unmount();
    wrapper = null;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 't' }));
    await settle();
    expect(toggles()).toBe(2);
  });

  it('failing commands and a failed subscription are swallowed; the tail stays put', async () => {
    stores();
    const asked: string[] = [];
    // A core that refuses everything, the event subscription included.
    setTransport({
      label: 'tasks',
      invoke: (cmd) => {
        asked.push(cmd);
        return Promise.reject('tasks window not found');
      },
      registerHandler: () => 1,
      unregisterHandler: () => {},
    });
    wrapper = mount(TasksPanel, { global: { plugins: [pinia] } });
    await settle();
    await wrapper.find('.close-btn').trigger('click');
    await settle();
    expect(asked).toEqual(['plugin:event|listen', 'sync_tasks_window_position', 'toggle_tasks_window']);
    expect((wrapper.find('.bubble-tail').element as HTMLElement).style.left).toBe('118px');
    expect(wrapper.find('.bubble-wrap').classes()).toContain('placement-bottom');
    expect(reports).toEqual([
      'placing the task bubble beside the pet failed: tasks window not found',
      'closing the task bubble failed: tasks window not found',
    ]);
  });
});
