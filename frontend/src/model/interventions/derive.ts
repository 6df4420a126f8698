// Interventions derived from one monitor update: an item for every task that waits, failed,
// carries high risk or is the focused task with a hint, and one for every monitor source that is
// degraded or unavailable. Items carry stable ids, so the same situation refreshes its item.
import { lang, textsIn, type Lang, type TextKey } from '../../texts';
import { dedupeTexts, firstText, isRecord, normalizeTaskIdentity, taskWorkKey, trimmedText } from '../tasks';
import { assessExecutionLane, evaluateActionPolicy } from '../workflow/policy';
import type {
  InterventionActionInput,
  InterventionItemInput,
  InterventionPolicy,
  InterventionPriority,
  InterventionStatus,
  PolicyMode,
} from './types';

export interface DerivationTexts {
  approveAndContinueLabel: string;
  holdForNowLabel: string;
  approveAndContinueMessageTemplate: string;
  retryWithWritebackLabel: string;
  openDetailsLabel: string;
  dismissForNowLabel: string;
  needsQuickLookSummary: string;
  sourceMonitorUnavailableTitleSuffix: string;
  sourceMonitorDegradedTitleSuffix: string;
  sourceMonitorUnavailableSummary: string;
  sourceMonitorDegradedSummary: string;
}

const DERIVATION_KEYS = {
  approveAndContinueLabel: 'interventionApproveAndContinueLabel',
  holdForNowLabel: 'interventionHoldForNowLabel',
  approveAndContinueMessageTemplate: 'interventionApproveAndContinueMessageTemplate',
  retryWithWritebackLabel: 'interventionRetryWithWritebackLabel',
  openDetailsLabel: 'interventionOpenDetailsLabel',
  dismissForNowLabel: 'interventionDismissForNowLabel',
  needsQuickLookSummary: 'interventionNeedsQuickLookSummary',
  sourceMonitorUnavailableTitleSuffix: 'interventionSourceMonitorUnavailableTitleSuffix',
  sourceMonitorDegradedTitleSuffix: 'interventionSourceMonitorDegradedTitleSuffix',
  sourceMonitorUnavailableSummary: 'interventionSourceMonitorUnavailableSummary',
  sourceMonitorDegradedSummary: 'interventionSourceMonitorDegradedSummary',
} as const satisfies Record<keyof DerivationTexts, TextKey>;

export const derivationTexts = (language: Lang = lang.value): DerivationTexts => textsIn(language, DERIVATION_KEYS);

// The fields of an enriched monitor task that derivation reads, each read defensively.
export interface DerivationTask {
  status?: unknown;
  riskLevel?: unknown;
  priority?: unknown;
  focusMatched?: unknown;
  interventionHint?: unknown;
  interventionReason?: unknown;
  suggestedActions?: unknown;
  recommendedAction?: unknown;
  nextActionHint?: unknown;
  waitingFor?: unknown;
  errorMessage?: unknown;
  description?: unknown;
  monitorMessage?: unknown;
  riskTitles?: unknown;
  name?: unknown;
  tool?: unknown;
  // its `provider`
  source?: unknown;
  sourceType?: unknown;
  sourceRef?: unknown;
  sourceKey?: unknown;
  taskId?: unknown;
  taskRunId?: unknown;
  sourceToolRunId?: unknown;
  // its `lastDecision`, `resultSummary`, `pendingActionId` and `updatedAt`
  actionWriteback?: unknown;
}

export interface SourceState {
  sourceId?: unknown;
  sourceName?: unknown;
  state?: unknown;
  message?: unknown;
}

export interface DerivationHealth {
  sourceStates?: unknown;
}

export const SOURCE_ITEM_LIFETIME_MS = 1_200_000;

// The first text given at all: in payloads and ids an empty text still counts.
const given = (...values: unknown[]): string | null =>
  (values.find((v) => typeof v === 'string') as string | undefined) ?? null;

const RISK_LEVELS = ['high', 'medium', 'low'];
const REPLYING_SOURCES = ['openclaw', 'autoclaw'];

