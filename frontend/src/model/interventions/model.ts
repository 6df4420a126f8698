// Pure rules of the intervention list: normalisation, statuses, expiry, ordering and the merge
// by which a re-derived item replaces the stored one. The store wraps these.
import type {
  ActionExecution,
  ActionResult,
  InterventionAction,
  InterventionActionInput,
  InterventionDecision,
  InterventionItem,
  InterventionItemInput,
  InterventionStatus,
} from './types';
import { isRecord, trimmedText } from '../tasks';

export const TERMINAL_STATUSES: readonly InterventionStatus[] = ['dismissed', 'expired', 'executed', 'failed'];

export const isTerminalStatus = (status: unknown): boolean => TERMINAL_STATUSES.includes(status as InterventionStatus);

// Null and 0 mean the item never expires.
export function isExpired(item: Pick<InterventionItem, 'expiresAt'>, now: number): boolean {
  const at = item.expiresAt;
  return typeof at === 'number' && at > 0 && at <= now;
}

export const isActive = (item: InterventionItem, now: number): boolean =>
  !isTerminalStatus(item.status) && !isExpired(item, now);

// An item the user has to act on: a request for approval or input, a failure, or a high risk
// (a source that is down carries one). A suggestion about a healthy task asks nothing of the user.
export const needsUser = (item: Pick<InterventionItem, 'kind' | 'riskLevel'>): boolean =>
  item.kind === 'approval' || item.kind === 'error' || item.riskLevel === 'high';

export const PRIORITY_RANK: Readonly<Record<string, number>> = { urgent: 0, high: 1, medium: 2, low: 3 };

// A priority outside the list ranks after "low".
export const priorityRank = (priority: unknown): number =>
  typeof priority === 'string' && Object.prototype.hasOwnProperty.call(PRIORITY_RANK, priority)
    ? PRIORITY_RANK[priority]
    : 4;

const DECISION_STATUS: Readonly<Record<InterventionDecision, InterventionStatus>> = {
  approved: 'approved',
  continued: 'continued',
  held: 'held',
  dismissed: 'dismissed',
  retried: 'pending',
  opened: 'presented',
  stopped: 'failed',
  selected: 'presented',
};

export const statusForDecision = (decision: InterventionDecision): InterventionStatus =>
  DECISION_STATUS[decision] ?? 'presented';

const DECISION_MESSAGE: Readonly<Record<InterventionDecision, string>> = {
  approved: 'Approved {label} for {title}',
  continued: 'Continuing {title}',
  held: 'Held {title}',
  dismissed: 'Dismissed {title}',
  retried: 'Retry requested for {title}',
  opened: 'Opened details for {title}',
  stopped: 'Stopped {title}',
  selected: 'Selected {label} for {title}',
};

export function actionResultMessage(
  decision: InterventionDecision,
  label: string,
  title: string,
  note?: string | null,
): string {
  if (typeof note === 'string' && note.trim() !== '') return note;
  const template = DECISION_MESSAGE[decision];
  if (template === undefined) return label;
  // One pass, so a label that itself contains "{title}" is not filled in again.
  return template.replace(/\{(label|title)\}/g, (_, name: string) => (name === 'label' ? label : title));
}

export const defaultExecution = (): ActionExecution => ({
  state: 'idle',
  attempts: 0,
  holdReason: null,
  error: null,
  result: null,
});

export function normalizeAction(action: InterventionActionInput | InterventionAction): InterventionAction {
  const execution = isRecord(action.execution) ? action.execution : {};
  return {
    ...action,
    payload: isRecord(action.payload) ? action.payload : {},
    execution: { ...defaultExecution(), ...execution } as ActionExecution,
  };
}

export function normalizeItem(input: InterventionItemInput | InterventionItem): InterventionItem {
  return {
    ...input,
    taskRunId: trimmedText(input.taskRunId),
    sourceToolRunId: trimmedText(input.sourceToolRunId),
    actions: Array.isArray(input.actions) ? input.actions.filter(isRecord).map((a) => normalizeAction(a as InterventionActionInput)) : [],
    actionLog: Array.isArray(input.actionLog) ? input.actionLog : [],
    lastDecision: input.lastDecision ?? null,
    lastDecisionAt: input.lastDecisionAt ?? null,
    resolutionNote: input.resolutionNote ?? null,
  } as InterventionItem;
}

