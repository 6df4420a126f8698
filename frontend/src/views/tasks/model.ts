// What the task bubble shows, worked out from the stores' values. Pure: the view passes in the
// language and the store values, so every rule runs without a DOM.
import { countText, formatCount, formatText, t, type TextKey } from '../../texts';
import type { InterventionAction, InterventionItem } from '../../model/interventions';
import type { MonitorHealth, RiskItem, StoreFocusTask } from '../../model/monitor/types';
import type { TaskRecord } from '../../model/tasks';
import { firstText } from '../../model/tasks/text';
import type { JudgmentPanelState } from '../../model/workflow/classification';

export const SHOWN_TASKS = 4;
export const WATCHED_NAMES = 5;
export const SHOWN_BUTTONS = 3;

export type BubbleTask = Pick<TaskRecord, 'tool' | 'name' | 'status' | 'description' | 'errorMessage'>;
export type BubbleFocus = Pick<StoreFocusTask, 'title' | 'detail' | 'source' | 'status'>;
export type BubbleRisk = Pick<RiskItem, 'level' | 'title' | 'source' | 'detail'>;
export type BubbleHealth = Pick<MonitorHealth, 'level' | 'message' | 'expectedAdapters' | 'respondingAdapters' | 'sourceStates'>;
export type BubbleAction = Pick<InterventionAction, 'id' | 'label' | 'kind' | 'style'> &
  Partial<Pick<InterventionAction, 'executionMode'>> & {
  execution?: Partial<InterventionAction['execution']> | null;
};
export type BubbleIntervention = Pick<InterventionItem, 'id' | 'summary' | 'waitingFor'> &
  Partial<Pick<InterventionItem, 'kind'>> &
  Partial<Pick<InterventionItem, 'taskId' | 'taskRunId' | 'sourceToolRunId' | 'sourceRef' | 'title' | 'detail' | 'createdAt'>> & { actions: readonly BubbleAction[] };

export type BubblePanelState = Pick<JudgmentPanelState, 'state' | 'badge' | 'headline' | 'detail'>;

export type Tone = 'danger' | 'attention' | 'working' | 'calm';
export type ChipTone = 'working' | 'waiting' | 'danger' | 'neutral';

export interface Counts {
  activeCount: number;
  waitingCount: number;
  errorCount: number;
  completedCount: number;
  activeProviderCount: number;
}

export interface Chip {
  id: string;
  label: string;
  tone: ChipTone;
}

const CHIPS: readonly { id: string; count: keyof Counts; text: TextKey; tone: ChipTone }[] = [
  { id: 'active', count: 'activeCount', text: 'taskPanelChipActive', tone: 'working' },
  { id: 'waiting', count: 'waitingCount', text: 'taskPanelChipWaiting', tone: 'waiting' },
  { id: 'blocked', count: 'errorCount', text: 'taskPanelChipBlocked', tone: 'danger' },
  { id: 'tools', count: 'activeProviderCount', text: 'taskPanelChipTools', tone: 'neutral' },
];

export function summaryChips(counts: Counts): Chip[] {
  const chips = CHIPS.filter((c) => counts[c.count] > 0).map((c) => ({ id: c.id, label: formatCount(c.text, counts[c.count]), tone: c.tone }));
  return chips.length > 0 ? chips : [{ id: 'idle', label: t('taskPanelChipIdle'), tone: 'neutral' }];
}

export interface ToneInput {
  focusTask: BubbleFocus | null;
  topRisks: readonly BubbleRisk[];
  intervention: BubbleIntervention | null;
  nextAction: string;
  activeProviderCount: number;
  activeCount: number;
}

// A wait comes before an error or a risk: the user can act on it now.
export function heroTone(i: ToneInput): Tone {
  if (i.focusTask?.status === 'waiting') return 'attention';
  if (i.focusTask?.status === 'error' || i.topRisks.some((r) => r.level === 'high')) return 'danger';
  if (i.intervention || i.nextAction !== '') return 'attention';
  if (i.activeProviderCount > 0 || i.activeCount > 0) return 'working';
  return 'calm';
}

const HEADLINE_BY_STATUS: Readonly<Record<string, TextKey>> = {
  waiting: 'taskPanelHeadlineWaitingShort',
  error: 'taskPanelHeadlineErrorShort',
  running: 'taskPanelHeadlineRunning',
  thinking: 'taskPanelHeadlineThinking',
  generating: 'taskPanelHeadlineGenerating',
  completed: 'taskPanelHeadlineCompleted',
};

