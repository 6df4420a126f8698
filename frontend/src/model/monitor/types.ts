// The "monitor-update" record tree as the core sends it, and the shapes the pages make of it.
// Received records are read defensively: every field may be missing or of another type, and
// fields the pages do not name pass through.

export type Movement = 'sprint' | 'run' | 'walk' | 'idle';
export type RiskLevel = 'high' | 'medium' | 'low';
export type TaskPriority = 'urgent' | 'high' | 'medium' | 'low';

export interface ProviderSnapshot {
  providerId: string;
  providerName: string;
  activity?: string;
  taskDescription: string | null;
  errorMessage: string | null;
  activeSessionCount: number;
  [key: string]: unknown;
}

export interface SourceState {
  sourceId: string;
  sourceName: string;
  state: string;
  expectedAdapters: number;
  respondingAdapters: number;
  message: string;
  [key: string]: unknown;
}

export interface MonitorHealth {
  level: string;
  message: string;
  expectedSources: number;
  loadedSources: number;
  skippedSources: number;
  respondingSources: number;
  degradedSources: number;
  unavailableSources: number;
  expectedAdapters: number;
  respondingAdapters: number;
  successfulAdapters: number;
  sourceStates: SourceState[];
  disabledSources: string[];
}

export interface RiskItem {
  level: string;
  title: string;
  detail: string;
  source: string;
  [key: string]: unknown;
}

// The focus task as the intake hands it on.
export interface FocusTask {
  taskId: unknown;
  waitingFor: string | null;
  suggestedActions: string[];
  [key: string]: unknown;
}

// The focus task as the monitor store keeps it.
export interface StoreFocusTask {
  title: string;
  detail: string;
  source: string;
  status: string;
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  waitingFor: string | null;
  recommendedAction: string | null;
  suggestedActions: string[];
  [key: string]: unknown;
}

export interface BlockerEntry {
  id: string | null;
  label: string;
  type: string;
  status: string;
}

export interface Ownership {
  ownerId: string | null;
  ownerName: string | null;
  team: string | null;
  role: string | null;
}

// A task of the update after the monitor enrichment; the task store normalises it further.
export interface EnrichedTask {
  tool?: unknown;
  name?: unknown;
  status?: unknown;
  description?: unknown;
  riskLevel: RiskLevel | null;
  riskTitles: string[];
  riskSource: string | null;
  focusMatched: boolean;
  interventionHint: string | null;
  interventionReason: string | null;
  recommendedAction: string | null;
  suggestedActions: string[];
  blockers: BlockerEntry[];
  blockedBy: string[];
  waitingFor: string | null;
  ownership: Ownership | null;
  owner?: string;
  priority: TaskPriority;
  monitorState: string | null;
  monitorMessage: string | null;
  monitorConfidence: number | null;
  [key: string]: unknown;
}

// The update after normalisation and the privacy filter.
export interface NormalizedMonitorUpdate {
  providers: ProviderSnapshot[];
  activeTasks: EnrichedTask[];
  workflowState: string;
  workflowMessage: string;
  developerSummary: string;
  reminderNeeded: boolean;
  focusTask: FocusTask | null;
  nextAction: string | null;
  riskItems: RiskItem[];
  workflowConfidence: number;
  monitorHealth: MonitorHealth;
  activeProviderCount: number;
  score?: unknown;
  movement?: unknown;
  timestamp?: unknown;
  workflowTimeline?: unknown;
  workflowJudgment?: unknown;
  [key: string]: unknown;
}

export type Rec = Record<string, unknown>;
