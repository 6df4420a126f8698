// The monitor writes its texts in Chinese, and the records keep them so. An English page shows
// them in English through this table: each entry is a text as the core writes it, with "{}"
// where the core fills in a value (a count, a tool, a folder). A value that is itself one of
// these texts is shown in English too; a text the table does not know is shown as it came.

export interface CoreText {
  zh: string;
  en: string;
  // The English when the first value is the count 1, where the plural reads wrong.
  enOne?: string;
}

export const CORE_TEXTS: readonly CoreText[] = [
  // workflow messages and next steps
  {
    zh: '有 {} 个活跃任务卡住了，先处理阻塞项。',
    en: '{} active tasks are stuck. Clear the blockers first.',
    enOne: '{} active task is stuck. Clear the blocker first.',
  },
  { zh: '先打开任务面板，看清是哪一项报错，再处理最上面的阻塞。', en: 'Open the task panel, find the task that failed, then clear the top blocker.' },
  {
    zh: '有 {} 个任务在等你确认。',
    en: '{} tasks are waiting for your confirmation.',
    enOne: '{} task is waiting for your confirmation.',
  },
  { zh: '先回复等待确认的那一项，别让整条工作流挂着。', en: 'Answer the task that is waiting first, so the whole workflow does not stall.' },
  { zh: 'Git 出现冲突风险，建议先处理冲突文件。', en: 'Git shows a conflict risk. Resolve the conflicting files first.' },
  { zh: '先解决冲突文件，再继续当前这轮开发。', en: 'Resolve the conflicting files, then carry on with this round of work.' },
  { zh: 'Git 里有删除改动，最好先确认影响范围。', en: 'Git has deletions. Check what they affect first.' },
  { zh: '先确认删除改动是不是你故意的，再继续提交或扩散修改。', en: 'Make sure the deletions are intended before you commit or spread the change.' },
  { zh: 'Git 里有配置改动，提交前值得再确认一下。', en: 'Git has configuration changes. Worth a second look before you commit.' },
  { zh: '先复查配置改动，确认不会把环境或构建一起带偏。', en: 'Review the configuration changes so they do not throw off the environment or the build.' },
  {
    zh: '当前有 {} 个工具在同时工作，注意别被切碎注意力。',
    en: '{} tools are working at once. Do not let them scatter your attention.',
  },
  { zh: '先盯主任务，别同时响应太多工具信号。', en: 'Keep to the main task; do not answer too many tool signals at once.' },
  {
    zh: '有 {} 个任务刚收尾，适合顺手复盘一下。',
    en: '{} tasks just wrapped up. A good moment for a quick review.',
    enOne: '{} task just wrapped up. A good moment for a quick review.',
  },
  { zh: '先检查刚收尾的改动和输出，再决定提交、继续还是回滚。', en: 'Check the changes and output that just finished, then decide: commit, continue or roll back.' },
  { zh: '现在没有明显的工作流信号。', en: 'No clear workflow signals right now.' },
  { zh: '暂时不用管我，开工后我会自己冒出来。', en: 'Nothing for you to do now. I will speak up once work starts.' },
  { zh: '工作流还在推进，我继续替你盯着。', en: 'The workflow is moving. I keep watching it for you.' },
  { zh: '现在先别频繁切任务，等这一轮信号收束。', en: 'Avoid switching tasks for now; let this round of signals settle.' },
  // the focus task's detail
  { zh: '这项任务当前卡住了。', en: 'This task is stuck right now.' },
  { zh: '这项任务正在等你确认。', en: 'This task is waiting for your confirmation.' },
  { zh: '这是当前最像前台主线的活。', en: 'This looks like the main line of work right now.' },
  { zh: '这项工作刚刚收尾，适合检查一下。', en: 'This work just wrapped up. A good moment to check it.' },
  // risks
  { zh: '{} 卡住了', en: '{} is stuck' },
  { zh: '当前任务报错，需要先处理。', en: 'The current task failed and needs attention first.' },
  { zh: '{} 在等确认', en: '{} is waiting for confirmation' },
  { zh: '当前任务暂停，等你给下一步指令。', en: 'The current task is paused until you give the next instruction.' },
  { zh: 'Git 冲突风险', en: 'Git conflict risk' },
  { zh: 'Git 删除改动', en: 'Git deletions' },
  { zh: 'Git 配置改动', en: 'Git configuration changes' },
  { zh: 'Git 状态提示', en: 'Git status note' },
  // the developer summary
  { zh: 'AI {}', en: 'AI {}' },
  { zh: 'Git {} 改动', en: 'Git: {} changes' },
  { zh: '终端活跃', en: 'Terminal active' },
  { zh: '卡住了：{}', en: 'Stuck: {}' },
  { zh: '等你点头：{}', en: 'Waiting for your go-ahead: {}' },
  { zh: 'Git 风险：冲突文件待处理', en: 'Git risk: conflicting files to resolve' },
  { zh: 'Git 风险：存在删除改动', en: 'Git risk: deletions present' },
  { zh: 'Git 风险：配置改动待确认', en: 'Git risk: configuration changes to confirm' },
  { zh: 'Git 要看：{}', en: 'Git needs a look: {}' },
  { zh: '在忙：{}', en: 'Busy: {}' },
  { zh: '暂无开发信号', en: 'No developer signals yet' },
  // health
  { zh: '当前系统没有加载到这个监控源。', en: 'This monitor source is not loaded on this system.' },
  { zh: '这个监控源本轮主信号和 fallback 都没有返回结果。', en: 'This monitor source returned nothing this round, neither its main signal nor its fallback.' },
  { zh: '这个监控源本轮主信号没返回，只剩 process fallback 在兜底。', en: 'This monitor source’s main signal returned nothing this round; only the process fallback covers it.' },
  { zh: '这个监控源主适配器只返回了 {}/{} 个结果。', en: 'This monitor source’s main adapters returned only {}/{} results.' },
  { zh: '这个监控源只返回了 {}/{} 个适配器结果。', en: 'This monitor source returned only {}/{} adapter results.' },
  { zh: '这个监控源健康，且当前有活跃信号。', en: 'This monitor source is healthy and has active signals.' },
  { zh: '这个监控源健康，但当前没有活跃信号。', en: 'This monitor source is healthy but has no active signals right now.' },
  { zh: '当前没有配置任何监控源。', en: 'No monitor sources are configured.' },
  {
    zh: '当前配置了 {} 个监控源，但这个系统一个都没成功加载。',
    en: '{} monitor sources are configured, but none of them loaded on this system.',
    enOne: '{} monitor source is configured, but it did not load on this system.',
  },
  {
    zh: '已加载 {} 个监控源，但这一轮没有任何监控结果返回。',
    en: '{} monitor sources are loaded, but none returned results this round.',
    enOne: '{} monitor source is loaded, but it returned no results this round.',
  },
  { zh: '监控源状态：活跃 {}，空闲 {}，降级 {}，失联 {}，跳过 {}。', en: 'Monitor sources: {} active, {} idle, {} degraded, {} unavailable, {} skipped.' },
  {
    zh: '{} 个监控源健康，但当前都处于空闲状态。',
    en: '{} monitor sources are healthy, all idle right now.',
    enOne: '{} monitor source is healthy and idle right now.',
  },
  {
    zh: '{} 个监控源健康，其中 {} 个当前有活跃信号。',
    en: '{} monitor sources are healthy; {} of them have active signals.',
    enOne: '{} monitor source is healthy; {} of them has active signals.',
  },
  // Git's readings
  { zh: '检测到 Git 冲突风险，请优先处理冲突文件', en: 'Git conflict risk detected. Resolve the conflicting files first' },
  { zh: '检测到 {} 个删除改动，请确认影响范围', en: '{} deletions detected. Check what they affect' },
  { zh: '检测到 {} 个配置文件改动，提交前建议复查', en: '{} configuration files changed. Review them before you commit' },
  { zh: '当前有 {} 个文件改动，建议先收束再继续', en: '{} files changed. Consider wrapping up before you go on' },
  { zh: '有 {} 个暂存改动已收束，适合检查后提交', en: '{} staged changes are ready. Check them, then commit' },
  { zh: '工作区 {} 个改动：暂存 {} / 未暂存 {} / 删除 {}', en: 'Working tree: {} changes: {} staged / {} unstaged / {} deleted' },
  { zh: ' / 配置 {}', en: ' / {} configuration' },
  { zh: ' / 关键文件 {}', en: ' / key files {}' },
  // what a tool's session says
  { zh: '等待用户确认', en: 'Waiting for your confirmation' },
  { zh: '等待用户确认 · {}', en: 'Waiting for your confirmation · {}' },
  { zh: '等待用户批准或确认', en: 'Waiting for your approval or confirmation' },
  { zh: '提醒用户处理批准请求', en: 'Answer the approval request in the tool' },
  { zh: '任务已完成', en: 'Task completed' },
  { zh: '正在处理任务', en: 'Working on the task' },
  { zh: '工具执行失败：{}', en: 'Tool failed: {}' },
  { zh: '工具执行失败', en: 'Tool failed' },
  { zh: '检查失败的工具结果并决定是否重试', en: 'Check the failed tool result and decide whether to retry' },
  { zh: '正在执行工具：{}', en: 'Running tool: {}' },
  { zh: '正在执行工具/命令', en: 'Running a tool or command' },
  { zh: '工具执行完成：{}', en: 'Tool finished: {}' },
  { zh: '工具执行完成', en: 'Tool finished' },
  { zh: '检查错误并决定下一步', en: 'Check the error and decide the next step' },
  { zh: '收到新任务，正在思考', en: 'New task received, thinking' },
  { zh: '正在生成响应', en: 'Generating a response' },
  { zh: '收到用户输入', en: 'Received your input' },
  { zh: '收到工具结果：{}', en: 'Tool result received: {}' },
  { zh: '工具结果已返回', en: 'Tool result returned' },
  { zh: 'Claude Code 最近有活动', en: 'Claude Code was active recently' },
  { zh: 'Codex CLI 最近有活动', en: 'Codex CLI was active recently' },
  { zh: 'OpenClaw 最近有活动', en: 'OpenClaw was active recently' },
  { zh: '{} 最近有活动', en: '{} was active recently' },
  { zh: '进程已退出', en: 'The process has exited' },
  // processes and terminals
  { zh: '终端', en: 'Terminal' },
  { zh: '进程', en: 'Process' },
  { zh: '{}活动：{} 个匹配进程，CPU {}%', en: '{} activity: {} matching processes, CPU {}%' },
  { zh: '{}刚收尾：{} 个进程刚安静下来', en: '{} just wrapped up: {} processes went quiet' },
  // parts joined by the core
  { zh: '{} · {}', en: '{} · {}' },
];