const own = (table: Readonly<Record<string, unknown>>, key: string) => Object.prototype.hasOwnProperty.call(table, key);

// Dictionary key of the hero headline.
export function headlineKey(panel: BubblePanelState | null, focusTask: BubbleFocus | null, shown: readonly BubbleTask[]): TextKey {
  if (panel?.state === 'waiting' || focusTask?.status === 'waiting') return 'taskPanelHeadlineWaiting';
  if (panel?.state === 'blocked' || focusTask?.status === 'error') return 'taskPanelHeadlineError';
  if (shown.length === 0) return 'taskPanelHeadlineCalm';
  const status = shown[0].status;
  return own(HEADLINE_BY_STATUS, status) ? HEADLINE_BY_STATUS[status] : 'taskPanelHeadlineDefault';
}

const STATUS_LINE: Readonly<Record<string, TextKey>> = {
  waiting: 'taskPanelNpcWaiting',
  error: 'taskPanelNpcError',
  running: 'taskPanelNpcRunning',
  thinking: 'taskPanelNpcThinking',
  generating: 'taskPanelNpcGenerating',
  completed: 'taskPanelNpcCompleted',
};

// Dictionary key of the line a task without a description shows.
export const statusLineKey = (status: string): TextKey => (own(STATUS_LINE, status) ? STATUS_LINE[status] : 'taskPanelNpcDefault');

export function taskDescription(task: BubbleTask): string {
  return typeof task.description === 'string' && task.description !== '' ? task.description : t(statusLineKey(task.status));
}

// A row's description in two parts: what the tool does, and the folder it does it in, which the
// row keeps whole and lets the first part give way. A description that is a path is the folder alone.
// The core's text for a wait, ending in the session's folder.
const WAITING_IN_FOLDER = /^等待用户确认 · (.+)$/s;
const PATH_LIKE = /^(?:~|\/[^/\s]*)\/\S*[^/\s]\/?$/;

export function lastFolderName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed;
}

export function descriptionParts(description: string): { text: string; folder: string | null } {
  const waiting = WAITING_IN_FOLDER.exec(description);
  if (waiting) return { text: '等待用户确认', folder: waiting[1].trim() };
  if (PATH_LIKE.test(description.trim())) return { text: '', folder: lastFolderName(description.trim()) };
  return { text: description, folder: null };
}

export interface WorkflowLineInput extends Counts {
  workflowMessage: string;
  panelHeadline: string | null;
  resumeHeadline: string | null;
  timelineMessage: string | null;
  score: number;
}

export function workflowLine(i: WorkflowLineInput): string {
  const given = firstText(i.workflowMessage, i.panelHeadline, i.resumeHeadline, i.timelineMessage);
  if (given !== null) return given;
  if (i.waitingCount > 0) return t('taskPanelWorkflowWaiting');
  if (i.errorCount > 0) return t('taskPanelWorkflowError');
  if (i.activeCount >= 3) return t('taskPanelWorkflowParallel');
  if (i.activeProviderCount > 0 && i.activeCount === 0) return t('taskPanelWorkflowToolsMoving');
  if (i.completedCount > 0 && i.activeCount === 0) return t('taskPanelWorkflowWrapDone');
  if (i.score >= 70) return t('taskPanelWorkflowBusy');
  return t('taskPanelWorkflowStandby');
}

const nonEmpty = (v: string | null | undefined): v is string => typeof v === 'string' && v !== '';

export function hintLine(
  nextAction: string,
  panel: BubblePanelState | null,
  intervention: BubbleIntervention | null,
  focusTask: BubbleFocus | null,
  workflow: string,
): string {
  for (const v of [nextAction, panel?.detail, intervention?.summary, focusTask?.detail]) if (nonEmpty(v)) return v;
  return workflow;
}

// The primary line of the next-step card, or null when there is none.
export function nextStepLine(nextAction: string, intervention: BubbleIntervention | null, focusTask: BubbleFocus | null): string | null {
  for (const v of [nextAction, intervention?.summary, focusTask?.detail]) if (nonEmpty(v)) return v;
  return null;
}

