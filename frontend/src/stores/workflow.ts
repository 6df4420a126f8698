// The store "workflow": the model of the one workflow the pages follow, rebuilt from the
// monitor, task and intervention stores on every change and kept for 7 days. Only the deriving
// window rebuilds and writes it; the other windows take in what it stored.
import { defineStore } from 'pinia';
import { computed, shallowRef } from 'vue';
import type { AdapterResult } from '../model/execution/types';
import { isRecord } from '../model/tasks/text';
import {
  decideDispatch,
  describePrimaryStatus,
  dispatchFamilyKey,
  executeDispatchRequest,
  explainPrimaryDispatch,
  idleDispatchState,
  normalizeDispatchState,
  type DispatchDecision,
  type DispatchRequest,
  type DispatchState,
  type PrimaryStatus,
} from '../model/workflow/dispatch';
import { rebuildWithResume, type WorkflowRebuildInput, type WorkflowRecord, type WorkflowSnapshot } from '../model/workflow/rebuild';
import { buildResumeSummary, type WorkflowResume } from '../model/workflow/runs';
import { eventId, mergeTimeline, timelineKey, TIMELINE_LIMIT, type TimelineEvent } from '../model/workflow/timeline';
import { createPersistedRecord, RECORDS, storeMirrorAdapter } from '../persistence/record';
import { followStoredKey, isRecordWriter } from '../persistence/sync';
import type { useInterventionStore } from './intervention';

export interface WorkflowStoreState {
  snapshot: WorkflowSnapshot | null;
  resume: WorkflowResume | null;
  lastUpdatedAt: number;
}

// What the automatic dispatch uses of the intervention store.
export type DispatchInterventionStore = Pick<
  ReturnType<typeof useInterventionStore>,
  'beginAction' | 'settleAction' | 'failAction'
>;

export type DispatchExecutor = (request: DispatchRequest) => Promise<AdapterResult>;

// Plain JSON, so neither the local storage nor the store file ever sees a reactive proxy.
const plain = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export const workflowRecord = createPersistedRecord<WorkflowStoreState>({
  ...RECORDS.workflow,
  adapter: storeMirrorAdapter,
  // Stamps and ages each rebuild moves on; what they derive (stale, escalated) still counts.
  volatileKeys: ['lastUpdatedAt', 'updatedAt', 'ageMs'],
  serialize: (state) => plain(state),
  deserialize: (payload) => {
    const p = isRecord(payload) ? payload : {};
    return {
      snapshot: isRecord(p.snapshot) ? (p.snapshot as unknown as WorkflowSnapshot) : null,
      resume: isRecord(p.resume) ? (p.resume as unknown as WorkflowResume) : null,
      lastUpdatedAt: typeof p.lastUpdatedAt === 'number' ? p.lastUpdatedAt : 0,
    };
  },
});

const INTERVENTION_ITEM_PREFIX = 'int-';

// The fields both dispatch events carry.
function dispatchEvent(
  workflow: WorkflowRecord,
  request: DispatchRequest,
  requestKey: string | null,
  outcome: 'requested' | 'succeeded' | 'failed',
  at: number,
  fields: Pick<TimelineEvent, 'type' | 'status' | 'summary'>,
  extraPayload: Record<string, unknown> = {},
): TimelineEvent {
  const eventKey = timelineKey('workflow-dispatch', workflow.id, requestKey, outcome);
  const judgment = isRecord(workflow.judgment) ? workflow.judgment : null;
  const decision = workflow.dispatchDecision;
  const event: TimelineEvent = {
    id: eventId(eventKey, at),
    eventKey,
    workflowId: workflow.id,
    ...fields,
    sourceKind: 'system',
    sourceRef: request.sourceToolRunId,
    title: request.actionLabel ?? request.actionId,
    createdAt: at,
    taskRunId: request.taskRunId,
    payload: {
      actionId: request.actionId,
      actionLabel: request.actionLabel,
      dispatchMode: request.mode,
      requestKey,
      requestFamilyKey: dispatchFamilyKey(request),
      requestVersion: request.requestVersion ?? null,
      actionCandidate: workflow.actionCandidate ?? judgment?.actionCandidate ?? null,
      executionPlan: workflow.executionPlan ?? judgment?.executionPlan ?? null,
      dispatchAuthorization: workflow.dispatchAuthorization ?? null,
      dispatchDecision: decision ?? null,
      requestFreshness: decision?.requestFreshness ?? null,
      dispatchRequestFreshness: decision?.requestFreshness ?? null,
      primaryStatus: workflow.primaryStatus ?? judgment?.primaryStatus ?? null,
      summaryCode: judgment?.summaryCode ?? null,
      transitionReasonCodes: Array.isArray(judgment?.transitionReasonCodes) ? judgment.transitionReasonCodes : [],
      primaryDispatchExplanation: workflow.primaryDispatchExplanation ?? null,
      ...extraPayload,
    },
  };
  if (request.itemId.startsWith(INTERVENTION_ITEM_PREFIX)) event.interventionId = request.itemId;
  if (request.taskId !== null) event.taskId = request.taskId;
  return event;
}

