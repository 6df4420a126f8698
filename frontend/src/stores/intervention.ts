// The interventions: what needs the user's attention and what was decided about it. The deriving
// window keeps the list and writes it; the other windows take in what it stored and hand their
// decisions to it (see the action relay).
import { defineStore } from 'pinia';
import { computed, shallowRef } from 'vue';
import { createPersistedRecord, RECORDS } from '../persistence/record';
import { followStoredKey, isRecordWriter } from '../persistence/sync';
import { waitFirst } from '../model/tasks/arbitration';
import {
  activeSorted,
  actionResultMessage,
  appendToLog,
  boundItems,
  defaultExecution,
  isExpired,
  isTerminalStatus,
  needsUser,
  normalizeItem,
  primaryActionOf,
  readStoredItem,
  resolveUnreported,
  statusForDecision,
  upsertInto,
} from '../model/interventions/model';
import type {
  ActionExecution,
  ActionExecutionState,
  ActionResult,
  InterventionAction,
  InterventionDecision,
  InterventionItem,
  InterventionItemInput,
  InterventionPatch,
  InterventionStatus,
  ResultAdapterStatus,
} from '../model/interventions/types';

export interface InterventionSnapshot {
  items: InterventionItem[];
  lastUpdatedAt: number;
}

export interface SettleOptions {
  status?: InterventionStatus;
  note?: string | null;
  taskPatch?: Record<string, unknown>;
  metadata?: Record<string, unknown>;
  adapterStatus?: ResultAdapterStatus | null;
  resultSummary?: string | null;
  holdReason?: string | null;
}

export type ExecutionExtra = Partial<Omit<ActionExecution, 'state'>>;

// Plain JSON, so neither the local storage nor the store file ever sees a reactive proxy.
const plain = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export const interventionRecord = createPersistedRecord<InterventionSnapshot>({
  ...RECORDS.intervention,
  // Every update restamps what it derives again; only what the items say counts as a change.
  volatileKeys: ['lastUpdatedAt', 'updatedAt'],
  serialize: (value) => plain(value),
  deserialize: (payload) => {
    const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
    const items = Array.isArray(p.items)
      ? p.items.map(readStoredItem).filter((item): item is InterventionItem => item !== null)
      : [];
    const lastUpdatedAt = typeof p.lastUpdatedAt === 'number' ? p.lastUpdatedAt : 0;
    return { items, lastUpdatedAt };
  },
});

// The execution state an action settles in. A hold stays held; otherwise it follows the
// executor's outcome, so a failed run or a reply still on its way is never shown as succeeded.
function settledState(decision: InterventionDecision, adapterStatus: ResultAdapterStatus | null): ActionExecutionState {
  if (decision === 'held') return 'held';
  if (adapterStatus === 'failed') return 'failed';
  if (adapterStatus === 'pending') return 'pending';
  return 'succeeded';
}