export function confidenceText(c: number): string {
  if (c >= 85) return formatText('taskPanelConfidenceHigh', { value: c });
  if (c >= 70) return formatText('taskPanelConfidenceMid', { value: c });
  if (c > 0) return formatText('taskPanelConfidenceLow', { value: c });
  return t('taskPanelConfidenceNone');
}

const SOURCE_STATES = ['active', 'idle', 'degraded', 'unavailable', 'skipped'] as const;

export function healthSummary(health: BubbleHealth): string {
  if (health.sourceStates.length === 0) return '';
  const counts = Object.fromEntries(
    SOURCE_STATES.map((state) => [state, health.sourceStates.filter((s) => s.state === state).length]),
  );
  return formatText('taskPanelHealthSummary', counts);
}

export const healthCardShown = (isDegraded: boolean, health: BubbleHealth): boolean => isDegraded || health.expectedAdapters === 0;

const BADGES: readonly [string, string][] = [
  ['claude', 'CL'],
  ['codex', 'CX'],
  ['cursor', 'CU'],
  ['openclaw', 'OC'],
  ['autoclaw', 'AC'],
  ['opencode', 'OP'],
  ['git', 'GT'],
];

// A tool's name as the user knows it: the core names its process reading "<tool> (process)".
const PROCESS_SUFFIX = / \((?:process|进程)\)$/;
export const shownToolName = (name: string): string => name.replace(PROCESS_SUFFIX, '');

// A risk's source is a tool's id or a watched tree's name: the id shows as its tool's name.
export function riskSourceName(source: string, names: readonly { id: string; name: string }[]): string {
  const found = names.find((n) => n.id === source);
  return shownToolName(found ? found.name : source);
}

export function toolBadge(name: string): string {
  const lower = String(name ?? '').toLowerCase();
  return BADGES.find(([part]) => lower.includes(part))?.[1] ?? 'AI';
}

export function watchingLine(names: readonly string[], moreTools: number): string {
  const joined = names.join(t('taskPanelNamesJoiner'));
  if (moreTools <= 0) return joined;
  return `${joined} ${formatCount('taskPanelWatchingMore', moreTools)}`;
}

// The meta of the task-progress card: the count and its words.
export const activeCountText = (count: number): string => `${count} ${countText('taskPanelActiveCount', count)}`;

// Sessions at work: a tool's task stands for all its sessions (the record's activeSessions), and
// a task at work counts at least once.
export function sessionsAtWork(tasks: readonly { status: string; activeSessions: number }[]): number {
  let sum = 0;
  for (const task of tasks) {
    if (task.status === 'idle' || task.status === 'completed') continue;
    sum += Math.max(1, Number.isFinite(task.activeSessions) ? Math.floor(task.activeSessions) : 0);
  }
  return sum;
}

// The other sessions of a tool beside those its rows show (its own and one per other wait), or null.
export function otherSessionsText(task: { status: string; activeSessions: number; otherWaitingFolders?: readonly string[] }): string | null {
  if (task.status === 'idle' || task.status === 'completed') return null;
  const others = Math.floor(task.activeSessions) - 1 - (task.otherWaitingFolders?.length ?? 0);
  return Number.isFinite(others) && others > 0 ? formatCount('taskPanelMoreSessions', others) : null;
}

// The waiting sessions beside those the tasks stand for: the other waits of every task's tool.
export function otherWaitingSessions(tasks: readonly { otherWaitingFolders?: readonly string[] }[]): number {
  return tasks.reduce((sum, task) => sum + (task.otherWaitingFolders?.length ?? 0), 0);
}

// A row of the progress card: a task, or one more waiting session of a task's tool.
export interface TaskRow<T> {
  key: string;
  // For another waiting session: its tool's task as that session alone, waiting in its folder
  // (the core's words for a wait), one session, no other waits of its own.
  task: T;
  // The session's whole folder when the row stands for another waiting session of the task.
  waitingIn: string | null;
}

export function taskRows<T extends BubbleTask & { otherWaitingFolders?: readonly string[] }>(tasks: readonly T[]): TaskRow<T>[] {
  const rows: TaskRow<T>[] = [];
  for (const task of tasks) {
    rows.push({ key: taskKey(task), task, waitingIn: null });
    for (const folder of task.otherWaitingFolders ?? []) {
      const session = {
        ...task,
        status: 'waiting' as const,
        description: `等待用户确认 · ${lastFolderName(folder)}`,
        errorMessage: null,
        activeSessions: 1,
        workingFolder: folder,
        otherWaitingFolders: [],
      };
      rows.push({ key: `${taskKey(task)}-${folder}`, task: session, waitingIn: folder });
    }
  }
  return rows;
}

