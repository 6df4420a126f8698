// The intervention record: a request for the user's attention, with the actions offered for it.
import type { ExecutionMode } from '../execution/modes';

export type { ExecutionMode };

// How far the system may act on an intervention by itself, weakest first.
export type PolicyMode = 'observe' | 'suggest' | 'authorized' | 'strong_confirm';

export type InterventionStatus =
  | 'pending'
  | 'presented'
  | 'approved'
  | 'continued'
  | 'held'
  | 'dismissed'
  | 'expired'
  | 'executed'
  | 'failed';

export type InterventionKind = 'error' | 'approval' | 'risk' | 'suggestion';
export type InterventionPriority = 'urgent' | 'high' | 'medium' | 'low';
export type RiskLevel = 'high' | 'medium' | 'low';

export type InterventionDecision =
  | 'approved'
  | 'continued'
  | 'held'
  | 'dismissed'
  | 'retried'
  | 'opened'
  | 'stopped'
  | 'selected';

export type ActionKind =
  | 'approve'
  | 'hold'
  | 'continue'
  | 'choose_option'
  | 'retry'
  | 'open_details'
  | 'dismiss'
  | 'stop';

export type ActionStyle = 'primary' | 'secondary' | 'ghost' | 'danger';
// "not_sent": the action has nothing that carries it to the tool; the user answers in the tool.
export type ActionExecutionState = 'idle' | 'pending' | 'running' | 'succeeded' | 'failed' | 'held' | 'not_sent';
export type ResultAdapterStatus = 'idle' | 'pending' | 'succeeded' | 'failed';

export interface ActionResult {
  decision: InterventionDecision;
  status: InterventionStatus;
  message: string;
  taskPatch?: Record<string, unknown>;
  metadata?: Record<string, unknown>;
  adapterStatus: ResultAdapterStatus | null;
  resultSummary: string | null;
  finishedAt: number;
}

export interface ActionExecution {
  state: ActionExecutionState;
  attempts: number;
  holdReason: string | null;
  error: string | null;
  result: ActionResult | null;
  lastRequestedAt?: number;
  lastSettledAt?: number;
}

export interface InterventionAction {
  id: string;
  label: string;
  kind: ActionKind | string;
  style: ActionStyle | string;
  requiresConfirmation?: boolean;
  executionMode: ExecutionMode | string;
  adapterKey?: string;
  payload: Record<string, unknown>;
  execution: ActionExecution;
}

export interface InterventionPolicy {
  mode: PolicyMode;
  autoExecutable: boolean;
  requiresHumanConfirm: boolean;
  blockedReason?: string;
  allowedExecutor: 'system' | 'human';
  escalationReason?: string | null;
  suppressionReason?: string | null;
  eligibleActionId?: string | null;
  eligibleActionLabel?: string | null;
}

export interface InterventionItem {
  id: string;
  dedupeKey?: string;
  // The request the item stands for (its task and what it waits for); decisions hold for it.
  requestKey?: string;
  taskId?: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
  sourceType: string;
  sourceRef: string | null;
  status: InterventionStatus;
  kind: InterventionKind | string;
  priority: InterventionPriority | string;
  title: string;
  summary: string;
  detail?: string;
  waitingFor: string | null;
  riskLevel?: RiskLevel | string;
  recommendedActionId?: string;
  actions: InterventionAction[];
  policy: InterventionPolicy;
  actionLog: ActionResult[];
  lastDecision: InterventionDecision | null;
  lastDecisionAt: number | null;
  resolutionNote: string | null;
  createdAt: number;
  updatedAt: number;
  expiresAt: number | null;
}

// An action as a deriver or a caller hands it in: its execution may still be missing.
export type InterventionActionInput = Omit<InterventionAction, 'execution'> & { execution?: Partial<ActionExecution> };

// An item as it arrives at the store, before normalisation fills its defaults.
export type InterventionItemInput = Omit<
  InterventionItem,
  'actions' | 'actionLog' | 'lastDecision' | 'lastDecisionAt' | 'resolutionNote'
> & {
  actions: InterventionActionInput[];
  actionLog?: ActionResult[];
  lastDecision?: InterventionDecision | null;
  lastDecisionAt?: number | null;
  resolutionNote?: string | null;
};

// Fields merged over a stored item by `updateItem`.
export type InterventionPatch = Partial<Omit<InterventionItem, 'actions'>> & { actions?: InterventionActionInput[] };
