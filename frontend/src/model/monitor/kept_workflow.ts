// The workflow situation when the user switched some sources off: state, texts, focus and risks
// worked out again from the tasks and providers that are left, by the core's own rules and in its
// own (Chinese) words, so nothing shown speaks of a source the user turned off.
import type { FocusTask, RiskItem } from './types';

type Rec = Record<string, unknown>;

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const firstOf = (...values: unknown[]): string | null => values.map(text).find((v) => v !== null) ?? null;
const count = (tasks: readonly Rec[], status: string) => tasks.filter((t) => t.status === status).length;
const inProgress = (status: unknown) => status === 'thinking' || status === 'generating' || status === 'running';
const isGit = (p: Rec) => p.taskKind === 'git_status';
const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');

// What a git reading's message warns of, as the core reads it: from its counts, never its words.
type GitWarning = 'conflict' | 'deletion' | 'config' | 'other' | null;
const counts = (v: unknown) => typeof v === 'number' && v > 0;
function gitWarning(git: Rec | undefined): GitWarning {
  if (!git || text(git.errorMessage) === null) return null;
  if (counts(git.gitConflicts)) return 'conflict';
  if (counts(git.gitDeletions)) return 'deletion';
  if (counts(git.gitConfigChanges)) return 'config';
  return 'other';
}

const RECENT_COMPLETION_MS = 180_000;
const MAX_RISKS = 4;

export interface KeptWorkflow {
  workflowState: string;
  workflowMessage: string;
  nextAction: string;
  workflowConfidence: number;
  reminderNeeded: boolean;
  developerSummary: string;
  focusTask: FocusTask | null;
  riskItems: RiskItem[];
}

function focusFrom(task: Rec, detail: string): FocusTask {
  return {
    title: firstOf(task.title, task.name) ?? '',
    detail,
    source: text(task.tool) ?? '',
    status: text(task.status) ?? '',
    taskId: text(task.taskId),
    waitingFor: null,
    suggestedActions: [],
    ...(text(task.waitingOn) !== null ? { waitingOn: task.waitingOn } : {}),
    ...(text(task.blocker) !== null ? { blocker: task.blocker } : {}),
    ...(text(task.nextActionHint) !== null ? { nextActionHint: task.nextActionHint } : {}),
  };
}

function chooseFocus(tasks: readonly Rec[], git: Rec | undefined): FocusTask | null {
  const find = (match: (s: unknown) => boolean) => tasks.find((t) => match(t.status));
  // As the core: a wait of any tool before another's error.
  let t = find((s) => s === 'waiting');
  if (t) return focusFrom(t, firstOf(t.waitingOn, t.description) ?? '这项任务正在等你确认。');
  t = find((s) => s === 'error');
  if (t) return focusFrom(t, firstOf(t.errorMessage, t.blocker, t.description) ?? '这项任务当前卡住了。');
  t = find(inProgress);
  if (t) return focusFrom(t, firstOf(t.description, t.nextActionHint) ?? '这是当前最像前台主线的活。');
  t = find((s) => s === 'completed');
  if (t) return focusFrom(t, firstOf(t.description, t.nextActionHint) ?? '这项工作刚刚收尾，适合检查一下。');
  if (!git || text(git.taskDescription) === null) return null;
  return {
    ...focusFrom({ ...git, tool: git.providerId, name: firstOf(git.taskTitle, git.providerName), status: git.taskStatus ?? 'idle' }, ''),
    detail: firstOf(git.blocker, git.waitingOn, git.taskDescription) ?? '',
  };
}

function risksOf(tasks: readonly Rec[], git: Rec | undefined): RiskItem[] {
  const risks: RiskItem[] = [];
  const taskRisk = (t: Rec, level: string, title: string, detail: string) => risks.push({ level, title, detail, source: text(t.tool) ?? '' });
  for (const t of tasks.filter((t) => t.status === 'error'))
    taskRisk(t, 'high', `${t.name} 卡住了`, firstOf(t.errorMessage, t.blocker, t.description) ?? '当前任务报错，需要先处理。');
  for (const t of tasks.filter((t) => t.status === 'waiting'))
    taskRisk(t, 'medium', `${t.name} 在等确认`, firstOf(t.waitingOn, t.description) ?? '当前任务暂停，等你给下一步指令。');
  const warning = gitWarning(git);
  if (git && warning !== null) {
    const [level, title] =
      warning === 'conflict'
        ? ['high', 'Git 冲突风险']
        : warning === 'deletion'
          ? ['medium', 'Git 删除改动']
          : warning === 'config'
            ? ['medium', 'Git 配置改动']
            : ['low', 'Git 状态提示'];
    risks.push({ level, title, detail: text(git.errorMessage) ?? '', source: text(git.providerName) ?? '' });
  }
  return risks.slice(0, MAX_RISKS);
}

// A text cut to `limit` characters, the last one an ellipsis.
const cut = (value: string, limit: number) => {
  const chars = [...value];
  return chars.length <= limit ? value : `${chars.slice(0, limit - 1).join('')}…`;
};