const BADGE_KEYS: Readonly<Record<string, TextKey>> = {
  blocked: 'taskPanelBadgeBlocked',
  waiting: 'taskPanelBadgeWaiting',
  risk: 'taskPanelBadgeRisk',
  done: 'taskPanelBadgeDone',
  working: 'taskPanelBadgeWorking',
};

export type BubbleState = 'blocked' | 'waiting' | 'risk' | 'working' | 'done' | 'idle';

export interface StateInput extends Counts {
  panel: BubblePanelState | null;
  focusTask: BubbleFocus | null;
  topRisks: readonly BubbleRisk[];
}

// The state the bubble shows, from the same readings as its headline and chips: the judgment
// alone says "working" whenever it has no code of its own, so it cannot stand for the state.
export function shownState(i: StateInput): BubbleState {
  if (i.panel?.state === 'waiting' || i.focusTask?.status === 'waiting' || i.waitingCount > 0) return 'waiting';
  if (i.panel?.state === 'blocked' || i.focusTask?.status === 'error' || i.errorCount > 0) return 'blocked';
  if (i.panel?.state === 'risk' || i.topRisks.some((r) => r.level === 'high')) return 'risk';
  if (i.activeCount > 0) return 'working';
  if (i.completedCount > 0 || i.panel?.state === 'done') return 'done';
  return 'idle';
}

// The hero badge in the page's language.
export function badgeText(state: BubbleState): string {
  return t(own(BADGE_KEYS, state) ? BADGE_KEYS[state] : 'taskPanelBadgeIdle');
}

// One formatter per language: toLocaleTimeString builds a new one at every call, about a hundred
// times the cost of formatting, and the bubble formats at every update.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

export function updateTimeText(lastUpdate: number): string {
  if (lastUpdate === 0) return t('taskPanelJustNow');
  const locale = t('timeLocale');
  let format = timeFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' });
    timeFormats.set(locale, format);
  }
  return format.format(new Date(lastUpdate));
}

export const taskKey = (task: BubbleTask): string => `${task.tool}-${task.status}-${task.description ?? ''}`;

export const riskClass = (level: string): string =>
  level === 'high' ? 'risk-high' : level === 'medium' ? 'risk-medium' : 'risk-low';

export interface ButtonView {
  id: string;
  label: string;
  classes: string[];
  stateLabel: string | null;
  disabled: boolean;
}

const ACTION_STATE_KEYS: Readonly<Record<string, TextKey>> = {
  pending: 'taskPanelActionPending',
  running: 'taskPanelActionRunning',
  succeeded: 'taskPanelActionSucceeded',
  failed: 'taskPanelActionFailed',
  held: 'taskPanelActionHeld',
  not_sent: 'taskPanelActionNotSent',
};

// The state word in the page's language; a state this build does not know shows as it came.
const stateLabel = (state: string): string => (own(ACTION_STATE_KEYS, state) ? t(ACTION_STATE_KEYS[state]) : state);

// The bubble's own actions read in the page's language, whatever language made the item.
const ACTION_LABEL_KEYS: Readonly<Record<string, TextKey>> = {
  open_details: 'interventionOpenDetailsLabel',
  dismiss: 'interventionDismissForNowLabel',
};

export function buttonView(action: BubbleAction): ButtonView {
  const shownState: string = action.execution?.state || 'idle';
  const kind = String(action.kind);
  return {
    id: action.id,
    label: own(ACTION_LABEL_KEYS, kind) ? t(ACTION_LABEL_KEYS[kind]) : action.label,
    classes: ['action-pill', 'action-button', action.style || 'secondary', `state-${shownState}`],
    stateLabel: shownState === 'idle' ? null : stateLabel(shownState),
    disabled: shownState === 'running' || shownState === 'pending',
  };
}

// What a button hands to the intake along with the ids: a hold carries what the item waits for.
export function actionOptions(intervention: BubbleIntervention, action: BubbleAction): { holdReason?: string | null } {
  return action.kind === 'hold' ? { holdReason: intervention.waitingFor ?? null } : {};
}

export const portraitPath = (skinId: string): string => `/skins/${skinId}/pet.png`;

