// Running an intervention action from the task bubble, and taking in the completions of provider
// replies. Each window's monitor intake makes one set of these over its own stores.
import { runAdapter as runExecutionAdapter } from '../../execution/adapters';
import { listenToProviderReplyCompletions } from '../../execution/bridge';
import type { AdapterRequest, AdapterResult, BridgeHost, ProviderReplyCompletion } from '../../execution/types';
import { isRecord, matchTaskIdentity, trimmedText, type TaskIdentity, type TaskRecord } from '../../tasks';
import type {
  ActionExecutionState,
  ActionResult,
  InterventionAction,
  InterventionDecision,
  InterventionItem,
  InterventionPatch,
  ResultAdapterStatus,
} from '../types';
import type { ExecutionExtra, SettleOptions } from '../../../stores/intervention';
import { completionInterventionPatch } from './completion';
import { decisionForKind, optimisticTaskPatch, statusAfterAction } from './rules';
import { actionTexts } from './texts';
import { applyCompletionToWriteback, buildSettleWriteback, type CompletionInput } from './writeback';

// What the operations use of the window's intervention store.
export interface ActionInterventions {
  readonly items: InterventionItem[];
  readonly activeInterventions: InterventionItem[];
  findItem(id: string): InterventionItem | null;
  beginAction(itemId: string, actionId: string): void;
  settleAction(itemId: string, actionId: string, decision: InterventionDecision, options?: SettleOptions): ActionResult | null;
  setActionState(itemId: string, actionId: string, state: ActionExecutionState, extra?: ExecutionExtra): void;
  failAction(itemId: string, actionId: string, error: string): void;
  updateItem(id: string, patch: InterventionPatch): boolean;
  markPresented(id: string): void;
}

// What they use of the window's task store.
export interface ActionTasks {
  findTask(identity: Partial<TaskIdentity> | null | undefined): TaskRecord | null;
  applyActionWriteback(taskId: string | null | undefined, patch: object, identity?: Partial<TaskIdentity> | null): boolean;
}

export interface ActionDeps {
  interventions: ActionInterventions;
  tasks: ActionTasks;
  runAdapter?: (request: AdapterRequest) => Promise<AdapterResult>;
  now?: () => number;
}

export interface HandleActionOptions {
  holdReason?: string | null;
}

export interface InterventionActions {
  handleInterventionAction(itemId: string, actionId: string, options?: HandleActionOptions): Promise<ActionResult | null>;
  presentInterventions(): void;
  applyProviderReplyCompletionPatch(completion: CompletionInput): Promise<boolean>;
  applyCompletionToTask(completion: CompletionInput): boolean;
}

// What an action's executor gave back; a local action has no executor and so no summary.
type Outcome = Omit<AdapterResult, 'summary'> & { summary?: unknown };

const localOutcome = (): Outcome => ({
  ok: true,
  mode: 'local_only',
  pending: false,
  metadata: { adapterSummary: null, stub: false, localOnly: true },
});

// Kinds whose run reaches the task's tool: once through, they are not sent again.
const SENT_ONCE: readonly string[] = ['approve', 'continue'];

// Answers meant for the tool. Run locally they reach nothing: the tool goes on waiting, so the
// run claims no decision, leaves the task and the item as they are (the item resolves when the
// tool moves on) and marks the action "not_sent", for the bubble to say where to answer.
const ANSWERS_TOOL: readonly string[] = ['approve', 'continue', 'hold'];
const reachesNothing = (action: InterventionAction): boolean =>
  action.executionMode === 'local_only' && ANSWERS_TOOL.includes(action.kind);

// The idempotency key an action's dispatch went out with, or will go out with.
function dispatchKeyOf(action: InterventionAction): string | null {
  const result = action.execution.result;
  const fromRun = isRecord(result?.metadata) ? trimmedText(result.metadata.idempotencyKey) : null;
  return fromRun ?? trimmedText(isRecord(action.payload) ? action.payload.idempotencyKey : null);
}

const identityOfItem = (item: InterventionItem): Partial<TaskIdentity> => ({
  taskId: item.taskId ?? null,
  taskRunId: item.taskRunId,
  sourceToolRunId: item.sourceToolRunId,
});

const errorText = (error: unknown): string =>
  error instanceof Error && error.message.trim() !== '' ? error.message : String(error);

function adapterStatusOf(action: InterventionAction, result: Outcome): ResultAdapterStatus {
  if (action.executionMode === 'local_only') return 'idle';
  if (result.adapterStatus) return result.adapterStatus;
  if (result.ok && result.pending) return 'pending';
  return result.ok ? 'succeeded' : 'failed';
}

