// Questions the stores, the intervention derivation and the workflow ask of a task record.
import { trimmedText } from './text';
import type { InterventionTone, TaskWaiting } from './types';

// What these questions read of a task; the records of other models that carry the same fields
// can be asked too.
export interface TaskFacts {
  status?: string | null;
  priority?: string | null;
  attentionState?: string | null;
  interventionTone?: string | null;
  interventionHint?: string | null;
  riskLevel?: string | null;
  blockedBy?: readonly unknown[] | null;
  blockers?: readonly unknown[] | null;
  waitingFor?: string | null;
  waiting?: Partial<TaskWaiting> | null;
  overdue?: boolean;
  stale?: boolean;
  depth?: number;
  childTaskIds?: readonly unknown[];
  hierarchy?: { depth?: number; childTaskIds?: readonly unknown[] } | null;
  activeSessions?: number;
  filesAffected?: number;
  focusMatched?: boolean;
  arbitrationScore?: number;
  timing?: { lastMeaningfulEventAt?: number | null } | null;
  lastMeaningfulEventAt?: number | null;
  name?: string;
}

const nonEmptyList = (v: unknown): boolean => Array.isArray(v) && v.length > 0;

export const isBlocked = (task: TaskFacts): boolean => nonEmptyList(task.blockedBy) || nonEmptyList(task.blockers);

export function isWaiting(task: TaskFacts): boolean {
  if (task.status === 'waiting' || trimmedText(task.waitingFor) !== null) return true;
  const waiting = task.waiting;
  return !!waiting && (trimmedText(waiting.reason) !== null || trimmedText(waiting.on) !== null);
}

export const isOverdue = (task: TaskFacts): boolean => task.attentionState === 'overdue' || task.overdue === true;

export const isStale = (task: TaskFacts): boolean => task.attentionState === 'stale' || task.stale === true;

export const isInterventionRelevant = (task: TaskFacts): boolean =>
  task.status === 'error' ||
  isWaiting(task) ||
  trimmedText(task.interventionHint) !== null ||
  isOverdue(task) ||
  isStale(task) ||
  task.riskLevel === 'high';

// Subtasks first, then tasks that have subtasks, then the rest.
export function hierarchyRank(task: TaskFacts): number {
  const depth = typeof task.depth === 'number' ? task.depth : (task.hierarchy?.depth ?? 0);
  if (depth > 0) return 0;
  const children = nonEmptyList(task.childTaskIds) || nonEmptyList(task.hierarchy?.childTaskIds);
  return children ? 1 : 2;
}

// A tone the record already carries is kept, so a task keeps the tone it was first given.
export function interventionToneFor(task: TaskFacts): InterventionTone | string {
  const own = trimmedText(task.interventionTone);
  if (own !== null) return own;
  if (task.status === 'error') return 'retry';
  if (isOverdue(task)) return 'warning';
  if (isBlocked(task) || isWaiting(task)) return 'blocked';
  if (task.riskLevel === 'high' || isStale(task)) return 'warning';
  if (task.status === 'completed') return 'info';
  return 'approval';
}
