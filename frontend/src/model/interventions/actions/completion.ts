// What a provider-reply completion does to the intervention it answers, given the task's
// write-back after the completion was applied to it.
import { trimmedText, type ActionWriteback } from '../../tasks';
import type { ActionExecutionState, InterventionItem, InterventionPatch } from '../types';
import { completionStatus, completionTime, type CompletionInput } from './writeback';

export const COMPLETION_FAILED_TEXT = 'Provider reply completion failed.';

// The action run the completion ends, and how it ends.
export interface CompletionActionOutcome {
  actionId: string;
  state: 'succeeded' | 'failed';
  error: string | null;
  // Through the store's failAction, which also fails the item.
  fail: boolean;
}

export interface CompletionOutcome {
  patch: InterventionPatch | null;
  action: CompletionActionOutcome | null;
}

const firstActionIn = (item: InterventionItem, states: readonly ActionExecutionState[]) =>
  item.actions.find((a) => states.includes(a.execution?.state)) ?? null;

export function completionInterventionPatch(
  item: InterventionItem,
  k: CompletionInput,
  writeback: ActionWriteback | null,
): CompletionOutcome {
  const status = completionStatus(k);
  const summary = trimmedText(k.resultSummary);
  const confirmedAt = writeback?.adapterStatus === 'succeeded' ? writeback.bridgeCompletedAt : null;
  if (confirmedAt !== null && confirmedAt !== undefined) {
    const at = completionTime(k);
    const older = status === 'pending' || status === 'failed' || (status === 'succeeded' && at !== null && at < confirmedAt);
    if (older) {
      return { patch: status === 'succeeded' && summary !== null ? { resolutionNote: summary } : null, action: null };
    }
  }
  const resolutionNote = summary ?? item.resolutionNote ?? null;
  if (status === 'pending') return { patch: { status: 'presented', resolutionNote }, action: null };
  if (status === 'succeeded') {
    const next = item.lastDecision === 'approved' ? 'approved' : item.lastDecision === 'held' ? 'held' : 'continued';
    // The run that waited for this delivery is done now.
    const waiting = firstActionIn(item, ['pending']);
    return {
      patch: { status: next, resolutionNote },
      action: waiting ? { actionId: waiting.id, state: 'succeeded', error: null, fail: false } : null,
    };
  }
  if (status === 'failed') {
    const error = summary ?? COMPLETION_FAILED_TEXT;
    const marked = k.markInterventionFailed === true;
    const target = firstActionIn(item, marked ? ['running', 'pending', 'held'] : ['pending']);
    return {
      patch: { status: 'failed', resolutionNote },
      action: target ? { actionId: target.id, state: 'failed', error, fail: marked } : null,
    };
  }
  return { patch: null, action: null };
}
