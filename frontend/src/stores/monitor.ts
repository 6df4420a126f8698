// The store "monitor": the page's picture of the user's developer tools as of the last
// "monitor-update". Every update replaces the whole state and saves it; a page that starts
// within 6 hours shows the saved picture until its first update arrives.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { emptyMonitorHealth, normalizeMonitorHealth, normalizeSourceState } from '../model/monitor/health';
import { asList, isFiniteNumber, isRecord } from '../model/monitor/read';
import {
  applyMonitorUpdate,
  defaultMonitorState,
  judgmentDetail,
  mergeRiskItems,
  type MonitorState,
} from '../model/monitor/snapshot';
import type { Movement, NormalizedMonitorUpdate, ProviderSnapshot, RiskItem, StoreFocusTask } from '../model/monitor/types';
import { isMovement } from '../model/workflow/freshness';
import type { WorkflowJudgment } from '../model/workflow/judgment';
import { createPersistedRecord, RECORDS, storeMirrorAdapter } from '../persistence/record';

export { judgmentDetail, mergeRiskItems, normalizeMonitorHealth, normalizeSourceState };

export type MonitorSnapshot = Omit<MonitorState, 'workflowJudgment'>;

// Each field of a stored snapshot of the wrong type falls back to its default.
export function readMonitorSnapshot(payload: unknown): MonitorSnapshot {
  const d = defaultMonitorState();
  const p = isRecord(payload) ? payload : {};
  const num = (v: unknown, fallback: number) => (isFiniteNumber(v) ? v : fallback);
  const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
  return {
    providers: asList(p.providers).filter(isRecord) as ProviderSnapshot[],
    score: num(p.score, d.score),
    movement: isMovement(p.movement) ? p.movement : d.movement,
    activeProviderCount: num(p.activeProviderCount, d.activeProviderCount),
    lastUpdate: num(p.lastUpdate, d.lastUpdate),
    workflowState: str(p.workflowState, d.workflowState),
    workflowMessage: str(p.workflowMessage, d.workflowMessage),
    developerSummary: str(p.developerSummary, d.developerSummary),
    reminderNeeded: p.reminderNeeded === true,
    focusTask: isRecord(p.focusTask) ? (p.focusTask as StoreFocusTask) : null,
    nextAction: str(p.nextAction, d.nextAction),
    riskItems: asList(p.riskItems).filter(isRecord) as RiskItem[],
    workflowConfidence: num(p.workflowConfidence, d.workflowConfidence),
    monitorHealth: isRecord(p.monitorHealth) ? normalizeMonitorHealth(p.monitorHealth) : emptyMonitorHealth(),
  };
}

const record = createPersistedRecord<MonitorSnapshot>({
  ...RECORDS.monitor,
  // Every update is stamped anew; the picture itself often stays as it was.
  volatileKeys: ['lastUpdate'],
  serialize: (snapshot) => snapshot,
  deserialize: readMonitorSnapshot,
  adapter: storeMirrorAdapter,
});

export const useMonitorStore = defineStore('monitor', () => {
  const restored = record.load();
  const initial = { ...defaultMonitorState(), ...restored };

  const providers = ref(initial.providers);
  const score = ref(initial.score);
  const movement = ref<Movement>(initial.movement);
  const activeProviderCount = ref(initial.activeProviderCount);
  const lastUpdate = ref(initial.lastUpdate);
  const workflowState = ref(initial.workflowState);
  const workflowMessage = ref(initial.workflowMessage);
  const developerSummary = ref(initial.developerSummary);
  const reminderNeeded = ref(initial.reminderNeeded);
  const focusTask = ref<StoreFocusTask | null>(initial.focusTask);
  const nextAction = ref(initial.nextAction);
  const riskItems = ref<RiskItem[]>(initial.riskItems);
  const workflowConfidence = ref(initial.workflowConfidence);
  // Never restored: a judgment belongs to the update it was made for.
  const workflowJudgment = ref<WorkflowJudgment | null>(null);
  const monitorHealth = ref(initial.monitorHealth);

  const activeProviders = computed(() => providers.value.filter((p) => p.activity !== 'inactive'));
  const topRisks = computed(() => riskItems.value.slice(0, 3));
  const highRisks = computed(() => riskItems.value.filter((r) => r.level === 'high'));
  const focusNeedsAttention = computed(() => focusTask.value?.status === 'waiting' || focusTask.value?.status === 'error');
  const hasActionableState = computed(
    () =>
      reminderNeeded.value ||
      workflowState.value === 'working' ||
      topRisks.value.length > 0 ||
      nextAction.value !== '' ||
      focusNeedsAttention.value,
  );
  const isDegraded = computed(() => monitorHealth.value.level !== 'ok');
  const needsAttention = computed(
    () =>
      hasActionableState.value ||
      highRisks.value.length > 0 ||
      monitorHealth.value.level === 'error' ||
      monitorHealth.value.level === 'warn',
  );

  function snapshot(): MonitorSnapshot {
    return {
      providers: providers.value,
      score: score.value,
      movement: movement.value,
      activeProviderCount: activeProviderCount.value,
      lastUpdate: lastUpdate.value,
      workflowState: workflowState.value,
      workflowMessage: workflowMessage.value,
      developerSummary: developerSummary.value,
      reminderNeeded: reminderNeeded.value,
      focusTask: focusTask.value,
      nextAction: nextAction.value,
      riskItems: riskItems.value,
      workflowConfidence: workflowConfidence.value,
      monitorHealth: monitorHealth.value,
    };
  }

  function persist(): void {
    record.save(snapshot());
  }

  function updateFromEvent(update: NormalizedMonitorUpdate): void {
    const next = applyMonitorUpdate(update);
    providers.value = next.providers;
    score.value = next.score;
    movement.value = next.movement;
    activeProviderCount.value = next.activeProviderCount;
    lastUpdate.value = next.lastUpdate;
    workflowState.value = next.workflowState;
    workflowMessage.value = next.workflowMessage;
    developerSummary.value = next.developerSummary;
    reminderNeeded.value = next.reminderNeeded;
    focusTask.value = next.focusTask;
    nextAction.value = next.nextAction;
    riskItems.value = next.riskItems;
    workflowConfidence.value = next.workflowConfidence;
    workflowJudgment.value = next.workflowJudgment;
    monitorHealth.value = next.monitorHealth;
    persist();
  }

  return {
    providers,
    score,
    movement,
    activeProviderCount,
    lastUpdate,
    workflowState,
    workflowMessage,
    developerSummary,
    reminderNeeded,
    focusTask,
    nextAction,
    riskItems,
    workflowConfidence,
    workflowJudgment,
    monitorHealth,
    activeProviders,
    topRisks,
    highRisks,
    focusNeedsAttention,
    hasActionableState,
    isDegraded,
    needsAttention,
    updateFromEvent,
    persist,
  };
});
