// The pet's workflow feed: condenses what the monitor, task, intervention and workflow stores
// know into the one workflow situation the pet derives its state from, and has the workflow
// store rebuild from the same values.
import { computed, watch, type WatchSource, type WatchStopHandle } from 'vue';
import type { MonitorHealth, RiskItem, SourceState, StoreFocusTask } from '../monitor/types';
import type { InterventionItem } from '../interventions/types';
import { isWaiting, type TaskRecord } from '../tasks';
import { compareText } from '../tasks/text';
import { classifyTimelineEvent, judgmentPanelState, latestClassifiedEvent, resumeHeadline } from '../workflow/classification';
import type { WorkflowJudgment } from '../workflow/judgment';
import { formatText, t, type TextKey } from '../../texts';
import type { PetWorkflowInput } from '../../stores/pet';
import { WORKFLOW_FEED_ID, WORKFLOW_FEED_TITLE } from '../../stores/workflow';
import { firstNonBlank } from './text';

// What the feed reads of each store.
export interface FeedMonitor {
  workflowState: string;
  workflowMessage: string;
  developerSummary: string;
  reminderNeeded: boolean;
  activeProviderCount: number;
  workflowConfidence: number;
  focusTask: StoreFocusTask | null;
  nextAction: string;
  riskItems: readonly RiskItem[];
  monitorHealth: MonitorHealth;
  workflowJudgment: unknown;
}

export interface FeedInterventions {
  primaryIntervention: InterventionItem | null;
  // The first active item that needs the user; the pet looks only at these.
  primaryDecision: InterventionItem | null;
  urgentInterventions: readonly InterventionItem[];
  pendingDecisionCount: number;
  items: readonly InterventionItem[];
  getActionLabel(item: InterventionItem | null | undefined, actionId: string | null | undefined): string | null;
}

export interface FeedTasks {
  interventionCandidates: readonly TaskRecord[];
  waitingTasks: readonly TaskRecord[];
  blockedTasks: readonly TaskRecord[];
  overdueTasks: readonly TaskRecord[];
  staleTasks: readonly TaskRecord[];
  sortedTasks: readonly TaskRecord[];
}

// What the workflow store's rebuild takes from the feed.
export interface FeedWorkflowInput {
  workflowId: string;
  workflowTitle: string;
  workflowState: string;
  workflowMessage: string;
  developerSummary: string;
  focusTask: StoreFocusTask | null;
  nextAction: string;
  riskItems: RiskItem[];
  workflowConfidence: number;
  monitorHealth: MonitorHealth;
  tasks: TaskRecord[];
  interventions: InterventionItem[];
  pendingDecisionCount: number;
}

export interface FeedWorkflow {
  events: readonly unknown[];
  resume: unknown;
  rebuildFromStores(input: FeedWorkflowInput): unknown;
}

export interface FeedPet {
  syncWorkflow(input: PetWorkflowInput): void;
}

// The readers of the judgment, resume record and timeline whose texts the feed falls back on.
// Methods, so readers that take narrower records fit.
export interface FeedReaders {
  judgmentPanelState(judgment: unknown): { headline: string | null; detail: string | null } | null;
  resumeHeadline(resume: unknown): { headline: string | null } | null;
  latestClassifiedEvent(events: unknown): unknown;
  classifyTimelineEvent(event: unknown): { message: string | null } | null;
}

export const WORKFLOW_READERS: FeedReaders = { judgmentPanelState, resumeHeadline, latestClassifiedEvent, classifyTimelineEvent };

export interface FeedStores {
  monitor: FeedMonitor;
  tasks: FeedTasks;
  intervention: FeedInterventions;
  pet: FeedPet;
  workflow?: FeedWorkflow | null;
}

// The page task record the feed makes of the primary intervention; the fields the pet reads.
export interface FeedInterventionTask {
  taskId: string;
  tool: string;
  name: string;
  status: 'error' | 'waiting' | 'running';
  description: string;
  progress: null;
  filesAffected: number;
  errorMessage: string | null;
  activeSessions: number;
  waitingFor: string | null;
  interventionHint: string;
  interventionReason: string;
  recommendedAction: string | null;
  riskLevel: string;
  suggestedActions: string[];
  source: { type: string; id: string | null; label: string; provider: string };
}

