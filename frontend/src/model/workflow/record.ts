// The workflow record a rebuild produces: the one workflow with its judgment, queue, plan and
// dispatch records. Types only, so every module that reads a record can name it.
import type { MonitorHealth, RiskItem } from '../monitor/types';
import type { DispatchAuthorization, DispatchDecision, DispatchState, PrimaryStatus } from './dispatch';
import type { WorkflowJudgment } from './judgment';
import type { OrchestrationPolicy } from './orchestration';
import type { ActionCandidate, ExecutionLane, ExecutionPlan } from './policy';
import type { ExecutionQueue, QueuePolicy } from './queue';

export interface WorkflowFocusRef {
  taskId: string | null;
  taskRunId: string | null;
  sourceToolRunId: string | null;
}

export type WorkflowActionCandidate = ActionCandidate & { requestVersion?: string | null };

export interface WorkflowRecord {
  id: string;
  title: string;
  state: string;
  message: string;
  developerSummary: string | null;
  judgment: WorkflowJudgment;
  focusTaskId: string | null;
  focusRunId: string | null;
  focusRef: WorkflowFocusRef | null;
  focusTitle: string | null;
  nextAction: string | null;
  confidence: number;
  actionCandidate: WorkflowActionCandidate | null;
  executionPlan: ExecutionPlan;
  dispatchAuthorization: DispatchAuthorization;
  dispatchDecision: DispatchDecision;
  primaryStatus: PrimaryStatus;
  primaryDispatchExplanation: string | null;
  dispatchState: DispatchState;
  executionLane: ExecutionLane | null;
  eligibleActionId: string | null;
  eligibleActionLabel: string | null;
  suppressionReason: string | null;
  escalationReason: string | null;
  executionQueue: ExecutionQueue;
  executionQueuePolicy: QueuePolicy;
  orchestrationPolicy: OrchestrationPolicy;
  riskItems: RiskItem[];
  pendingDecisionCount: number;
  updatedAt: number;
  monitorHealth: MonitorHealth;
}