// A copy of the workflow with new dispatch records, which its judgment takes as well.
function withDispatch(
  workflow: WorkflowRecord,
  records: { decision: DispatchDecision; state?: DispatchState },
): WorkflowRecord {
  const primaryStatus: PrimaryStatus = describePrimaryStatus(
    workflow.executionQueue?.primary ?? null,
    records.decision,
    workflow.executionPlan,
    workflow.dispatchAuthorization,
  );
  const next: WorkflowRecord = {
    ...workflow,
    dispatchDecision: records.decision,
    primaryStatus,
    primaryDispatchExplanation: explainPrimaryDispatch(records.decision, primaryStatus),
    ...(records.state ? { dispatchState: records.state } : {}),
  };
  if (isRecord(workflow.judgment)) {
    next.judgment = {
      ...workflow.judgment,
      dispatchDecision: records.decision,
      primaryStatus,
      ...(records.state ? { dispatchState: records.state } : {}),
    };
  }
  return next;
}

export const useWorkflowStore = defineStore('workflow', () => {
  const loaded = workflowRecord.load();
  const snapshot = shallowRef<WorkflowSnapshot | null>(loaded?.snapshot ?? null);
  const resume = shallowRef<WorkflowResume | null>(loaded?.resume ?? null);
  const lastUpdatedAt = shallowRef<number>(loaded?.lastUpdatedAt ?? 0);
  const writer = isRecordWriter();

  if (!writer) {
    followStoredKey(workflowRecord.key, (text) => {
      const taken = workflowRecord.take(text);
      if (!taken) return;
      snapshot.value = taken.snapshot;
      resume.value = taken.resume;
      lastUpdatedAt.value = taken.lastUpdatedAt;
    });
  }

  const listOf = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);
  const workflow = computed(() => snapshot.value?.workflow ?? null);
  const runs = computed(() => listOf(snapshot.value?.runs));
  const interventions = computed(() => listOf(snapshot.value?.interventions));
  const events = computed(() => listOf(snapshot.value?.events));
  const focusRun = computed(() => runs.value[0] ?? null);
  const pendingInterventions = computed(() =>
    interventions.value.filter((item) => ['pending', 'presented', 'held'].includes(item.status)),
  );
  const canResume = computed(() => resume.value?.resumable === true);

  function persist(): void {
    workflowRecord.save({ snapshot: snapshot.value, resume: resume.value, lastUpdatedAt: lastUpdatedAt.value });
  }

  function commit(next: WorkflowSnapshot, at: number): void {
    snapshot.value = next;
    resume.value = buildResumeSummary(next);
    lastUpdatedAt.value = at;
    persist();
  }

  function rebuildFromStores(input: WorkflowRebuildInput): void {
    if (!writer) return;
    const now = Date.now();
    const rebuilt = rebuildWithResume(input, snapshot.value, now);
    snapshot.value = rebuilt.snapshot;
    resume.value = rebuilt.resume;
    lastUpdatedAt.value = now;
    persist();
  }

  function clearPersisted(): void {
    workflowRecord.clear();
    snapshot.value = null;
    resume.value = null;
    lastUpdatedAt.value = 0;
  }

  function mergeEvent(current: WorkflowSnapshot, workflowNext: WorkflowRecord, event: TimelineEvent): WorkflowSnapshot {
    return { ...current, workflow: workflowNext, events: mergeTimeline(current.events, [event], TIMELINE_LIMIT) };
  }

  // Dispatches the primary entry's authorized request once. Nothing in the pages calls it.
  async function maybeDispatchAuthorizedWork(
    interventionStore?: DispatchInterventionStore | null,
    execute: DispatchExecutor = executeDispatchRequest,
  ): Promise<AdapterResult | null> {
    if (!writer) return null;
    const start = snapshot.value;
    const authorization = start?.workflow?.dispatchAuthorization;
    if (!start || !authorization?.allowed || !authorization.request) return null;
    const request = authorization.request;
    const state = normalizeDispatchState(start.workflow.dispatchState) ?? idleDispatchState();
    const t0 = Date.now();
    const retry = start.workflow.orchestrationPolicy?.dispatchRetry ?? null;
    const decision = decideDispatch(authorization, state, retry, t0);
    let workflowNow = withDispatch(start.workflow, { decision });

    if (!decision.allowed) {
      commit({ ...start, workflow: workflowNow }, t0);
      return null;
    }

    const key = decision.requestKey;
    const forItem = request.itemId.startsWith(INTERVENTION_ITEM_PREFIX) && interventionStore ? interventionStore : null;
    forItem?.beginAction(request.itemId, request.actionId);
    const pending: DispatchState = {
      ...state,
      requestKey: key,
      requestFamilyKey: dispatchFamilyKey(request),
      requestVersion: request.requestVersion ?? null,
      status: 'pending',
      lastAttemptAt: t0,
      lastError: null,
    };
    workflowNow = { ...workflowNow, dispatchState: pending };
    if (isRecord(workflowNow.judgment)) workflowNow.judgment = { ...workflowNow.judgment, dispatchState: pending, dispatchDecision: decision };
    const action = request.actionLabel ?? request.actionId;
    const requested = dispatchEvent(workflowNow, request, key, 'requested', t0, {
      type: 'intervention.action_requested',
      status: 'pending',
      summary: `Dispatch requested for ${action}`,
    });
    commit(mergeEvent(start, workflowNow, requested), t0);

    let result: AdapterResult;
    try {
      result = await execute(request);
    } catch (error) {
      // An executor that throws has failed; left pending, this request could never run again.
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      result = { ok: false, mode: request.mode, summary: message.trim() || 'dispatch failed', metadata: { request } };
    }
    const t1 = Date.now();
    const outcome = result.ok ? 'succeeded' : 'failed';
    const summary = typeof result.summary === 'string' && result.summary.trim() !== '' ? result.summary : null;
    const adapterStatus = result.adapterStatus ?? null;

    // A rebuild may have replaced the snapshot while the adapter worked.
    const current = snapshot.value;
    if (current) {
      const settled: DispatchState = {
        requestKey: key,
        requestFamilyKey: dispatchFamilyKey(request),
        requestVersion: request.requestVersion ?? null,
        status: outcome,
        lastAttemptAt: t0,
        lastSuccessAt: result.ok ? t1 : pending.lastSuccessAt,
        lastErrorAt: result.ok ? pending.lastErrorAt : t1,
        lastError: result.ok ? null : (summary ?? 'dispatch failed'),
        lastSummary: summary,
      };
      const settledDecision = result.ok
        ? { ...decision, allowed: true, reason: 'allowed' as const }
        : decideDispatch(authorization, settled, retry, t1);
      workflowNow = withDispatch(current.workflow, { decision: settledDecision, state: settled });
      snapshot.value = { ...current, workflow: workflowNow };
    }

    if (forItem) {
      if (result.ok) {
        forItem.settleAction(request.itemId, request.actionId, 'continued', {
          ...(summary !== null ? { note: summary } : {}),
          status: 'executed',
          adapterStatus,
          resultSummary: summary,
          metadata: result.metadata,
        });
      } else {
        forItem.failAction(request.itemId, request.actionId, summary ?? 'dispatch failed');
      }
    }

    if (current) {
      const outcomeEvent = dispatchEvent(
        workflowNow,
        request,
        key,
        outcome,
        t1,
        {
          type: result.ok ? 'intervention.action_succeeded' : 'intervention.action_failed',
          status: outcome,
          summary: summary ?? (result.ok ? 'dispatch succeeded' : 'dispatch failed'),
        },
        { resultSummary: summary, adapterStatus },
      );
      commit(mergeEvent(snapshot.value ?? current, workflowNow, outcomeEvent), t1);
    }
    return result;
  }

  return {
    snapshot,
    resume,
    lastUpdatedAt,
    workflow,
    runs,
    interventions,
    events,
    focusRun,
    pendingInterventions,
    canResume,
    rebuildFromStores,
    maybeDispatchAuthorizedWork,
    persist,
    clearPersisted,
  };
});

export const WORKFLOW_FEED_ID = 'wobbin-primary';
export const WORKFLOW_FEED_TITLE = 'Glimmet Primary Workflow';