type FeedTask = FeedInterventionTask | TaskRecord;

// A text counts only when it is not blank.
const textOf = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);

const fallbackLevel = (item: InterventionItem): string =>
  textOf(item.riskLevel) ?? (item.priority === 'urgent' ? 'high' : 'medium');

export function interventionTaskOf(item: InterventionItem, labelOf: FeedInterventions['getActionLabel']): FeedInterventionTask {
  const actions = Array.isArray(item.actions) ? item.actions : [];
  const waitingFor = textOf(item.waitingFor);
  const detail = textOf(item.detail);
  return {
    taskId: textOf(item.taskId) ?? item.id,
    tool: item.sourceType,
    name: item.title,
    status: item.kind === 'error' ? 'error' : waitingFor !== null || item.kind === 'approval' ? 'waiting' : 'running',
    description: item.summary,
    progress: null,
    filesAffected: 0,
    // The detail of a healthy task is its hint, not a failure.
    errorMessage: item.kind === 'error' ? detail : null,
    activeSessions: 0,
    waitingFor,
    interventionHint: item.summary,
    interventionReason: detail ?? item.summary,
    recommendedAction: textOf(labelOf(item, item.recommendedActionId)) ?? textOf(actions[0]?.label) ?? null,
    riskLevel: fallbackLevel(item),
    suggestedActions: actions.map((a) => a.label),
    source: {
      type: textOf(item.sourceType) ?? 'manual',
      id: textOf(item.sourceRef),
      label: item.title,
      provider: item.sourceType,
    },
  };
}

export function topInterventionTasksOf(task: FeedTask | null, candidates: readonly TaskRecord[]): FeedTask[] {
  if (!task) return [];
  return [task, ...candidates.filter((c) => c.taskId !== task.taskId).slice(0, 2)];
}

// A task that waits for the user, failed or carries high risk.
export const taskNeedsUser = (task: TaskRecord): boolean =>
  task.status === 'error' || isWaiting(task) || task.riskLevel === 'high';

const sourceOf = (task: TaskRecord): string => textOf(task.source?.type) ?? task.tool;

export function feedRiskItems(
  monitorRisks: readonly RiskItem[],
  urgent: readonly InterventionItem[],
  overdue: readonly TaskRecord[],
  stale: readonly TaskRecord[],
): RiskItem[] {
  const items: RiskItem[] = [...monitorRisks];
  for (const item of urgent) {
    items.push({ level: fallbackLevel(item), title: item.title, detail: item.summary, source: item.sourceType });
  }
  const late = overdue[0];
  if (late) {
    items.push({
      level: 'high',
      title: `${late.name} overdue`,
      detail: textOf(late.interventionReason) ?? textOf(late.description) ?? 'deadline exceeded',
      source: sourceOf(late),
    });
  }
  const idle = stale[0];
  if (idle) {
    items.push({
      level: textOf(idle.riskLevel) ?? 'medium',
      title: `${idle.name} stale`,
      detail: textOf(idle.interventionReason) ?? textOf(idle.description) ?? 'progress has gone stale',
      source: sourceOf(idle),
    });
  }
  return items;
}

export interface HealthTexts {
  monitorIssueSummary: string;
  healthSummary: string;
}

const ISSUE_ORDER: Readonly<Record<string, number>> = { unavailable: 0, degraded: 1, skipped: 2 };
const ISSUE_TEXT: Readonly<Record<string, TextKey>> = {
  unavailable: 'devStripHealthUnavailable',
  degraded: 'devStripHealthDegraded',
  skipped: 'devStripHealthSkipped',
};

const nameOf = (s: SourceState) => (typeof s.sourceName === 'string' ? s.sourceName : '');