function qualifies(task: DerivationTask): boolean {
  return (
    task.status === 'waiting' ||
    task.status === 'error' ||
    task.riskLevel === 'high' ||
    (task.focusMatched === true && trimmedText(task.interventionHint) !== null)
  );
}

const WRITEBACK_STATUS: Readonly<Record<string, InterventionStatus>> = {
  approved: 'approved',
  continued: 'continued',
  retried: 'continued',
  held: 'held',
  dismissed: 'dismissed',
};

function statusFromWriteback(decision: unknown): InterventionStatus {
  return typeof decision === 'string' && Object.prototype.hasOwnProperty.call(WRITEBACK_STATUS, decision)
    ? WRITEBACK_STATUS[decision]
    : 'pending';
}

const identityOf = (task: DerivationTask) => normalizeTaskIdentity(task as Record<string, unknown>);

function taskReference(task: DerivationTask): string {
  return taskWorkKey(identityOf(task)) ?? `${given(task.tool) ?? ''}:${given(task.name) ?? ''}`;
}

function buildActions(task: DerivationTask, texts: DerivationTexts): InterventionActionInput[] {
  const waiting = task.status === 'waiting';
  const failed = task.status === 'error';
  const subject = given(task.taskId, task.name) ?? '';
  const replying = REPLYING_SOURCES.includes(task.sourceType as string);
  const provider = isRecord(task.source) ? task.source.provider : undefined;
  const providerName = given(provider, task.tool);
  const replyTarget = {
    sessionKey: given(task.taskId, task.sourceRef, task.name),
    providerId: given(task.sourceRef, task.taskId),
    providerName,
    continueStrategy: 'append',
    replyChannel: 'session',
    conversationId: given(task.taskId, task.sourceRef),
    taskName: task.name,
    waitingFor: task.waitingFor,
  };
  const replyKey = given(task.taskId, task.sourceRef, task.name);
  // One key per request: a later, different request of the same task is a new reply.
  const asked = trimmedText(task.waitingFor);
  const forRequest = asked !== null ? `:${asked}` : '';
  const actions: InterventionActionInput[] = [];
  const add = (
    id: string,
    label: string,
    kind: string,
    style: string,
    mode: string,
    adapterKey: string,
    extra: Record<string, unknown> = {},
    requiresConfirmation = false,
  ) => {
    actions.push({
      id: `${subject}-${id}`,
      label,
      kind,
      style,
      ...(requiresConfirmation ? { requiresConfirmation: true } : {}),
      executionMode: mode,
      adapterKey,
      payload: {
        taskId: task.taskId,
        taskRunId: task.taskRunId,
        sourceToolRunId: task.sourceToolRunId,
        sourceType: task.sourceType,
        sourceRef: task.sourceRef,
        sourceKey: task.sourceKey,
        waitingFor: task.waitingFor,
        recommendedAction: task.recommendedAction,
        actionKind: kind,
        actionId: `${subject}:${kind}`,
        actionLabel: label,
        label,
        ...extra,
      },
    });
  };
  const replyOr = (extra: Record<string, unknown>): [string, string, Record<string, unknown>] =>
    replying ? ['provider_reply', 'provider-reply.default', { ...replyTarget, ...extra }] : ['local_only', 'local', {}];

  if (waiting) {
    const [mode, key, extra] = replyOr({
      messageTemplate: texts.approveAndContinueMessageTemplate,
      userDecision: 'approved',
      requestNonce: `${subject}:approve`,
      idempotencyKey: `provider-reply:${replyKey}:approve${forRequest}`,
    });
    add('approve', texts.approveAndContinueLabel, 'approve', 'primary', mode, key, extra, true);
    add('hold', texts.holdForNowLabel, 'hold', 'secondary', 'local_only', 'local');
  }
  dedupeTexts(task.suggestedActions)
    .slice(0, 2)
    .forEach((text, index) => {
      const style = index === 0 && actions.length === 0 ? 'primary' : 'secondary';
      if (index === 0) {
        const [mode, key, extra] = replyOr({
          messageTemplate: text,
          userDecision: 'continued',
          requestNonce: `${subject}:continue:${index}`,
          idempotencyKey: `provider-reply:${replyKey}:continue:${index}${forRequest}`,
        });
        add(`suggested-${index}`, text, 'continue', style, mode, key, { optionIndex: index, ...extra });
      } else {
        add(`suggested-${index}`, text, 'choose_option', style, 'local_only', 'local', { optionIndex: index });
      }
    });
  if (failed) {
    const style = actions.length === 0 ? 'primary' : 'secondary';
    const tool = trimmedText(provider) ?? trimmedText(task.tool);
    if (tool !== null) {
      add('retry', texts.retryWithWritebackLabel, 'retry', style, 'tool_call', 'tool-call.default', {
        toolName: providerName,
        operation: 'retry_task',
        args: { taskId: task.taskId, sourceRef: task.sourceRef, sourceType: task.sourceType, taskName: task.name },
        previewText: given(task.errorMessage, task.interventionHint, task.description),
        dangerous: false,
      }, true);
    } else {
      add('retry', texts.retryWithWritebackLabel, 'retry', style, 'local_only', 'local', {}, true);
    }
  }
  add('details', texts.openDetailsLabel, 'open_details', actions.length === 0 ? 'primary' : 'ghost', 'open_panel', 'panel.default', {
    panelKind: failed ? 'logs' : task.riskLevel === 'high' ? 'risk-review' : 'task-details',
    previewRef: given(task.taskId, task.sourceRef, task.name),
    title: task.name,
    focusTab: failed ? 'logs' : 'summary',
  });
  add('dismiss', texts.dismissForNowLabel, 'dismiss', 'ghost', 'local_only', 'local');
  return actions.slice(0, 5);
}