interface Compiled {
  entry: CoreText;
  pattern: RegExp;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const exact = new Map<string, CoreText>();
const patterns: Compiled[] = [];
for (const entry of CORE_TEXTS) {
  if (!entry.zh.includes('{}')) exact.set(entry.zh, entry);
  else patterns.push({ entry, pattern: new RegExp(`^${entry.zh.split('{}').map(escape).join('(.+?)')}$`, 's') });
}
// The git summary ends in optional parts; they are read as one tail and put back in English.
const GIT_TAIL = /^(工作区 .+? 个改动：暂存 .+? \/ 未暂存 .+? \/ 删除 \d+)((?: \/ 配置 \d+)?)((?: \/ 关键文件 .+)?)$/s;

function fill(template: string, values: readonly string[]): string {
  let i = 0;
  return template.replace(/\{\}/g, () => values[i++] ?? '');
}

// Bounds the work on a long text from outside: values are read again at most this deep.
const MAX_DEPTH = 4;

function english(text: string, depth: number): string {
  const known = exact.get(text);
  if (known) return known.en;
  if (depth >= MAX_DEPTH || text.length > 4000) return text;
  const git = GIT_TAIL.exec(text);
  if (git && (git[2] !== '' || git[3] !== '')) return [git[1], git[2], git[3]].map((part) => (part === '' ? '' : english(part, depth + 1))).join('');
  for (const { entry, pattern } of patterns) {
    const m = pattern.exec(text);
    if (!m) continue;
    const values = m.slice(1).map((v) => english(v, depth + 1));
    return fill(entry.enOne !== undefined && m[1] === '1' ? entry.enOne : entry.en, values);
  }
  return text;
}

// The text in the page's language: Chinese pages show the core's text as it is.
export function coreText(text: string | null | undefined, zh: boolean): string {
  const s = typeof text === 'string' ? text : '';
  return zh || s === '' ? s : english(s, 0);
}
