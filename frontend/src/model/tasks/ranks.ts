// Rank tables: lower ranks come first wherever tasks are sorted.
import type { AttentionState, InterventionTone, TaskPriority, TaskStatus } from './types';

export const STATUS_RANK: Readonly<Record<TaskStatus, number>> = {
  error: 0,
  waiting: 1,
  running: 2,
  thinking: 3,
  generating: 4,
  idle: 5,
  completed: 6,
};

export const PRIORITY_RANK: Readonly<Record<TaskPriority, number>> = { urgent: 0, high: 1, medium: 2, low: 3 };

export const ATTENTION_RANK: Readonly<Record<AttentionState, number>> = { overdue: 0, due_soon: 1, stale: 2, normal: 3 };

export const TONE_RANK: Readonly<Record<InterventionTone, number>> = {
  blocked: 0,
  retry: 1,
  warning: 2,
  review: 3,
  approval: 4,
  info: 5,
};

const rankIn = <K extends string>(table: Readonly<Record<K, number>>, value: unknown, otherwise: K): number =>
  typeof value === 'string' && Object.prototype.hasOwnProperty.call(table, value) ? table[value as K] : table[otherwise];

// The core sends only the seven statuses; anything else is treated like an idle task.
export const statusRank = (status: unknown): number => rankIn(STATUS_RANK, status, 'idle');
export const priorityRank = (priority: unknown): number => rankIn(PRIORITY_RANK, priority, 'medium');
export const attentionRank = (attention: unknown): number => rankIn(ATTENTION_RANK, attention, 'normal');
export const toneRank = (tone: unknown): number => rankIn(TONE_RANK, tone, 'info');