// Where the user answers a tool that the bubble could not reach: the tool's name and, when the
// core named it, the session's folder (its waiting text ends in it, or the task carries it).
export interface AnswerPlace {
  tool: string | null;
  folder: string | null;
}

export function answerPlace(
  task: { name?: unknown; tool?: unknown; title?: unknown; description?: unknown } | null,
  sourceRef: string | null,
): AnswerPlace {
  const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
  const named = text(task?.name) ?? text(task?.tool) ?? text(sourceRef);
  const tool = named === null ? null : shownToolName(named);
  const said = text(task?.description);
  const title = text(task?.title);
  const folder = (said !== null ? WAITING_IN_FOLDER.exec(said)?.[1].trim() : undefined) ?? (title !== tool ? title : null);
  return { tool, folder: folder || null };
}

// The sentence that says where the user answers a tool that waits or stopped on an error: this
// build carries no answer to a tool, so the bubble says it where it is seen first.
const ANSWER_KEYS: Readonly<Record<string, TextKey>> = {
  approval: 'taskPanelAnswerWaiting',
  error: 'taskPanelAnswerError',
};

export function answerNote(item: Pick<BubbleIntervention, 'kind'> | null | undefined, place: AnswerPlace): string | null {
  const kind = String(item?.kind ?? '');
  if (!own(ANSWER_KEYS, kind)) return null;
  const where = place.folder !== null ? formatText('taskPanelAnswerWhere', { folder: place.folder }) : '';
  return formatText(ANSWER_KEYS[kind], { tool: place.tool ?? t('taskPanelAnswerSomeTool'), where });
}

// The actions this build can carry out: details and dismiss always, an answer only through a
// host that takes replies. The others (an approval or a hold kept only here, a retry through
// tool calls this build does not have) could only end "not sent" or "failed".
const ALWAYS_OFFERED: readonly string[] = ['open_details', 'dismiss'];

export function offeredActions<A extends BubbleAction>(actions: readonly A[], repliesReachTool: boolean): A[] {
  return actions.filter(
    (a) => ALWAYS_OFFERED.includes(String(a.kind)) || (repliesReachTool && a.executionMode === 'provider_reply'),
  );
}

// The details "Open details" and a click on a task row show, in the page's language: what the
// tool does, its session, since when and what it waits for. Rows without a value are left out.
export interface DetailRow {
  key: string;
  label: string;
  value: string;
}

export interface DetailTask {
  name?: unknown;
  tool?: unknown;
  title?: unknown;
  status?: unknown;
  description?: unknown;
  waitingFor?: unknown;
  errorMessage?: unknown;
}

export interface DetailItem {
  title?: unknown;
  summary?: unknown;
  detail?: unknown;
  waitingFor?: unknown;
  sourceRef?: string | null;
  createdAt?: unknown;
}

const textOf = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

const DETAIL_LABELS = {
  tool: 'taskPanelDetailTool',
  session: 'taskPanelDetailSession',
  status: 'taskPanelDetailStatus',
  since: 'taskPanelDetailSince',
  doing: 'taskPanelDetailDoing',
  waitsFor: 'taskPanelDetailWaitsFor',
  error: 'taskPanelDetailError',
} as const satisfies Record<string, TextKey>;
type DetailKey = keyof typeof DETAIL_LABELS;

export function detailRows(
  task: DetailTask | null,
  item: DetailItem | null,
  statusLabel: (status: string) => string,
  shown: (text: string) => string,
): DetailRow[] {
  const place = answerPlace(task, item?.sourceRef ?? null);
  const since = typeof item?.createdAt === 'number' && item.createdAt > 0 ? updateTimeText(item.createdAt) : null;
  const status = textOf(task?.status);
  const rows: [DetailKey, string | null][] = [
    ['tool', task ? place.tool : textOf(item?.title)],
    ['session', place.folder],
    ['status', status !== null ? statusLabel(status) : null],
    ['since', since],
    ['doing', textOf(task?.description) ?? (task ? null : textOf(item?.detail) ?? textOf(item?.summary))],
    ['waitsFor', textOf(task?.waitingFor) ?? textOf(item?.waitingFor)],
    ['error', textOf(task?.errorMessage)],
  ];
  return rows
    .filter((row): row is [DetailKey, string] => row[1] !== null)
    .map(([key, value]) => ({
      key,
      label: t(DETAIL_LABELS[key]),
      value: key === 'since' || key === 'status' ? value : shown(value),
    }));
}