function derivePriority(task: DerivationTask): InterventionPriority {
  if (task.status === 'error') return 'urgent';
  if (task.riskLevel === 'high') return 'high';
  if (task.priority === 'urgent' || task.priority === 'high') return task.priority;
  if (task.status === 'waiting') return 'high';
  return 'medium';
}

function derivePolicy(task: DerivationTask, actions: InterventionActionInput[]): InterventionPolicy {
  const preferred: PolicyMode = task.status === 'waiting' ? 'strong_confirm' : task.status === 'error' ? 'authorized' : 'suggest';
  const evaluated = evaluateActionPolicy(task, actions, preferred);
  const policy: InterventionPolicy = {
    mode: evaluated.recommendedMode,
    autoExecutable: evaluated.autoExecutable,
    requiresHumanConfirm: evaluated.requiresHumanConfirm,
    ...(evaluated.blockedReason !== null ? { blockedReason: evaluated.blockedReason } : {}),
    allowedExecutor: evaluated.allowedExecutor,
    escalationReason: evaluated.escalationReason,
  };
  const lane = assessExecutionLane(task, actions, policy);
  return {
    ...policy,
    escalationReason: lane.escalationReason ?? policy.escalationReason ?? null,
    suppressionReason: lane.suppressionReason,
    eligibleActionId: lane.eligibleActionId,
    eligibleActionLabel: lane.eligibleActionLabel,
  };
}

