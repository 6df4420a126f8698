// The monitor store's picture of one update: its risks merged with the tasks' own, a focus the
// pages can identify, and the workflow judgment's summary, next action and confidence.
import { buildWorkflowJudgment, type JudgmentTransition, type WorkflowJudgment, type WorkflowJudgmentInput } from '../workflow/judgment';
import { waitFirst } from '../tasks/arbitration';
import { isMovement } from '../workflow/freshness';
import { emptyMonitorHealth } from './health';
import { asList, asRecord, distinctTexts, isFiniteNumber, isRecord, trimmedText } from './read';
import type { Movement, MonitorHealth, NormalizedMonitorUpdate, ProviderSnapshot, Rec, RiskItem, StoreFocusTask } from './types';

export type Judge = (input: WorkflowJudgmentInput) => WorkflowJudgment;

export interface MonitorState {
  providers: ProviderSnapshot[];
  score: number;
  movement: Movement;
  activeProviderCount: number;
  lastUpdate: number;
  workflowState: string;
  workflowMessage: string;
  developerSummary: string;
  reminderNeeded: boolean;
  focusTask: StoreFocusTask | null;
  nextAction: string;
  riskItems: RiskItem[];
  workflowConfidence: number;
  workflowJudgment: WorkflowJudgment | null;
  monitorHealth: MonitorHealth;
}

export function defaultMonitorState(): MonitorState {
  return {
    providers: [],
    score: 0,
    movement: 'idle',
    activeProviderCount: 0,
    lastUpdate: 0,
    workflowState: 'idle',
    workflowMessage: '',
    developerSummary: '',
    reminderNeeded: false,
    focusTask: null,
    nextAction: '',
    riskItems: [],
    workflowConfidence: 0,
    workflowJudgment: null,
    monitorHealth: emptyMonitorHealth(),
  };
}

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined ? null : value);
const trimFold = (value: unknown) => (typeof value === 'string' ? value.trim().toLowerCase() : '');

const sourceOf = (task: Rec): string | null => trimmedText(asRecord(task.source).type) ?? trimmedText(task.tool);

