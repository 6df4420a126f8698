// The tasks: replaced by every monitor update, patched by intervention write-backs, and kept for
// a day so a restarted page shows what it knew. The deriving window writes them; the others
// take in what it stored.
import { defineStore } from 'pinia';
import { computed, ref, toRaw } from 'vue';
import {
  getStatusColor,
  getStatusLabel,
  interventionCandidateOrder,
  isBlocked,
  isRecord,
  isInterventionRelevant,
  isWaiting,
  matchTaskIdentity,
  normalizeTask,
  sortTasks,
  trimmedText,
  type TaskIdentity,
  type TaskRecord,
} from '../model/tasks';
import { createPersistedRecord, RECORDS } from '../persistence/record';
import { followStoredKey, isRecordWriter } from '../persistence/sync';

export interface TaskSnapshot {
  tasks: TaskRecord[];
  lastUpdate: number;
}

// A stored list goes through the normaliser again, so attention and score follow today's clock.
// An element that is not a record makes the whole stored list unusable.
export function readTaskSnapshot(payload: unknown): TaskSnapshot {
  const p = isRecord(payload) ? payload : {};
  const list = Array.isArray(p.tasks) ? p.tasks : [];
  const tasks = list.map((entry) => {
    if (!isRecord(entry)) throw new TypeError('stored task is not a record');
    return normalizeTask(entry);
  });
  const lastUpdate = typeof p.lastUpdate === 'number' && Number.isFinite(p.lastUpdate) ? p.lastUpdate : 0;
  return { tasks, lastUpdate };
}

// The update's stamp moves every few seconds; the tasks themselves rarely do.
const TASK_VOLATILE_KEYS = ['lastUpdate'];

const snapshotRecord = () =>
  createPersistedRecord<TaskSnapshot>({
    ...RECORDS.tasks,
    volatileKeys: TASK_VOLATILE_KEYS,
    serialize: (value) => value,
    deserialize: readTaskSnapshot,
  });

const isSubtask = (t: TaskRecord) => t.hierarchy?.isSubtask === true || t.depth > 0;
const notIdleOrDone = (t: TaskRecord) => t.status !== 'idle' && t.status !== 'completed';

