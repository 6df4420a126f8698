// How tasks and the records that refer to them (intervention items, queue entries, provider-reply
// completions) find each other: a run of a task, the tool run a source reported, the task itself.
import { trimmedText, type Rec } from './text';
import type { TaskIdentity } from './types';

export function normalizeTaskIdentity(record: object | null | undefined): TaskIdentity {
  const r = (record ?? {}) as Rec;
  const taskId = trimmedText(r.taskId);
  return {
    taskId,
    taskRunId: trimmedText(r.taskRunId),
    sourceToolRunId: trimmedText(r.sourceToolRunId) ?? trimmedText(r.sourceRef) ?? taskId,
  };
}

// The most specific id of the identity: what intervention items and queue entries key on.
export function taskWorkKey(identity: Partial<TaskIdentity> | null | undefined): string | null {
  if (!identity) return null;
  return trimmedText(identity.taskRunId) ?? trimmedText(identity.sourceToolRunId) ?? trimmedText(identity.taskId);
}

// The first record the identity designates; a key that finds nothing gives way to the next one.
export function matchTaskIdentity<T extends object>(
  records: readonly T[],
  identity: Partial<TaskIdentity> | null | undefined,
): T | null {
  if (!identity) return null;
  for (const field of ['taskRunId', 'sourceToolRunId', 'taskId'] as const) {
    const wanted = trimmedText(identity[field]);
    if (wanted === null) continue;
    const found = records.find((r) => trimmedText((r as Rec)[field]) === wanted);
    if (found) return found;
  }
  return null;
}