// Incoming against stored: newer wins, then more urgent, then at least as many actions.
export function shouldReplace(incoming: InterventionItem, stored: InterventionItem): boolean {
  if (incoming.updatedAt !== stored.updatedAt) return incoming.updatedAt > stored.updatedAt;
  const a = priorityRank(incoming.priority);
  const b = priorityRank(stored.priority);
  if (a !== b) return a < b;
  return incoming.actions.length >= stored.actions.length;
}

// The request an item stands for: its own key when it has one, else the situation it was
// derived from.
const requestOf = (item: InterventionItem): string | null => trimmedText(item.requestKey) ?? trimmedText(item.dedupeKey);

// A decision holds for the request it was made on. An item that went stale (expired) and is
// derived again, or whose request changed (the task now waits for something else, or failed
// instead of waiting), is a new occurrence and asks again; otherwise a recurring source outage,
// or a task that fails after its reminder was dismissed, would never be shown again.
function isNewRequest(incoming: InterventionItem, stored: InterventionItem): boolean {
  if (stored.status === 'expired') return true;
  const a = requestOf(incoming);
  const b = requestOf(stored);
  return a !== null && b !== null && a !== b;
}

// The incoming actions, each keeping the run it already had for this request, so an approval
// that went out stays sent and is not offered again by the next update.
function keepRuns(incoming: readonly InterventionAction[], stored: readonly InterventionAction[]): InterventionAction[] {
  return incoming.map((action) => {
    const before = stored.find((a) => a.id === action.id);
    return before ? { ...action, execution: before.execution } : action;
  });
}

export function mergeItems(stored: InterventionItem, incoming: InterventionItem): InterventionItem {
  if (isNewRequest(incoming, stored)) {
    return normalizeItem({
      ...stored,
      ...incoming,
      id: stored.id,
      createdAt: stored.status === 'expired' ? incoming.createdAt : stored.createdAt,
      actionLog: incoming.actionLog.length > 0 ? incoming.actionLog : stored.actionLog,
      lastDecision: incoming.lastDecision ?? null,
      lastDecisionAt: incoming.lastDecisionAt ?? null,
      resolutionNote: incoming.resolutionNote ?? null,
    });
  }
  // The same request: what was decided on it stays; a plain "pending" from the next update
  // says nothing new.
  const keepStatus = isTerminalStatus(stored.status) || incoming.status === 'pending';
  return normalizeItem({
    ...stored,
    ...incoming,
    id: stored.id,
    createdAt: stored.createdAt,
    status: keepStatus ? stored.status : incoming.status,
    actions: keepRuns(incoming.actions, stored.actions),
    actionLog: incoming.actionLog.length > 0 ? incoming.actionLog : stored.actionLog,
    lastDecision: incoming.lastDecision ?? stored.lastDecision ?? null,
    lastDecisionAt: incoming.lastDecisionAt ?? stored.lastDecisionAt ?? null,
    resolutionNote: incoming.resolutionNote ?? stored.resolutionNote ?? null,
  });
}

// Two items that differ at most in their stamps and lifetime.
function sameItem(a: InterventionItem, b: InterventionItem): boolean {
  const strip = (item: InterventionItem) => ({ ...item, updatedAt: 0, expiresAt: 0 });
  return JSON.stringify(strip(a)) === JSON.stringify(strip(b));
}

// A standing item's lifetime moves on only once half of it has passed: every window then sees a
// lifetime that is still running, and the record is not rewritten at every update.
function extendsLifetime(stored: InterventionItem, merged: InterventionItem): boolean {
  const before = stored.expiresAt;
  const after = merged.expiresAt;
  if (before === after) return false;
  if (typeof before !== 'number' || typeof after !== 'number' || before <= 0 || after <= 0) return true;
  return after < before || after - before >= (after - merged.updatedAt) / 2;
}