export const useTasksStore = defineStore('tasks', () => {
  const record = snapshotRecord();
  const restored = record.load();
  const tasks = ref<TaskRecord[]>(restored?.tasks ?? []);
  const lastUpdate = ref(restored?.lastUpdate ?? 0);

  if (!isRecordWriter()) {
    followStoredKey(record.key, (text) => {
      const taken = record.take(text);
      if (!taken) return;
      tasks.value = taken.tasks;
      lastUpdate.value = taken.lastUpdate;
    });
  }

  const sortedTasks = computed(() => sortTasks(tasks.value));
  const activeTasks = computed(() => sortedTasks.value.filter(notIdleOrDone));
  const completedTasks = computed(() => sortedTasks.value.filter((t) => t.status === 'completed'));
  const blockedTasks = computed(() => sortedTasks.value.filter(isBlocked));
  const waitingTasks = computed(() => sortedTasks.value.filter(isWaiting));
  const staleTasks = computed(() => sortedTasks.value.filter((t) => t.attentionState === 'stale'));
  const overdueTasks = computed(() => sortedTasks.value.filter((t) => t.attentionState === 'overdue'));
  const dueSoonTasks = computed(() => sortedTasks.value.filter((t) => t.attentionState === 'due_soon'));
  const rootTasks = computed(() => sortedTasks.value.filter((t) => !isSubtask(t)));
  const subTasks = computed(() => sortedTasks.value.filter(isSubtask));
  const interventionRelevantTasks = computed(() => sortedTasks.value.filter(isInterventionRelevant));
  const interventionCandidates = computed(() => interventionCandidateOrder(interventionRelevantTasks.value));
  const primaryInterventionCandidate = computed(() => interventionCandidates.value[0] ?? null);
  const actionableTasks = computed(() => sortedTasks.value.filter((t) => !isBlocked(t) && !isWaiting(t) && notIdleOrDone(t)));
  const focusTask = computed(() => sortedTasks.value[0] ?? null);

  const waitingCount = computed(() => waitingTasks.value.length);
  const blockedCount = computed(() => blockedTasks.value.length);
  const completedCount = computed(() => completedTasks.value.length);
  const errorCount = computed(() => tasks.value.filter((t) => t.status === 'error').length);
  const activeCount = computed(() => tasks.value.filter(notIdleOrDone).length);
  const hasError = computed(() => errorCount.value > 0);
  const hasWaiting = computed(() => waitingCount.value > 0);
  const hasBlocked = computed(() => blockedCount.value > 0);
  const totalActiveSessions = computed(() => activeTasks.value.reduce((sum, t) => sum + t.activeSessions, 0));

  // Where several tasks share a key, the last one in the list is kept.
  const taskMap = computed(() => {
    const map = new Map<string, TaskRecord>();
    for (const t of tasks.value) map.set(t.taskId ?? t.sourceKey ?? t.name, t);
    return map;
  });
  const taskRunMap = computed(() => {
    const map = new Map<string, TaskRecord>();
    for (const t of tasks.value) if (t.taskRunId) map.set(t.taskRunId, t);
    return map;
  });
  const sourceToolRunMap = computed(() => {
    const map = new Map<string, TaskRecord>();
    for (const t of tasks.value) if (t.sourceToolRunId) map.set(t.sourceToolRunId, t);
    return map;
  });

  function persist(): void {
    record.save({ tasks: toRaw(tasks.value).map((t) => toRaw(t)), lastUpdate: lastUpdate.value });
  }

  function clearPersisted(): void {
    record.clear();
  }

  function updateTasks(list: readonly unknown[], time: number): void {
    const received = Array.isArray(list) ? list : [];
    tasks.value = received.filter(isRecord).map(normalizeTask);
    lastUpdate.value = time;
    persist();
  }

  // The first key the identity has decides; an id that is not known gives null, unlike
  // matchTaskIdentity, which tries the next key.
  function findTask(identity: Partial<TaskIdentity> | null | undefined): TaskRecord | null {
    if (!identity) return null;
    const runId = trimmedText(identity.taskRunId);
    if (runId !== null) return taskRunMap.value.get(runId) ?? null;
    const toolRunId = trimmedText(identity.sourceToolRunId);
    if (toolRunId !== null) return sourceToolRunMap.value.get(toolRunId) ?? null;
    const taskId = trimmedText(identity.taskId);
    if (taskId !== null) return taskMap.value.get(taskId) ?? null;
    return null;
  }

  function applyActionWriteback(
    taskId: string | null | undefined,
    patch: object,
    identity?: Partial<TaskIdentity> | null,
  ): boolean {
    const givenId = trimmedText(taskId);
    const wanted: Partial<TaskIdentity> = { ...(identity ?? {}) };
    if (trimmedText(wanted.taskId) === null) wanted.taskId = givenId;
    if (givenId === null && trimmedText(wanted.taskRunId) === null && trimmedText(wanted.sourceToolRunId) === null) return false;

    const found = matchTaskIdentity(tasks.value, wanted);
    if (!found) return false;
    const index = tasks.value.indexOf(found);
    const next: Record<string, unknown> = { ...toRaw(found), ...patch };
    next.taskId = found.taskId ?? givenId ?? undefined;
    if (next.taskId === undefined) delete next.taskId;
    next.actionWriteback = 'actionWriteback' in patch ? (patch as { actionWriteback: unknown }).actionWriteback : (found.actionWriteback ?? null);

    const list = tasks.value.slice();
    list[index] = normalizeTask(next);
    tasks.value = list;
    lastUpdate.value = Math.max(lastUpdate.value, Date.now());
    persist();
    return true;
  }

  function getTaskChildren(taskId: string | null | undefined): TaskRecord[] {
    const id = trimmedText(taskId);
    if (id === null) return [];
    return sortedTasks.value.filter((t) => t.parentTaskId === id);
  }

  function getTaskParent(task: { parentTaskId?: string | null } | null | undefined): TaskRecord | null {
    const parentId = trimmedText(task?.parentTaskId);
    return parentId === null ? null : (taskMap.value.get(parentId) ?? null);
  }

  return {
    tasks,
    lastUpdate,
    sortedTasks,
    activeTasks,
    completedTasks,
    blockedTasks,
    waitingTasks,
    staleTasks,
    overdueTasks,
    dueSoonTasks,
    rootTasks,
    subTasks,
    interventionRelevantTasks,
    interventionCandidates,
    primaryInterventionCandidate,
    actionableTasks,
    focusTask,
    waitingCount,
    blockedCount,
    completedCount,
    errorCount,
    activeCount,
    hasError,
    hasWaiting,
    hasBlocked,
    totalActiveSessions,
    taskMap,
    taskRunMap,
    sourceToolRunMap,
    updateTasks,
    applyActionWriteback,
    findTask,
    getTaskChildren,
    getTaskParent,
    getStatusColor,
    getStatusLabel,
    persist,
    clearPersisted,
  };
});