export function createInterventionActions(deps: ActionDeps): InterventionActions {
  const { interventions, tasks } = deps;
  const run = deps.runAdapter ?? ((request: AdapterRequest) => runExecutionAdapter(request));
  const now = deps.now ?? Date.now;

  async function execute(item: InterventionItem, action: InterventionAction): Promise<Outcome> {
    if (action.executionMode === 'local_only') return localOutcome();
    const payload = isRecord(action.payload) ? action.payload : {};
    const request: AdapterRequest = {
      mode: action.executionMode,
      itemId: item.id,
      actionId: action.id,
      payload: {
        ...payload,
        actionId: action.id,
        actionLabel: action.label,
        actionKind: action.kind,
        taskId: item.taskId ?? payload.taskId ?? null,
        sourceType: item.sourceType,
        sourceRef: item.sourceRef ?? null,
      },
    };
    try {
      return await run(request);
    } catch (error) {
      // An executor that throws has failed; the run must still settle, or it stays "running".
      return { ok: false, mode: String(action.executionMode), summary: errorText(error), metadata: {} };
    }
  }

  async function handleInterventionAction(
    itemId: string,
    actionId: string,
    options: HandleActionOptions = {},
  ): Promise<ActionResult | null> {
    const item = interventions.findItem(itemId);
    const action = item?.actions.find((a) => a.id === actionId);
    if (!item || !action) return null;
    // One run per request: a run on its way is not started again, and an approval or
    // continuation that went through is not sent a second time.
    const state = action.execution.state;
    if (state === 'running' || state === 'pending') return null;
    if (state === 'succeeded' && SENT_ONCE.includes(action.kind)) return action.execution.result;

    if (reachesNothing(action)) {
      interventions.setActionState(itemId, actionId, 'not_sent', { error: null, holdReason: null });
      return null;
    }

    interventions.beginAction(itemId, actionId);
    const result = await execute(item, action);
    const texts = actionTexts();
    const summary = trimmedText(result.summary);
    const decision = decisionForKind(action.kind);
    const identity = identityOfItem(item);
    const adapterStatus = adapterStatusOf(action, result);
    // What did not run changes nothing on the task but the record of the failed run.
    const taskPatch =
      adapterStatus === 'failed' ? {} : optimisticTaskPatch(action, item, tasks.findTask(identity), summary, now(), texts);
    const resultSummary = trimmedText(result.resultSummary) ?? summary;
    const holdReason = options.holdReason ?? null;

    const settled = interventions.settleAction(itemId, actionId, decision, {
      status: statusAfterAction(action.kind, adapterStatus),
      note: action.kind === 'hold' ? texts.holdNote : (resultSummary ?? undefined),
      metadata: {
        ...(holdReason !== null ? { holdReason } : {}),
        ...(isRecord(result.metadata) ? result.metadata : {}),
        adapterSummary: summary,
        resultSummary: resultSummary ?? null,
        rollbackToken: result.rollbackToken ?? null,
        idempotencyKey: result.idempotencyKey ?? null,
        pendingReason: adapterStatus === 'pending' ? texts.pendingReason : null,
      },
      holdReason,
      taskPatch,
      adapterStatus,
      resultSummary: resultSummary ?? null,
    });

    const taskId = trimmedText(item.taskId);
    if (settled && taskId !== null) {
      const { patch, writeback } = buildSettleWriteback(tasks.findTask(identity), item, action, settled);
      const moves = adapterStatus === 'failed' ? {} : patch;
      tasks.applyActionWriteback(taskId, { ...taskPatch, ...moves, actionWriteback: writeback });
    }
    return settled;
  }

  function presentInterventions(): void {
    const pending = interventions.activeInterventions.filter((i) => i.status === 'pending').map((i) => i.id);
    for (const id of pending) interventions.markPresented(id);
  }

  const referencesOf = (k: CompletionInput): TaskIdentity => ({
    taskId: trimmedText(k.taskId),
    taskRunId: trimmedText(k.taskRunId),
    sourceToolRunId: trimmedText(k.sourceToolRunId),
  });

  function applyCompletionToTask(k: CompletionInput): boolean {
    const refs = referencesOf(k);
    if (refs.taskId === null && refs.taskRunId === null && refs.sourceToolRunId === null) return false;
    const task = tasks.findTask(refs);
    const { writeback, stale } = applyCompletionToWriteback(task?.actionWriteback ?? null, k, now());
    // A stale completion's patch would put back what a later delivery already replaced.
    const patch = isRecord(k.taskPatch) && !stale ? k.taskPatch : {};
    return tasks.applyActionWriteback(refs.taskId, { ...patch, actionWriteback: writeback }, refs);
  }

  // A completion counts only for a dispatch this page sent: its idempotency key must be the one
  // an action of the task's intervention went out with.
  async function applyProviderReplyCompletionPatch(k: CompletionInput): Promise<boolean> {
    if (!isRecord(k)) return false;
    const refs = referencesOf(k);
    const key = trimmedText(k.idempotencyKey);
    const item = key === null ? null : matchTaskIdentity(interventions.items, refs);
    if (!item || !item.actions.some((a) => dispatchKeyOf(a) === key)) return false;
    const took = applyCompletionToTask(k);
    if (refs.taskId === null || !took) return took;

    const writeback = tasks.findTask(refs)?.actionWriteback ?? null;
    const { patch, action } = completionInterventionPatch(item, k, writeback);
    if (action?.fail) interventions.failAction(item.id, action.actionId, action.error ?? '');
    else if (action) interventions.setActionState(item.id, action.actionId, action.state, { error: action.error });
    if (patch) interventions.updateItem(item.id, patch);
    return took;
  }

  return { handleInterventionAction, presentInterventions, applyProviderReplyCompletionPatch, applyCompletionToTask };
}

// A window's listener for action events: completions of provider replies go to `apply`.
export function listenToActionEvents(
  apply: (completion: ProviderReplyCompletion) => unknown,
  host: BridgeHost | null = typeof window === 'undefined' ? null : (window as unknown as BridgeHost),
): () => void {
  return listenToProviderReplyCompletions(apply, host);
}