export const useInterventionStore = defineStore('intervention', () => {
  const loaded = interventionRecord.load();
  const items = shallowRef<InterventionItem[]>(loaded?.items ?? []);
  const lastUpdatedAt = shallowRef<number>(loaded?.lastUpdatedAt ?? 0);

  if (!isRecordWriter()) {
    followStoredKey(interventionRecord.key, (text) => {
      const taken = interventionRecord.take(text);
      if (!taken) return;
      items.value = taken.items;
      lastUpdatedAt.value = taken.lastUpdatedAt;
    });
  }

  const activeInterventions = computed(() => activeSorted(items.value, Date.now()));
  const primaryIntervention = computed(() => activeInterventions.value[0] ?? null);
  const urgentInterventions = computed(() =>
    activeInterventions.value.filter((item) => item.priority === 'urgent' || item.priority === 'high'),
  );
  // Decisions: items that need the user and wait for them; suggestions stay in the bubble only.
  const pendingDecisionCount = computed(
    () =>
      activeInterventions.value.filter((item) => needsUser(item) && (item.status === 'pending' || item.status === 'presented'))
        .length,
  );
  const answerableFirst = (list: readonly InterventionItem[]) => waitFirst(list, (item) => item.kind === 'approval');
  const primaryDecision = computed(() => answerableFirst(activeInterventions.value.filter(needsUser)));
  // The tools whose error the user dismissed: the pages show that error no more.
  const dismissedErrorSources = computed(
    () => new Set(items.value.filter((item) => item.kind === 'error' && item.status === 'dismissed').map((item) => String(item.sourceRef ?? ''))),
  );
  const blockedInterventions = computed(() =>
    activeInterventions.value.filter((item) => ['pending', 'presented', 'held'].includes(item.status)),
  );
  const actionableInterventions = computed(() => activeInterventions.value.filter((item) => item.actions.length > 0));
  const actionablePrimaryIntervention = computed(
    () => answerableFirst(actionableInterventions.value) ?? primaryIntervention.value,
  );
  const primaryAction = computed(() => primaryActionOf(actionablePrimaryIntervention.value));

  function persist(): void {
    interventionRecord.save({ items: items.value, lastUpdatedAt: lastUpdatedAt.value });
  }

  function commit(next: InterventionItem[], at: number = Date.now()): void {
    items.value = next;
    lastUpdatedAt.value = at;
    persist();
  }

  // Replaces the item at `index` and saves.
  function replaceAt(index: number, item: InterventionItem): void {
    const next = items.value.slice();
    next[index] = item;
    commit(next);
  }

  const indexOf = (id: string) => items.value.findIndex((item) => item.id === id);

  function findItem(id: string): InterventionItem | null {
    return items.value.find((item) => item.id === id) ?? null;
  }

  function getActionLabel(item: InterventionItem | null | undefined, actionId: string | null | undefined): string | null {
    if (!item || !actionId) return null;
    return item.actions.find((action) => action.id === actionId)?.label ?? null;
  }

  function upsert(item: InterventionItemInput | InterventionItem): void {
    commit(upsertInto(items.value, item));
  }

  function upsertMany(list: readonly (InterventionItemInput | InterventionItem)[]): void {
    if (list.length === 0) return;
    let next = items.value;
    for (const item of list) next = upsertInto(next, item);
    commit(next);
  }

  // One monitor update's items: refreshed or added, those it no longer reports resolved, and the
  // list kept within its bounds.
  function reconcile(list: readonly InterventionItemInput[], now: number = Date.now()): void {
    let next = items.value;
    for (const item of list) next = upsertInto(next, item);
    next = resolveUnreported(next, new Set(list.map((item) => item.id)), now);
    next = boundItems(next, now);
    if (next !== items.value) commit(next, now);
  }

  function setStatus(id: string, status: InterventionStatus): void {
    const index = indexOf(id);
    if (index < 0) return;
    replaceAt(index, { ...items.value[index], status, updatedAt: Date.now() });
  }

  function updateItem(id: string, patch: InterventionPatch): boolean {
    const index = indexOf(id);
    if (index < 0) return false;
    const current = items.value[index];
    const merged = normalizeItem({
      ...current,
      ...patch,
      actions: patch.actions ?? current.actions,
      actionLog: patch.actionLog ?? current.actionLog,
      updatedAt: typeof patch.updatedAt === 'number' ? patch.updatedAt : Date.now(),
    });
    replaceAt(index, merged);
    return true;
  }

  const markPresented = (id: string) => setStatus(id, 'presented');
  const dismiss = (id: string) => setStatus(id, 'dismissed');

  // The item and the action's index in it, when both exist.
  function locate(itemId: string, actionId: string): { index: number; item: InterventionItem; at: number } | null {
    const index = indexOf(itemId);
    if (index < 0) return null;
    const item = items.value[index];
    const at = item.actions.findIndex((action) => action.id === actionId);
    return at < 0 ? null : { index, item, at };
  }

  function withAction(item: InterventionItem, at: number, action: InterventionAction): InterventionAction[] {
    const actions = item.actions.slice();
    actions[at] = action;
    return actions;
  }

  function executionAfter(previous: ActionExecution, state: ActionExecutionState, extra: ExecutionExtra, now: number): ActionExecution {
    const next: ActionExecution = { ...defaultExecution(), ...previous, ...extra, state };
    if (state === 'pending' || state === 'running') {
      next.attempts = (previous.attempts ?? 0) + 1;
      next.lastRequestedAt = now;
    } else {
      next.attempts = extra.attempts ?? previous.attempts ?? 0;
      const requested = extra.lastRequestedAt ?? previous.lastRequestedAt;
      if (requested === undefined) delete next.lastRequestedAt;
      else next.lastRequestedAt = requested;
    }
    if (state === 'succeeded' || state === 'failed' || state === 'held') {
      next.lastSettledAt = now;
    } else {
      const settled = extra.lastSettledAt ?? previous.lastSettledAt;
      if (settled === undefined) delete next.lastSettledAt;
      else next.lastSettledAt = settled;
    }
    return next;
  }

  function updatedWithState(
    found: { item: InterventionItem; at: number },
    state: ActionExecutionState,
    extra: ExecutionExtra,
    now: number,
  ): InterventionItem {
    const action = found.item.actions[found.at];
    const execution = executionAfter(action.execution, state, extra, now);
    return { ...found.item, actions: withAction(found.item, found.at, { ...action, execution }), updatedAt: now };
  }

  function setActionState(itemId: string, actionId: string, state: ActionExecutionState, extra: ExecutionExtra = {}): void {
    const found = locate(itemId, actionId);
    if (!found) return;
    replaceAt(found.index, updatedWithState(found, state, extra, Date.now()));
  }

  function beginAction(itemId: string, actionId: string): void {
    setActionState(itemId, actionId, 'running', { error: null, holdReason: null });
  }

  function failAction(itemId: string, actionId: string, error: string): void {
    const found = locate(itemId, actionId);
    if (!found) return;
    const now = Date.now();
    const item = updatedWithState(found, 'failed', { error }, now);
    replaceAt(found.index, { ...item, status: 'failed', updatedAt: now });
  }

  function settleAction(
    itemId: string,
    actionId: string,
    decision: InterventionDecision,
    options: SettleOptions = {},
  ): ActionResult | null {
    const found = locate(itemId, actionId);
    if (!found) return null;
    const now = Date.now();
    const { item, at } = found;
    const action = item.actions[at];
    const status = options.status ?? statusForDecision(decision);
    const adapterStatus = options.adapterStatus ?? null;
    // A run that could not go out decided nothing.
    const failedRun = adapterStatus === 'failed';
    const result: ActionResult = {
      decision,
      status,
      message: actionResultMessage(decision, action.label, item.title, options.note),
      taskPatch: options.taskPatch,
      metadata: options.metadata,
      adapterStatus,
      resultSummary: options.resultSummary ?? null,
      finishedAt: now,
    };
    const execution: ActionExecution = {
      ...defaultExecution(),
      ...action.execution,
      state: settledState(decision, adapterStatus),
      attempts: action.execution.attempts || 1,
      holdReason: options.holdReason ?? null,
      error: failedRun ? result.message : null,
      result,
      lastSettledAt: now,
    };
    const recommends = !failedRun && ['approved', 'continued', 'retried', 'selected'].includes(decision);
    replaceAt(found.index, {
      ...item,
      actions: withAction(item, at, { ...action, execution }),
      status,
      lastDecision: failedRun ? item.lastDecision : decision,
      lastDecisionAt: failedRun ? item.lastDecisionAt : now,
      updatedAt: now,
      actionLog: appendToLog(item.actionLog, result),
      ...(recommends ? { recommendedActionId: action.id } : {}),
    });
    return result;
  }

  function clearTerminal(): void {
    const now = Date.now();
    const kept = items.value.filter((item) => !isTerminalStatus(item.status) && !isExpired(item, now));
    if (kept.length !== items.value.length) commit(kept, now);
  }

  function expireStale(now: number = Date.now()): void {
    let changed = false;
    const next = items.value.map((item) => {
      if (isTerminalStatus(item.status) || !isExpired(item, now)) return item;
      changed = true;
      return { ...item, status: 'expired' as const, updatedAt: now };
    });
    // Finished items leave once old, and the list never grows past its bound.
    const bounded = boundItems(changed ? next : items.value, now);
    if (changed || bounded !== items.value) commit(bounded, now);
  }

  function clearPersisted(): void {
    interventionRecord.clear();
  }

  return {
    items,
    lastUpdatedAt,
    activeInterventions,
    primaryIntervention,
    primaryDecision,
    dismissedErrorSources,
    urgentInterventions,
    pendingDecisionCount,
    blockedInterventions,
    actionableInterventions,
    actionablePrimaryIntervention,
    primaryAction,
    findItem,
    getActionLabel,
    upsert,
    upsertMany,
    reconcile,
    setStatus,
    updateItem,
    markPresented,
    dismiss,
    setActionState,
    beginAction,
    failAction,
    settleAction,
    clearTerminal,
    expireStale,
    persist,
    clearPersisted,
  };
});