// The issue line and summary line of the monitor's health, in the page's current language.
export function healthTextsOf(health: MonitorHealth | null | undefined): HealthTexts {
  const level = health?.level;
  const states = Array.isArray(health?.sourceStates) ? health.sourceStates : [];
  const message = typeof health?.message === 'string' ? health.message : '';

  if (level === 'muted') {
    const disabled = Array.isArray(health?.disabledSources) ? health.disabledSources : [];
    return {
      monitorIssueSummary: disabled.length > 0 ? `${t('devStripDisabledPrefix')} ${disabled.join(' / ')}` : t('devStripMutedState'),
      healthSummary: t('devStripMutedState'),
    };
  }

  const issues = states
    .filter((s) => Object.prototype.hasOwnProperty.call(ISSUE_ORDER, s.state))
    .sort((a, b) => ISSUE_ORDER[a.state] - ISSUE_ORDER[b.state] || compareText(nameOf(a), nameOf(b)));
  let issueLine = '';
  if (issues.length > 0) {
    const first = issues[0];
    issueLine = `${t('devStripIssuePrefix')}：${nameOf(first)} ${t(ISSUE_TEXT[first.state])}`;
    if (issues.length > 1) issueLine += ` · ${formatText('devStripMoreIssues', { count: issues.length - 1 })}`;
  }

  let summaryLine = '';
  if (states.length > 0) {
    const count = (state: string) => states.filter((s) => s.state === state).length;
    summaryLine = formatText('devStripHealthSummary', {
      active: count('active'),
      idle: count('idle'),
      degraded: count('degraded'),
      unavailable: count('unavailable'),
      skipped: count('skipped'),
    });
  }

  return {
    monitorIssueSummary: firstNonBlank(issueLine, summaryLine, message),
    healthSummary: firstNonBlank(summaryLine, message),
  };
}

// The core raises its flag also for a finished round ("review"), which asks nothing of the user
// and would hide the pet's celebration behind the waiting look.
const coreAsksForUser = (monitor: FeedMonitor, state: string): boolean =>
  monitor.reminderNeeded === true && (state === 'waiting_input' || state === 'blocked');

// The core says "waiting_input" or "blocked" also for a dirty git tree alone. No tool waits then:
// the git risk is in the risk items, and the pet shows it as a risk, not as a wait for the user.
function petWorkflowState(monitor: FeedMonitor, tasks: FeedTasks): string {
  const state = monitor.workflowState;
  if (state !== 'waiting_input' && state !== 'blocked') return state;
  const toolAsks = tasks.waitingTasks.length > 0 || tasks.sortedTasks.some((t) => t.status === 'error');
  return toolAsks ? state : 'working';
}

export interface FeedRun {
  pet: PetWorkflowInput;
  workflow: FeedWorkflowInput;
}

function workflowTexts(stores: FeedStores, readers: Partial<FeedReaders>) {
  const { workflow } = stores;
  const panel = readers.judgmentPanelState?.(stores.monitor.workflowJudgment) ?? null;
  const resume = workflow ? (readers.resumeHeadline?.(workflow.resume) ?? null) : null;
  const latest = workflow ? (readers.latestClassifiedEvent?.(workflow.events) ?? null) : null;
  const event = readers.classifyTimelineEvent?.(latest) ?? null;
  return {
    judgmentHeadline: panel?.headline ?? null,
    judgmentDetail: panel?.detail ?? null,
    resumeHeadline: resume?.headline ?? null,
    eventMessage: event?.message ?? null,
  };
}

