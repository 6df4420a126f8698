// One "monitor-update" as the pages use it: every field defaulted, every task related to the
// update's health, risks and focus, then filtered by the user's privacy choice.
import type { MonitorPrivacy } from '../../stores/settings';
import { t } from '../../texts';
import { normalizeMonitorHealth } from './health';
import { applyMonitorPrivacy } from './privacy';
import { asList, asRecord, distinctTexts, folded, isFiniteNumber, isRecord, trimmedText } from './read';
import type {
  BlockerEntry,
  EnrichedTask,
  FocusTask,
  MonitorHealth,
  NormalizedMonitorUpdate,
  Ownership,
  ProviderSnapshot,
  Rec,
  RiskItem,
  RiskLevel,
  SourceState,
  TaskPriority,
} from './types';

// A task counts as aged after this long without a meaningful event.
const AGED_AFTER_MS = 720_000;
const PRIORITIES: readonly TaskPriority[] = ['urgent', 'high', 'medium', 'low'];

export function clampConfidence(value: unknown): number {
  return isFiniteNumber(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export function normalizeFocusTask(received: unknown): FocusTask | null {
  if (!isRecord(received)) return null;
  return {
    ...received,
    taskId: received.taskId ?? null,
    waitingFor: trimmedText(received.waitingFor),
    suggestedActions: distinctTexts(asList(received.suggestedActions)),
  };
}

// `owner` stands in for a missing owner name of the ownership record.
export function normalizeOwnership(received: unknown, owner?: unknown): Ownership | null {
  const o = asRecord(received);
  const ownership: Ownership = {
    ownerId: trimmedText(o.ownerId),
    ownerName: trimmedText(o.ownerName) ?? trimmedText(owner),
    team: trimmedText(o.team),
    role: trimmedText(o.role),
  };
  return Object.values(ownership).every((v) => v === null) ? null : ownership;
}

// A present text: empty texts of records that are not trimmed here still count.
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

// An empty needle would be found in every text; it finds nothing instead.
const mentions = (haystack: unknown, needle: string): boolean => needle !== '' && folded(haystack).includes(needle);

function sourceKey(parts: unknown[]): string {
  return parts
    .map((p) => folded(trimmedText(p) ?? ''))
    .filter((p) => p !== '')
    .join(' ');
}

function matchSource(task: Rec, health: MonitorHealth): SourceState | null {
  const key = sourceKey([task.tool, task.sourceType, task.sourceRef]);
  if (key === '') return null;
  for (const state of health.sourceStates) {
    const stateKey = sourceKey([state.sourceId, state.sourceName]);
    if (stateKey !== '' && (stateKey.includes(key) || key.includes(stateKey))) return state;
  }
  return null;
}

function normalizeBlockers(received: unknown): BlockerEntry[] {
  return asList(received)
    .map((entry) => {
      const b = asRecord(entry);
      return {
        id: trimmedText(b.id),
        label: trimmedText(b.label) ?? '',
        type: trimmedText(b.type) ?? 'dependency',
        status: trimmedText(b.status) ?? 'open',
      };
    })
    .filter((b) => b.label !== '');
}

// The update here is the received one, with its health normalised and its confidence clamped.
export function enrichMonitorTask(received: unknown, update: { monitorHealth: MonitorHealth; workflowConfidence: number; [key: string]: unknown }): EnrichedTask {
  const task = asRecord(received);
  const focus = normalizeFocusTask(update.focusTask);
  const matched = matchSource(task, update.monitorHealth);
  const name = folded(task.name);
  const tool = folded(task.tool);
  const status = task.status;

  const lastEvent = task.lastMeaningfulEventAt;
  const aged =
    isFiniteNumber(lastEvent) && lastEvent !== 0 && isFiniteNumber(update.timestamp) && update.timestamp - lastEvent >= AGED_AFTER_MS;

  const related = asList(update.riskItems)
    .map(asRecord)
    .filter((r) => mentions(r.source, name) || mentions(r.source, tool) || mentions(r.title, name) || mentions(r.detail, name));
  const relatedAt = (level: RiskLevel) => related.some((r) => trimmedText(r.level) === level);

  const sourceRisk: RiskLevel | null =
    status === 'error' || matched?.state === 'unavailable'
      ? 'high'
      : matched?.state === 'degraded' || aged
        ? 'medium'
        : null;
  const riskLevel: RiskLevel | null =
    relatedAt('high') || sourceRisk === 'high'
      ? 'high'
      : relatedAt('medium') || sourceRisk === 'medium'
        ? 'medium'
        : relatedAt('low')
          ? 'low'
          : null;

  const focusMatched =
    focus !== null &&
    ((task.taskId != null && focus.taskId != null && task.taskId === focus.taskId) ||
      mentions(focus.title, name) ||
      mentions(focus.source, tool));

  const waitingFor = trimmedText(task.waitingFor);
  const waitingReason = trimmedText(asRecord(task.waiting).reason);
  const firstRisk = related[0];
  const description = text(task.description);

  const suggestedActions = distinctTexts([
    ...asList(task.suggestedActions),
    ...(focusMatched ? [...focus.suggestedActions, focus.recommendedAction] : []),
  ]);

  const hint = (): string | null => {
    if (status === 'waiting') return waitingFor ?? waitingReason ?? t('taskHintWaiting');
    if (status === 'error') return trimmedText(task.errorMessage) ?? t('taskHintError');
    if (riskLevel === 'high') return text(firstRisk?.detail) ?? (matched ? matched.message : null) ?? t('taskHintRisk');
    if (focusMatched) return text(focus.detail) ?? description;
    return description;
  };

  const recommended = (): string | null => {
    const own = trimmedText(task.recommendedAction);
    if (own !== null) return own;
    const fromFocus = focusMatched ? trimmedText(focus.recommendedAction) : null;
    if (fromFocus !== null) return fromFocus;
    if (suggestedActions.length > 0) return suggestedActions[0];
    if (status === 'waiting') return t('taskNextWaiting');
    if (status === 'error') return t('taskNextError');
    if (riskLevel === 'high') return t('taskNextRisk');
    return null;
  };

  const owner = trimmedText(task.owner) ?? trimmedText(asRecord(task.ownership).ownerName);
  const enriched: EnrichedTask = {
    ...task,
    riskLevel,
    riskTitles: related.map((r) => text(r.title)).filter((t): t is string => t !== null),
    riskSource: text(firstRisk?.source) ?? matched?.sourceName ?? null,
    focusMatched,
    interventionHint: trimmedText(task.interventionHint) ?? hint(),
    interventionReason:
      trimmedText(task.interventionReason) ??
      waitingFor ??
      waitingReason ??
      text(firstRisk?.title) ??
      (matched ? matched.message : null) ??
      description,
    recommendedAction: recommended(),
    suggestedActions,
    blockers: normalizeBlockers(task.blockers),
    blockedBy: distinctTexts(asList(task.blockedBy)),
    waitingFor,
    ownership: normalizeOwnership(task.ownership, task.owner),
    priority: PRIORITIES.includes(task.priority as TaskPriority) ? (task.priority as TaskPriority) : 'medium',
    monitorState: trimmedText(task.monitorState) ?? matched?.state ?? null,
    monitorMessage: trimmedText(task.monitorMessage) ?? (matched ? matched.message : null),
    monitorConfidence: isFiniteNumber(task.monitorConfidence) ? task.monitorConfidence : update.workflowConfidence,
  };
  if (owner !== null) enriched.owner = owner;
  else delete enriched.owner;
  return enriched;
}

function normalizeProvider(received: unknown): ProviderSnapshot {
  const p = asRecord(received);
  const rawText = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    ...p,
    providerId: trimmedText(p.providerId) ?? rawText(p.providerName),
    providerName: trimmedText(p.providerName) ?? rawText(p.providerId),
    taskDescription: trimmedText(p.taskDescription),
    errorMessage: trimmedText(p.errorMessage),
    activeSessionCount: isFiniteNumber(p.activeSessionCount) ? p.activeSessionCount : 0,
  };
}

function normalizeRiskItem(received: unknown): RiskItem {
  const r = asRecord(received);
  return {
    ...r,
    level: trimmedText(r.level) ?? 'low',
    title: trimmedText(r.title) ?? '',
    detail: trimmedText(r.detail) ?? '',
    source: trimmedText(r.source) ?? '',
  };
}

// Reads no clock; besides its arguments only the page's language.
export function normalizeMonitorUpdate(raw: unknown, settings: { monitorPrivacy: MonitorPrivacy }): NormalizedMonitorUpdate {
  const received = asRecord(raw);
  const base = {
    ...received,
    monitorHealth: normalizeMonitorHealth(received.monitorHealth),
    workflowConfidence: clampConfidence(received.workflowConfidence),
  };
  const update: NormalizedMonitorUpdate = {
    ...base,
    providers: asList(received.providers).map(normalizeProvider),
    activeTasks: asList(received.activeTasks).map((task) => enrichMonitorTask(task, base)),
    workflowState: trimmedText(received.workflowState) ?? 'idle',
    workflowMessage: trimmedText(received.workflowMessage) ?? '',
    developerSummary: trimmedText(received.developerSummary) ?? '',
    reminderNeeded: received.reminderNeeded === true,
    focusTask: normalizeFocusTask(received.focusTask),
    nextAction: trimmedText(received.nextAction),
    riskItems: asList(received.riskItems).map(normalizeRiskItem),
    activeProviderCount: 0,
  };
  return applyMonitorPrivacy(update, settings.monitorPrivacy);
}
