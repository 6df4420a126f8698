// The page's task record: the core's task item after the monitor enrichment and the task
// normalisation, with every detail the other models read given a value or a default.
import type { ActionWriteback } from './writeback';

export const TASK_STATUSES = ['idle', 'thinking', 'generating', 'running', 'waiting', 'error', 'completed'] as const;
export type TaskStatus = (typeof TASK_STATUSES)[number];

export const TASK_PRIORITIES = ['urgent', 'high', 'medium', 'low'] as const;
export type TaskPriority = (typeof TASK_PRIORITIES)[number];

export const ATTENTION_STATES = ['overdue', 'due_soon', 'stale', 'normal'] as const;
export type AttentionState = (typeof ATTENTION_STATES)[number];

export const INTERVENTION_TONES = ['blocked', 'retry', 'warning', 'review', 'approval', 'info'] as const;
export type InterventionTone = (typeof INTERVENTION_TONES)[number];

export const SOURCE_TYPES = ['openclaw', 'autoclaw', 'github', 'git', 'local', 'manual', 'monitor', 'system', 'unknown'] as const;
export type TaskSourceType = (typeof SOURCE_TYPES)[number];

export type RiskLevel = 'high' | 'medium' | 'low';

export interface TaskIdentity {
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
}

export interface TaskBlocker {
  id: string | null;
  label: string;
  type: string;
  status: string;
}

export interface TaskWaiting {
  reason: string | null;
  on: string | null;
  until: string | null;
  since: number | null;
}

export interface TaskHierarchy {
  parentTaskId: string | null;
  childTaskIds: string[];
  rootTaskId: string | null;
  depth: number;
  path: string[];
  isSubtask: boolean;
  hasChildren: boolean;
}

export interface TaskTiming {
  deadlineAt: number | null;
  createdAt: number | null;
  updatedAt: number | null;
  startedAt: number | null;
  completedAt: number | null;
  waitingSince: number | null;
  lastMeaningfulEventAt: number | null;
  staleAfterMs: number;
}

export interface TaskOwnership {
  ownerId: string | null;
  ownerName: string | null;
  team: string | null;
  role: string | null;
}

export interface TaskSource {
  type: TaskSourceType;
  id: string | null;
  label: string | null;
  url: string | null;
  provider: string | null;
}

export interface TaskRecord {
  tool: string;
  name: string;
  taskId?: string;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  sourceType: TaskSourceType;
  sourceRef?: string;
  sourceKey: string;
  source: TaskSource;
  status: TaskStatus;
  description: string | null;
  errorMessage: string | null;
  filesAffected: number;
  activeSessions: number;
  priority: TaskPriority;
  // Set by the monitor enrichment.
  riskLevel: RiskLevel | null;
  riskTitles: string[];
  riskSource: string | null;
  focusMatched: boolean;
  monitorState: string | null;
  monitorMessage: string | null;
  monitorConfidence: number | null;
  blockedBy: string[];
  blockers: TaskBlocker[];
  waiting: TaskWaiting | null;
  waitingFor: string | null;
  // The whole path of the folder a waiting session works in, as the core read it.
  workingFolder: string | null;
  // The whole paths of the tool's other sessions that wait too.
  otherWaitingFolders: string[];
  hierarchy: TaskHierarchy | null;
  parentTaskId: string | null;
  childTaskIds: string[];
  depth: number;
  rootTaskId: string | null;
  timing: TaskTiming;
  deadline: string | null;
  lastMeaningfulEventAt: number | null;
  staleAfterMs: number;
  attentionState: AttentionState;
  overdue: boolean;
  dueSoon: boolean;
  stale: boolean;
  owner?: string;
  ownership: TaskOwnership | null;
  tags: string[];
  suggestedActions: string[];
  interventionHint: string | null;
  interventionReason: string | null;
  // One of the tones, or a tone the record arrived with.
  interventionTone: InterventionTone | string;
  recommendedAction?: string;
  actionWriteback: ActionWriteback | null;
  arbitrationScore: number;
  // The core's other task fields pass through as they came.
  title?: string;
  taskKind?: string;
  workflowId?: string;
  workflowTitle?: string;
  waitingOn?: string;
  blocker?: string;
  nextActionHint?: string;
  actionHints?: { label: string; kind: string }[];
  modelName?: string | null;
  progress?: unknown;
  [key: string]: unknown;
}

export const DEFAULT_STALE_AFTER_MS = 2_700_000;
export const DUE_SOON_WINDOW_MS = 21_600_000;
