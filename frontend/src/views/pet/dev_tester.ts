// The pet window's developer state tester: fixed workflow situations that stand in for the real
// one while a preset is selected, so each pet state can be looked at by hand.
import { ref, watch, type InjectionKey, type WatchStopHandle } from 'vue';
import type { StoreFocusTask } from '../../model/monitor/types';
import type { FeedInterventionTask } from '../../model/pet/feed';
import type { TaskRecord } from '../../model/tasks';
import type { PetWorkflowInput } from '../../stores/pet';
import type { TextKey } from '../../texts';

export const DEV_TESTER_KEY = 'wobbin-dev-state-tester';

export const DEV_STATE_KEYS = ['idle', 'working', 'waiting_input', 'blocked', 'review'] as const;
export type DevStateKey = (typeof DEV_STATE_KEYS)[number];

// Dictionary keys of the pills' labels.
export const DEV_STATE_LABELS: Readonly<Record<DevStateKey, TextKey>> = {
  idle: 'devTesterIdle',
  working: 'devTesterWorking',
  waiting_input: 'devTesterWaitingInput',
  blocked: 'devTesterBlocked',
  review: 'devTesterReview',
};

function focus(fields: Partial<StoreFocusTask> & Pick<StoreFocusTask, 'title' | 'detail' | 'source' | 'status' | 'taskId'>): StoreFocusTask {
  return { taskRunId: null, sourceToolRunId: null, waitingFor: null, recommendedAction: null, suggestedActions: [], ...fields };
}

const DEV_SOURCE = { type: 'manual', id: 'dev', label: 'debug', provider: 'debug' };

function card(fields: Omit<FeedInterventionTask, 'progress' | 'filesAffected' | 'activeSessions' | 'source' | 'status'> & { status: string }): TaskRecord {
  const record = { progress: null, filesAffected: 0, activeSessions: 0, source: { ...DEV_SOURCE }, ...fields };
  // The pet reads only the fields the card carries.
  return record as unknown as TaskRecord;
}

const QUIET: PetWorkflowInput = {
  reminderNeeded: false,
  riskItems: [],
  topInterventionTasks: [],
  interventionTask: null,
  monitorMuted: false,
  monitorIssueSummary: '',
  pendingDecisionCount: 0,
};