export function deriveTaskIntervention(
  task: DerivationTask,
  timestamp: number,
  texts: DerivationTexts = derivationTexts(),
): InterventionItemInput | null {
  if (!task || typeof task !== 'object' || !qualifies(task)) return null;
  const ref = taskReference(task);
  const identity = identityOf(task);
  const writeback = isRecord(task.actionWriteback) ? task.actionWriteback : null;
  const actions = buildActions(task, texts);
  const riskTitles = dedupeTexts(task.riskTitles);
  const riskLevel = RISK_LEVELS.includes(task.riskLevel as string) ? (task.riskLevel as string) : null;
  const kind =
    task.status === 'error'
      ? 'error'
      : task.status === 'waiting'
        ? 'approval'
        : riskLevel === 'high' || riskLevel === 'medium'
          ? 'risk'
          : 'suggestion';
  const detail = dedupeTexts([task.description, task.waitingFor, task.errorMessage, ...riskTitles, writeback?.resultSummary]);
  const dedupeKey = `monitor:${ref}:${trimmedText(task.status) ?? 'none'}:${riskLevel ?? 'none'}`;
  // What the task asks for now: a decision holds for this and no longer once it changes.
  const asked = trimmedText(task.waitingFor) ?? (task.status === 'error' ? trimmedText(task.errorMessage) : null);
  const item: InterventionItemInput = {
    id: `monitor:${ref}`,
    dedupeKey,
    requestKey: `${dedupeKey}:${asked ?? ''}`,
    taskId: given(task.taskId),
    taskRunId: trimmedText(task.taskRunId),
    sourceToolRunId: identity.sourceToolRunId,
    sourceType: firstText(task.sourceType) ?? 'monitor',
    sourceRef: firstText(task.sourceRef, task.tool),
    // A decision whose run failed did not happen.
    status: writeback?.adapterStatus === 'failed' ? 'pending' : statusFromWriteback(writeback?.lastDecision),
    kind,
    priority: derivePriority(task),
    title: firstText(riskTitles[0], task.name) ?? '',
    summary:
      firstText(writeback?.resultSummary, task.interventionHint, task.monitorMessage, task.description) ??
      texts.needsQuickLookSummary,
    ...(detail.length > 0 ? { detail: detail.join(' · ') } : {}),
    waitingFor: trimmedText(task.waitingFor),
    ...(riskLevel !== null ? { riskLevel } : {}),
    recommendedActionId: firstText(writeback?.pendingActionId) ?? actions[0]?.id,
    actions,
    policy: derivePolicy(task, actions),
    createdAt: timestamp,
    updatedAt: typeof writeback?.updatedAt === 'number' ? writeback.updatedAt : timestamp,
    expiresAt: null,
  };
  return item;
}

function deriveSourceIntervention(source: SourceState, timestamp: number, texts: DerivationTexts): InterventionItemInput | null {
  const state = source?.state;
  if (state !== 'degraded' && state !== 'unavailable') return null;
  const key = firstText(source.sourceId, source.sourceName) ?? '';
  const name = firstText(source.sourceName, source.sourceId) ?? '';
  const message = trimmedText(source.message);
  const down = state === 'unavailable';
  const reviewId = `monitor:source:${key}:review`;
  return {
    id: `monitor:source:${key}`,
    dedupeKey: `monitor-health:${key}:${state}`,
    requestKey: `monitor-health:${key}:${state}`,
    taskRunId: null,
    sourceToolRunId: key,
    sourceType: 'monitor-health',
    sourceRef: key,
    status: 'pending',
    kind: 'risk',
    priority: down ? 'urgent' : 'high',
    riskLevel: down ? 'high' : 'medium',
    title: `${name} ${down ? texts.sourceMonitorUnavailableTitleSuffix : texts.sourceMonitorDegradedTitleSuffix}`,
    summary: message ?? (down ? texts.sourceMonitorUnavailableSummary : texts.sourceMonitorDegradedSummary),
    ...(message !== null ? { detail: message } : {}),
    waitingFor: null,
    recommendedActionId: reviewId,
    actions: [
      {
        id: reviewId,
        label: texts.openDetailsLabel,
        kind: 'open_details',
        style: 'primary',
        executionMode: 'open_panel',
        payload: { sourceId: source.sourceId, sourceName: source.sourceName },
      },
    ],
    policy: { mode: 'suggest', autoExecutable: false, requiresHumanConfirm: false, allowedExecutor: 'human' },
    createdAt: timestamp,
    updatedAt: timestamp,
    expiresAt: timestamp + SOURCE_ITEM_LIFETIME_MS,
  };
}

export function deriveInterventions(
  tasks: readonly DerivationTask[] | null | undefined,
  timestamp: number,
  health: DerivationHealth | null | undefined,
): InterventionItemInput[] {
  const texts = derivationTexts();
  const items: InterventionItemInput[] = [];
  for (const task of Array.isArray(tasks) ? tasks : []) {
    const item = deriveTaskIntervention(task, timestamp, texts);
    if (item) items.push(item);
  }
  const sources = Array.isArray(health?.sourceStates) ? health.sourceStates : [];
  for (const source of sources) {
    const item = deriveSourceIntervention(source, timestamp, texts);
    if (item) items.push(item);
  }
  return items;
}