// The list after one upsert; the same list object when nothing changed.
export function upsertInto(items: readonly InterventionItem[], input: InterventionItemInput | InterventionItem): InterventionItem[] {
  const incoming = normalizeItem(input);
  let index = -1;
  const key = trimmedText(incoming.dedupeKey);
  if (key !== null) index = items.findIndex((item) => item.id !== incoming.id && item.dedupeKey === key);
  if (index < 0) index = items.findIndex((item) => item.id === incoming.id);
  if (index < 0) return [...items, incoming];
  const stored = items[index];
  if (!shouldReplace(incoming, stored)) return items as InterventionItem[];
  const merged = mergeItems(stored, incoming);
  // The same item derived again is no change: it keeps its time of last change, so what
  // follows from that time (request versions, queue transitions, the timeline) stays put.
  if (sameItem(merged, stored)) {
    if (!extendsLifetime(stored, merged)) return items as InterventionItem[];
    const next = items.slice();
    next[index] = { ...stored, expiresAt: merged.expiresAt };
    return next;
  }
  const next = items.slice();
  next[index] = merged;
  return next;
}

// Most urgent first; within one priority the newest change first.
export function activeSorted(items: readonly InterventionItem[], now: number): InterventionItem[] {
  return items
    .filter((item) => isActive(item, now))
    .sort((a, b) => priorityRank(a.priority) - priorityRank(b.priority) || b.updatedAt - a.updatedAt);
}

export function primaryActionOf(item: InterventionItem | null): InterventionAction | null {
  if (!item) return null;
  return (
    item.actions.find((a) => a.id === item.recommendedActionId) ??
    item.actions.find((a) => a.style === 'primary') ??
    item.actions[0] ??
    null
  );
}

export const ACTION_LOG_LIMIT = 12;

export function appendToLog(log: readonly ActionResult[], result: ActionResult): ActionResult[] {
  return [...log, result].slice(-ACTION_LOG_LIMIT);
}

// Items derived from the monitor whose task no longer qualifies (it stopped waiting, finished
// or is gone) are resolved: they expire now. The same list object when none was open.
export const DERIVED_PREFIX = 'monitor:';
export const RESOLVED_NOTE = 'resolved: no longer reported by the monitor';

export function resolveUnreported(items: readonly InterventionItem[], reported: ReadonlySet<string>, now: number): InterventionItem[] {
  let changed = false;
  const next = items.map((item) => {
    if (!item.id.startsWith(DERIVED_PREFIX) || reported.has(item.id) || isTerminalStatus(item.status)) return item;
    changed = true;
    return { ...item, status: 'expired' as const, resolutionNote: RESOLVED_NOTE, updatedAt: now };
  });
  return changed ? next : (items as InterventionItem[]);
}

export interface ItemBounds {
  maxItems: number;
  // Finished items untouched for longer than this go.
  maxAgeMs: number;
}

export const ITEM_BOUNDS: Readonly<ItemBounds> = { maxItems: 20, maxAgeMs: 86_400_000 };

// At most `maxItems` items and no finished one older than `maxAgeMs`; finished items leave
// first, the oldest first. The same list object when nothing had to go.
export function boundItems(items: readonly InterventionItem[], now: number, bounds: ItemBounds = ITEM_BOUNDS): InterventionItem[] {
  const horizon = now - bounds.maxAgeMs;
  let kept = items.filter((item) => !(isTerminalStatus(item.status) && item.updatedAt < horizon));
  if (kept.length > bounds.maxItems) {
    // Finished before open, then the oldest change first.
    const order = kept
      .map((item, index) => ({ item, index }))
      .sort(
        (a, b) =>
          Number(isTerminalStatus(b.item.status)) - Number(isTerminalStatus(a.item.status)) || a.item.updatedAt - b.item.updatedAt,
      );
    const drop = new Set(order.slice(0, kept.length - bounds.maxItems).map((o) => o.index));
    kept = kept.filter((_, index) => !drop.has(index));
  }
  return kept.length === items.length ? (items as InterventionItem[]) : kept;
}

// A stored list element the store can use, or nothing.
export function readStoredItem(value: unknown): InterventionItem | null {
  if (!isRecord(value) || typeof value.id !== 'string') return null;
  return normalizeItem(value as unknown as InterventionItemInput);
}
