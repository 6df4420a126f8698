// Which task matters most: a score per task, urgency groups, and the order of the tasks and of
// the intervention candidates.
import { hierarchyRank, isBlocked, isInterventionRelevant, isOverdue, isWaiting, type TaskFacts } from './predicates';
import { attentionRank, priorityRank, statusRank, toneRank } from './ranks';
import { compareText, finiteNumber } from './text';
import { t, type TextKey } from '../../texts';

const count = (v: unknown): number => finiteNumber(v) ?? 0;

export function arbitrationScore(task: TaskFacts): number {
  const status = task.status;
  const attention = task.attentionState;
  let score = 30 * (3 - priorityRank(task.priority));
  score += 8 * (6 - statusRank(status));
  score += 18 * (3 - attentionRank(attention));
  score += 6 * Math.min(count(task.activeSessions), 3);
  score += Math.min(count(task.filesAffected), 10);
  if (task.focusMatched === true) score += 40;
  if (status === 'running') score += 22;
  if (status === 'thinking' || status === 'generating') score += 12;
  if (status === 'error') score += 50;
  if (isBlocked(task)) score += 20;
  if (isWaiting(task)) score += 14;
  if (task.riskLevel === 'high') score += 24;
  else if (task.riskLevel === 'medium') score += 10;
  if (attention === 'due_soon') score += 15;
  if (attention === 'overdue') score += 35;
  if (attention === 'stale') score += 12;
  score += 6 * (2 - hierarchyRank(task));
  return score;
}

export function taskGroupRank(task: TaskFacts): number {
  const status = task.status;
  if (status === 'error') return 0;
  if (isOverdue(task)) return 1;
  if (isInterventionRelevant(task)) return 2;
  if (task.attentionState === 'due_soon') return 3;
  if (status === 'running') return 4;
  if (status === 'thinking' || status === 'generating') return 5;
  if (status === 'idle') return 7;
  return 8;
}

// The timing's last meaningful event, else the record's own, else 0.
export const lastMeaningfulEvent = (task: TaskFacts): number =>
  finiteNumber(task.timing?.lastMeaningfulEventAt) ?? finiteNumber(task.lastMeaningfulEventAt) ?? 0;

// The arbitration order: negative when a comes first.
export function compareTasks(a: TaskFacts, b: TaskFacts): number {
  return (
    taskGroupRank(a) - taskGroupRank(b) ||
    count(b.arbitrationScore) - count(a.arbitrationScore) ||
    attentionRank(a.attentionState) - attentionRank(b.attentionState) ||
    hierarchyRank(a) - hierarchyRank(b) ||
    priorityRank(a.priority) - priorityRank(b.priority) ||
    statusRank(a.status) - statusRank(b.status) ||
    count(b.activeSessions) - count(a.activeSessions) ||
    lastMeaningfulEvent(b) - lastMeaningfulEvent(a) ||
    compareText(String(a.name ?? ''), String(b.name ?? ''))
  );
}

// The first of an ordered list that waits for the user, else the first: across tools a wait comes
// before another's error, since the user can answer it now.
export const waitFirst = <T>(ordered: readonly T[], waits: (item: T) => boolean): T | null =>
  ordered.find(waits) ?? ordered[0] ?? null;

export const sortTasks = <T extends TaskFacts>(tasks: readonly T[]): T[] => [...tasks].sort(compareTasks);

export const interventionCandidateKey = (task: TaskFacts): number =>
  1000 * toneRank(task.interventionTone) +
  100 * attentionRank(task.attentionState) +
  10 * priorityRank(task.priority) +
  statusRank(task.status);

// The intervention-relevant tasks of an ordered list, most pressing first; on equal keys the task
// with the later event comes first, and otherwise the list's own order stays.
export const interventionCandidateOrder = <T extends TaskFacts>(ordered: readonly T[]): T[] =>
  ordered
    .filter(isInterventionRelevant)
    .sort((a, b) => interventionCandidateKey(a) - interventionCandidateKey(b) || lastMeaningfulEvent(b) - lastMeaningfulEvent(a));

// Labels are dictionary keys, read in the page's language when drawn.
const STATUS_LOOK: Readonly<Record<string, { color: string; label: TextKey }>> = {
  thinking: { color: '#6366f1', label: 'taskStatusThinking' },
  generating: { color: '#8b5cf6', label: 'taskStatusGenerating' },
  running: { color: '#06b6d4', label: 'taskStatusRunning' },
  waiting: { color: '#f59e0b', label: 'taskStatusWaiting' },
  error: { color: '#ef4444', label: 'taskStatusError' },
  completed: { color: '#22c55e', label: 'taskStatusCompleted' },
};
const IDLE_LOOK = { color: '#6b7280', label: 'taskStatusIdle' as TextKey };

const lookOf = (status: unknown) =>
  (typeof status === 'string' && Object.prototype.hasOwnProperty.call(STATUS_LOOK, status) ? STATUS_LOOK[status] : undefined) ?? IDLE_LOOK;

export const getStatusColor = (status: unknown): string => lookOf(status).color;
export const getStatusLabel = (status: unknown): string => t(lookOf(status).label);