export function mergeRiskItems(tasks: readonly unknown[], risks: readonly RiskItem[]): RiskItem[] {
  const merged: RiskItem[] = [...risks];
  for (const entry of tasks) {
    const task = asRecord(entry);
    const overdue = task.overdue === true;
    const stale = task.stale === true;
    if (!overdue && !stale && task.riskLevel !== 'high') continue;
    const name = typeof task.name === 'string' ? task.name : '';
    merged.push({
      level: overdue ? 'high' : (trimmedText(task.riskLevel) ?? 'medium'),
      title: `${name}${overdue ? ' overdue' : stale ? ' stale' : ' at risk'}`,
      detail:
        trimmedText(task.interventionReason) ??
        trimmedText(task.monitorMessage) ??
        trimmedText(task.description) ??
        (overdue ? 'deadline exceeded' : stale ? 'no meaningful progress recently' : 'high-risk task'),
      source: sourceOf(task) ?? '',
    });
  }
  const seen = new Set<string>();
  return merged.filter((risk) => {
    const key = JSON.stringify([risk.level, trimFold(risk.title), trimFold(risk.source)]);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function normalizeStoreFocus(received: unknown): StoreFocusTask | null {
  if (!isRecord(received)) return null;
  const f = received;
  return {
    ...f,
    title: trimmedText(f.title) ?? '',
    detail: trimmedText(f.detail) ?? '',
    source: trimmedText(f.source) ?? '',
    status: trimmedText(f.status) ?? '',
    taskId: orNull(f.taskId as string | null | undefined),
    taskRunId: orNull(f.taskRunId as string | null | undefined),
    sourceToolRunId: orNull(f.sourceToolRunId as string | null | undefined),
    waitingFor: (f.waitingFor ?? f.waitingOn ?? f.blocker ?? null) as string | null,
    recommendedAction: trimmedText(f.recommendedAction) ?? trimmedText(f.nextActionHint),
    suggestedActions: distinctTexts(asList(f.suggestedActions)),
  };
}

const isBusy = (task: Rec) => task.status !== 'completed' && task.status !== 'idle';
const scoreOf = (task: Rec) => (isFiniteNumber(task.arbitrationScore) ? task.arbitrationScore : 0);

// A focus that names a task the pages can find, else the busiest task, else the core's focus.
export function chooseExplicitFocus(tasks: readonly unknown[], focus: StoreFocusTask | null): StoreFocusTask | null {
  if (focus && (focus.taskId != null || focus.taskRunId != null || focus.sourceToolRunId != null)) return focus;
  // Array.prototype.sort is stable, so equal scores keep the update's order.
  const busy = tasks
    .map(asRecord)
    .filter(isBusy)
    .sort((a, b) => scoreOf(b) - scoreOf(a));
  const first = waitFirst(busy, (task) => task.status === 'waiting');
  if (!first) return focus;
  const status = typeof first.status === 'string' ? first.status : '';
  return {
    title: typeof first.name === 'string' ? first.name : '',
    detail:
      trimmedText(first.description) ?? trimmedText(first.interventionReason) ?? trimmedText(first.monitorMessage) ?? status,
    source: sourceOf(first) ?? '',
    status,
    taskId: orNull(first.taskId as string | null | undefined),
    taskRunId: orNull(first.taskRunId as string | null | undefined),
    sourceToolRunId: (first.sourceToolRunId ?? first.sourceRef ?? first.taskId ?? null) as string | null,
    waitingFor: orNull(first.waitingFor as string | null | undefined),
    recommendedAction: orNull(first.recommendedAction as string | null | undefined),
    suggestedActions: Array.isArray(first.suggestedActions) ? (first.suggestedActions as string[]) : [],
  };
}

const firstOf = (list: unknown): string | null => trimmedText(asList(list)[0]);

export function judgmentDetail(judgment: WorkflowJudgment): string {
  return (
    trimmedText(asRecord(judgment.primaryStatus).detail) ??
    firstOf(judgment.blockers) ??
    firstOf(judgment.transitionHighlights) ??
    firstOf(judgment.reasons) ??
    judgment.summary
  );
}

// Fields of an update's own judgment that give way to the computed ones when null or missing.
const KEEP_COMPUTED_WHEN_NULL = new Set([
  'blockers',
  'reasons',
  'transitionHighlights',
  'transitionReasonCodes',
  'actionCandidate',
  'executionPlan',
  'dispatchAuthorization',
  'dispatchDecision',
  'primaryStatus',
  'dispatchState',
  'executionLane',
  'eligibleActionId',
  'eligibleActionLabel',
  'suppressionReason',
  'escalationReason',
]);

export function overlayJudgment(computed: WorkflowJudgment, own: unknown): WorkflowJudgment {
  if (!isRecord(own)) return computed;
  const out: Rec = { ...(computed as unknown as Rec) };
  for (const [key, value] of Object.entries(own)) {
    if (value == null && KEEP_COMPUTED_WHEN_NULL.has(key)) continue;
    out[key] = value;
  }
  return out as unknown as WorkflowJudgment;
}

function transitionsOf(timeline: unknown): JudgmentTransition[] | undefined {
  const transitions = asRecord(asRecord(asRecord(timeline).workflow).executionQueue).transitions;
  return Array.isArray(transitions) ? transitions.filter(isRecord) : undefined;
}

function focusFromJudgment(judgment: WorkflowJudgment, workflowState: string): StoreFocusTask | null {
  if (judgment.focusTaskId == null && judgment.focusTaskRunId == null && judgment.focusSourceToolRunId == null) return null;
  const next = judgment.nextAction ?? null;
  return {
    title: judgment.summary,
    detail: judgmentDetail(judgment),
    source: 'monitor',
    status: workflowState,
    taskId: judgment.focusTaskId ?? null,
    taskRunId: judgment.focusTaskRunId ?? null,
    sourceToolRunId: judgment.focusSourceToolRunId ?? null,
    waitingFor: firstOf(judgment.blockers),
    recommendedAction: next,
    suggestedActions: next ? [next] : [],
  };
}

// The whole state after one normalised update; nothing of the previous state is kept.
export function applyMonitorUpdate(update: NormalizedMonitorUpdate, judge: Judge = buildWorkflowJudgment): MonitorState {
  const tasks = asList(update.activeTasks).map(asRecord);
  const workflowState = trimmedText(update.workflowState) ?? 'idle';
  const focus = chooseExplicitFocus(tasks, normalizeStoreFocus(update.focusTask));
  const risks = mergeRiskItems(tasks, asList(update.riskItems) as RiskItem[]);
  const own = isRecord(update.workflowJudgment) ? update.workflowJudgment : null;
  const summary = trimmedText(own?.summary) ?? trimmedText(update.developerSummary);
  const confidence = isFiniteNumber(own?.confidence) ? own.confidence : update.workflowConfidence;

  const judgment = overlayJudgment(
    judge({
      tasks,
      explicitFocus: focus,
      risks,
      transitions: transitionsOf(update.workflowTimeline),
      explicitNextAction: trimmedText(update.nextAction),
      explicitDeveloperSummary: summary,
      explicitConfidence: isFiniteNumber(confidence) ? confidence : null,
    }),
    own,
  );
  const focusTask = focus ?? focusFromJudgment(judgment, workflowState);

  return {
    providers: asList(update.providers) as ProviderSnapshot[],
    score: isFiniteNumber(update.score) ? update.score : 0,
    movement: isMovement(update.movement) ? update.movement : 'idle',
    activeProviderCount: isFiniteNumber(update.activeProviderCount) ? update.activeProviderCount : 0,
    lastUpdate: isFiniteNumber(update.timestamp) ? update.timestamp : 0,
    workflowState,
    workflowMessage: typeof update.workflowMessage === 'string' ? update.workflowMessage : '',
    developerSummary: judgment.summary,
    reminderNeeded: update.reminderNeeded === true,
    focusTask,
    nextAction:
      trimmedText(judgment.nextAction) ?? trimmedText(focusTask?.recommendedAction) ?? focusTask?.suggestedActions[0] ?? '',
    riskItems: risks,
    workflowConfidence: judgment.confidence,
    workflowJudgment: judgment,
    monitorHealth: isRecord(update.monitorHealth) ? update.monitorHealth : emptyMonitorHealth(),
  };
}