// As the core's summary: an AI tool's readings (its process fallback's too) are AI, a terminal's
// the terminal; another or no category goes by the name.
const isAi = (p: Rec) =>
  p.category === 'ai_cli' || (p.category !== 'terminal' && !lower(p.providerName).includes('process'));
const isTerminal = (p: Rec) =>
  p.category === 'terminal' ||
  (p.category !== 'ai_cli' && ['process', 'cli', 'terminal'].some((w) => lower(p.providerName).includes(w)));

function summaryOf(tasks: readonly Rec[], providers: readonly Rec[]): string {
  const waiting = tasks.find((t) => t.status === 'waiting');
  if (waiting) return `等你点头：${waiting.name}`;
  const error = tasks.find((t) => t.status === 'error');
  if (error) return `卡住了：${error.name}`;
  const git = providers.find(isGit);
  const terminal = providers.find(isTerminal);
  const ai = providers.filter((p) => p.activity !== 'inactive' && !isGit(p) && isAi(p));
  const aiPiece = ai.length > 0 ? `AI ${ai[0].providerName}${ai.length > 1 ? `+${ai[1].providerName}` : ''}` : null;
  const changes = typeof git?.filesChanged === 'number' && git.filesChanged > 0 ? `Git ${git.filesChanged} 改动` : null;
  const terminalPiece = terminal && terminal.activity !== 'inactive' ? '终端活跃' : null;
  const warning = gitWarning(git);
  if (warning === 'conflict') return 'Git 风险：冲突文件待处理';
  if (warning === 'deletion') return 'Git 风险：存在删除改动';
  if (warning === 'config') return 'Git 风险：配置改动待确认';
  if (warning === 'other') return `Git 要看：${cut(text(git?.errorMessage) ?? '', 24)}`;
  const busy = tasks.find((t) => inProgress(t.status));
  if (busy) {
    const name = String(busy.name ?? '');
    const primary = `在忙：${cut(name, 18)}`;
    const secondary = (aiPiece !== null && !aiPiece.includes(name) ? aiPiece : null) ?? changes ?? terminalPiece;
    return secondary === null || secondary === primary ? primary : `${primary} · ${secondary}`;
  }
  if (aiPiece !== null) return aiPiece;
  if (git) return changes ?? '暂无开发信号';
  return terminalPiece ?? '暂无开发信号';
}

export function keptWorkflow(tasks: readonly Rec[], providers: readonly Rec[], score: number, now: number): KeptWorkflow {
  const errors = count(tasks, 'error');
  const waiting = count(tasks, 'waiting');
  const completed = count(tasks, 'completed');
  const active = providers.filter((p) => p.activity !== 'inactive').length;
  const recent =
    providers.some((p) => p.taskStatus === 'completed' && typeof p.lastActiveTs === 'number' && Math.max(0, now - p.lastActiveTs) <= RECENT_COMPLETION_MS) ||
    tasks.some((t) => t.status === 'completed' && ((typeof t.filesAffected === 'number' && t.filesAffected > 0) || text(t.description) !== null));
  const git = providers.find(isGit);
  const warning = gitWarning(git);

  const [workflowState, workflowConfidence, workflowMessage, nextAction]: [string, number, string, string] =
    waiting > 0
      ? ['waiting_input', 88, `有 ${waiting} 个任务在等你确认。`, '先回复等待确认的那一项，别让整条工作流挂着。']
      : errors > 0
        ? ['blocked', 92, `有 ${errors} 个活跃任务卡住了，先处理阻塞项。`, '先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。']
        : warning === 'conflict'
          ? ['blocked', 84, 'Git 出现冲突风险，建议先处理冲突文件。', '先解决冲突文件，再继续当前这轮开发。']
          : warning === 'deletion'
            ? ['waiting_input', 84, 'Git 里有删除改动，最好先确认影响范围。', '先确认删除改动是不是你故意的，再继续提交或扩散修改。']
            : warning === 'config'
              ? ['waiting_input', 84, 'Git 里有配置改动，提交前值得再确认一下。', '先复查配置改动，确认不会把环境或构建一起带偏。']
              : active >= 3
                ? ['multi_tool', 74, `当前有 ${active} 个工具在同时工作，注意别被切碎注意力。`, '先盯主任务，别同时响应太多工具信号。']
                : recent && score < 25 && active === 0 && completed > 0
                  ? ['review', 82, `有 ${completed} 个任务刚收尾，适合顺手复盘一下。`, '先检查刚收尾的改动和输出，再决定提交、继续还是回滚。']
                  : score < 25 && active === 0
                    ? ['idle', 52, '现在没有明显的工作流信号。', '暂时不用管我，开工后我会自己冒出来。']
                    : ['working', 68, '工作流还在推进，我继续替你盯着。', '现在先别频繁切任务，等这一轮信号收束。'];

  return {
    workflowState,
    workflowMessage,
    nextAction,
    workflowConfidence,
    reminderNeeded: workflowState === 'waiting_input' || workflowState === 'blocked' || workflowState === 'review',
    developerSummary: summaryOf(tasks, providers),
    focusTask: chooseFocus(tasks, git),
    riskItems: risksOf(tasks, git),
  };
}