// A fresh record each time, so the pet store never shares one with the table.
export function devStatePreset(key: DevStateKey): PetWorkflowInput {
  switch (key) {
    case 'working':
      return {
        ...QUIET,
        workflowState: 'working',
        workflowMessage: '整理任务并持续处理中',
        developerSummary: '正在推进多个步骤',
        activeProviderCount: 2,
        workflowConfidence: 82,
        focusTask: focus({ title: '整理任务面板', detail: '正在收简信息层级并整理布局', source: 'openclaw', status: 'running', taskId: 'dev-working' }),
        nextAction: '继续推进当前实现',
        healthSummary: '2 active · 0 degraded',
      };
    case 'waiting_input': {
      const task = card({
        taskId: 'dev-waiting-card',
        tool: 'manual',
        name: '等待确认',
        status: 'waiting',
        description: '这一步在等你的决定',
        errorMessage: null,
        waitingFor: '等待用户回复',
        interventionHint: '请确认下一步方向',
        interventionReason: '需要明确产品取舍',
        recommendedAction: '继续布局调整',
        riskLevel: 'medium',
        suggestedActions: ['继续布局调整', '先出测试包'],
      });
      return {
        ...QUIET,
        workflowState: 'waiting_input',
        workflowMessage: '等你确认下一步再继续',
        developerSummary: '需要你的一个决定',
        reminderNeeded: true,
        activeProviderCount: 1,
        workflowConfidence: 77,
        focusTask: focus({
          title: '确认 task 面板方向',
          detail: '需要你拍板是继续放大还是收紧信息',
          source: 'manual',
          status: 'waiting',
          taskId: 'dev-waiting',
          waitingFor: '等待用户确认方向',
          recommendedAction: '选择继续调整布局',
          suggestedActions: ['继续布局调整', '先出测试包'],
        }),
        nextAction: '确认后继续改 UI',
        interventionTask: task,
        healthSummary: '1 个信号活跃 · 等待用户',
        pendingDecisionCount: 1,
      };
    }
    case 'blocked': {
      const task = card({
        taskId: 'dev-blocked-card',
        tool: 'clash',
        name: '上传受阻',
        status: 'error',
        description: '上传官网测试包失败',
        errorMessage: 'controller 连接被拒绝',
        waitingFor: '恢复网络代理',
        interventionHint: '先处理网络再继续',
        interventionReason: '依赖服务未响应',
        recommendedAction: '检查 Clash 运行状态',
        riskLevel: 'high',
        suggestedActions: ['检查 Clash 运行状态'],
      });
      return {
        ...QUIET,
        workflowState: 'blocked',
        workflowMessage: '当前步骤卡住，需要先处理问题',
        developerSummary: '有一个 blocker 需要先排除',
        reminderNeeded: true,
        activeProviderCount: 0,
        workflowConfidence: 64,
        focusTask: focus({
          title: '上传测试包',
          detail: 'Clash controller 当前不可达，上传中断',
          source: 'manual',
          status: 'error',
          taskId: 'dev-blocked',
          waitingFor: '恢复 Clash controller',
          recommendedAction: '先恢复网络代理',
          suggestedActions: ['检查 Clash', '改走本地分发'],
        }),
        nextAction: '先恢复 controller 再重试上传',
        riskItems: [{ level: 'high', title: '上传链路中断', detail: 'Clash controller 连接被拒绝', source: 'clash' }],
        interventionTask: task,
        monitorIssueSummary: '1 个信号不可用',
        healthSummary: '0 个信号活跃 · 1 个不可用',
        pendingDecisionCount: 1,
      };
    }
    case 'review':
      return {
        ...QUIET,
        workflowState: 'review',
        workflowMessage: '这一步已经收好了',
        developerSummary: '刚完成一项收尾',
        activeProviderCount: 0,
        workflowConfidence: 91,
        focusTask: focus({
          title: '任务面板重构完成',
          detail: '横向卡片和滚动区域已经就位',
          source: 'openclaw',
          status: 'completed',
          taskId: 'dev-review',
          recommendedAction: '看一下实际效果',
          suggestedActions: ['打开测试包验证'],
        }),
        nextAction: '打开测试包肉眼确认',
        healthSummary: '状态正常',
      };
    case 'idle':
      return {
        ...QUIET,
        workflowState: 'idle',
        workflowMessage: '当前没有需要提醒的事项',
        developerSummary: '',
        activeProviderCount: 0,
        workflowConfidence: 0,
        focusTask: null,
        nextAction: '',
        healthSummary: '状态正常',
      };
  }
}

export type TesterStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

// The tester's switches. The root component keeps them; the pet view shows them. A storage error
// leaves the tester as the failing step found it.
export function createDevTester(storage: () => TesterStorage = () => localStorage) {
  const enabled = ref(false);
  const popoverOpen = ref(false);
  const selected = ref<DevStateKey | null>(null);

  function loadFlag(): void {
    try {
      enabled.value = storage().getItem(DEV_TESTER_KEY) === '1';
    } catch {
      // stays hidden
    }
  }

  // `keep` stores the flag for the next start; a click on the small button switches the tester on
  // for this run only, so a stray click cannot leave the chip there for good.
  function setEnabled(on: boolean, keep = false): void {
    enabled.value = on;
    if (!on) popoverOpen.value = false;
    try {
      if (on) {
        if (keep) storage().setItem(DEV_TESTER_KEY, '1');
      } else {
        storage().removeItem(DEV_TESTER_KEY);
        selected.value = null;
      }
    } catch {
      // the selection stays when the flag could not be removed
    }
  }

  return {
    enabled,
    popoverOpen,
    selected,
    loadFlag,
    setEnabled,
    toggle: (keep = false) => setEnabled(!enabled.value, keep),
    togglePopover: () => void (popoverOpen.value = !popoverOpen.value),
    closePopover: () => void (popoverOpen.value = false),
    pick: (key: DevStateKey) => void (selected.value = selected.value === key ? null : key),
    reset: () => void (selected.value = null),
  };
}

export type DevTester = ReturnType<typeof createDevTester>;

export const devTesterKey: InjectionKey<DevTester> = Symbol('dev-tester');

// A newly selected preset goes to the pet at once; a cleared selection runs the real feed again.
export function followDevState(
  tester: DevTester,
  pet: { syncWorkflow(input: PetWorkflowInput): void },
  runFeed: () => void,
): WatchStopHandle {
  return watch(tester.selected, (key) => {
    if (key) pet.syncWorkflow(devStatePreset(key));
    else runFeed();
  });
}