// One run of the feed, as values: what the pet store and the workflow store are handed.
export function buildFeedRun(stores: FeedStores, readers: Partial<FeedReaders> = WORKFLOW_READERS, health: HealthTexts = healthTextsOf(stores.monitor.monitorHealth)): FeedRun {
  const { monitor, tasks, intervention } = stores;
  // Only what needs the user reaches the pet: a suggestion about a busy task leaves its look alone.
  const primary = intervention.primaryDecision;
  const task: FeedTask | null = primary
    ? interventionTaskOf(primary, (item, id) => intervention.getActionLabel(item, id))
    : (tasks.interventionCandidates.find(taskNeedsUser) ?? null);
  const top = topInterventionTasksOf(task, tasks.interventionCandidates);

  const focus = monitor.focusTask;
  const firstSuggested = Array.isArray(focus?.suggestedActions) ? focus.suggestedActions[0] : undefined;
  const texts = workflowTexts(stores, readers);

  const fallbackHeadline = firstNonBlank(
    texts.judgmentHeadline,
    texts.resumeHeadline,
    texts.eventMessage,
    monitor.workflowMessage,
    focus?.detail,
    monitor.developerSummary,
  );
  const fallbackNextStep = firstNonBlank(monitor.nextAction, texts.judgmentDetail, focus?.recommendedAction, firstSuggested);
  const workflowMessage = firstNonBlank(
    monitor.workflowMessage,
    texts.judgmentHeadline,
    texts.resumeHeadline,
    texts.eventMessage,
    task?.interventionHint,
    fallbackHeadline,
    focus?.detail,
    monitor.developerSummary,
  );
  const nextAction = firstNonBlank(
    monitor.nextAction,
    texts.judgmentDetail,
    task?.recommendedAction,
    fallbackNextStep,
    focus?.recommendedAction,
    firstSuggested,
  );
  const riskItems = feedRiskItems(monitor.riskItems, intervention.urgentInterventions, tasks.overdueTasks, tasks.staleTasks);
  const pendingDecisionCount = intervention.pendingDecisionCount;

  const petState = petWorkflowState(monitor, tasks);

  return {
    pet: {
      workflowState: petState,
      workflowMessage,
      developerSummary: monitor.developerSummary,
      reminderNeeded: coreAsksForUser(monitor, petState) || pendingDecisionCount > 0,
      activeProviderCount: monitor.activeProviderCount,
      workflowConfidence: monitor.workflowConfidence,
      focusTask: focus,
      nextAction,
      riskItems,
      // The pet reads only the task fields the made record carries.
      interventionTask: task as TaskRecord | null,
      topInterventionTasks: top as TaskRecord[],
      monitorMuted: monitor.monitorHealth?.level === 'muted',
      monitorIssueSummary: health.monitorIssueSummary,
      healthSummary: health.healthSummary,
      pendingDecisionCount,
      workflowJudgment: (monitor.workflowJudgment ?? null) as WorkflowJudgment | null,
    },
    workflow: {
      workflowId: WORKFLOW_FEED_ID,
      workflowTitle: WORKFLOW_FEED_TITLE,
      workflowState: monitor.workflowState,
      workflowMessage,
      developerSummary: monitor.developerSummary,
      focusTask: focus,
      nextAction,
      riskItems,
      workflowConfidence: monitor.workflowConfidence,
      monitorHealth: monitor.monitorHealth,
      tasks: [...tasks.sortedTasks],
      interventions: [...intervention.items],
      pendingDecisionCount,
    },
  };
}

export function syncWorkflowFromStores(stores: FeedStores, readers: Partial<FeedReaders> = WORKFLOW_READERS, health?: HealthTexts): void {
  const run = buildFeedRun(stores, readers, health);
  stores.pet.syncWorkflow(run.pet);
  stores.workflow?.rebuildFromStores(run.workflow);
}

// Runs the feed at once and again whenever a watched value changes, except while `suspended`
// gives true. The changes of one turn give one run.
export function watchWorkflowFeed(
  stores: FeedStores,
  suspended: () => boolean,
  readers: Partial<FeedReaders> = WORKFLOW_READERS,
): { run: () => void; stop: WatchStopHandle } {
  const { monitor, tasks, intervention } = stores;
  const health = computed(() => healthTextsOf(monitor.monitorHealth));
  const run = () => syncWorkflowFromStores(stores, readers, health.value);
  const triggers: WatchSource[] = [
    () => monitor.workflowState,
    () => monitor.workflowMessage,
    () => monitor.developerSummary,
    () => monitor.reminderNeeded,
    () => monitor.activeProviderCount,
    () => monitor.workflowConfidence,
    () => monitor.focusTask,
    () => monitor.nextAction,
    () => monitor.riskItems,
    () => monitor.monitorHealth,
    () => intervention.primaryIntervention,
    () => intervention.primaryDecision,
    () => intervention.urgentInterventions,
    () => intervention.pendingDecisionCount,
    () => tasks.interventionCandidates,
    () => tasks.waitingTasks,
    () => tasks.blockedTasks,
    () => tasks.overdueTasks,
    () => tasks.staleTasks,
    () => health.value.monitorIssueSummary,
    () => health.value.healthSummary,
  ];
  run();
  const stop = watch(triggers, () => {
    if (!suspended()) run();
  });
  return { run, stop };
}
