// What an action of a given kind decides, which status it leaves its intervention in, and the
// patch it proposes for its task before the write-back settles it.
import { statusForDecision } from '../model';
import type {
  InterventionAction,
  InterventionDecision,
  InterventionItem,
  InterventionStatus,
  ResultAdapterStatus,
} from '../types';
import { actionTexts, type ActionTexts } from './texts';

const DECISION_BY_KIND: Readonly<Record<string, InterventionDecision>> = {
  approve: 'approved',
  continue: 'continued',
  hold: 'held',
  dismiss: 'dismissed',
  retry: 'retried',
  open_details: 'opened',
  stop: 'stopped',
};

export const decisionForKind = (kind: unknown): InterventionDecision =>
  typeof kind === 'string' && Object.prototype.hasOwnProperty.call(DECISION_BY_KIND, kind)
    ? DECISION_BY_KIND[kind]
    : 'selected';

// An approval or a continuation only counts once the executor delivered it; one that could not
// go out leaves the request open, with the failed run on its action.
export function statusAfterAction(kind: unknown, adapterStatus: ResultAdapterStatus): InterventionStatus {
  switch (kind) {
    case 'approve':
    case 'continue':
      if (adapterStatus === 'pending' || adapterStatus === 'failed') return 'presented';
      return kind === 'approve' ? 'approved' : 'continued';
    case 'hold':
      return 'held';
    case 'dismiss':
      return 'dismissed';
    case 'retry':
      return 'pending';
    case 'open_details':
    case 'choose_option':
      return 'presented';
    default:
      return statusForDecision(decisionForKind(kind));
  }
}

export interface PatchTask {
  status?: unknown;
}

export function optimisticTaskPatch(
  action: Pick<InterventionAction, 'id' | 'kind' | 'label' | 'executionMode' | 'adapterKey'>,
  item: Pick<InterventionItem, 'waitingFor'>,
  task: PatchTask | null,
  adapterSummary: string | null,
  now: number,
  texts: ActionTexts = actionTexts(),
): Record<string, unknown> {
  const local = action.executionMode === 'local_only';
  const stub: Record<string, unknown> = {
    executionMode: action.executionMode,
    adapterStatus: local ? 'idle' : 'pending',
    adapterKey: action.adapterKey ?? null,
    adapterSummary: adapterSummary ?? null,
    pendingActionId: action.kind === 'dismiss' ? null : action.id,
    pendingReason: null,
    updatedAt: now,
  };
  const label = action.label;
  switch (action.kind) {
    case 'approve':
      return { status: 'running', waitingFor: null, recommendedAction: label, interventionHint: texts.approvedAndMovingForward, actionWriteback: stub };
    case 'continue': {
      const current = task ? (task.status === 'error' ? 'running' : task.status) : undefined;
      return { status: current ?? 'running', recommendedAction: label, interventionHint: texts.continuingOnCurrentPath, actionWriteback: stub };
    }
    case 'hold':
      return {
        status: 'waiting',
        waitingFor: item.waitingFor ?? texts.waitingForYouToResume,
        interventionHint: texts.heldUntilResume,
        actionWriteback: { ...stub, pendingReason: item.waitingFor ?? null, holdReason: item.waitingFor ?? null },
      };
    case 'dismiss':
      return { interventionHint: texts.reminderDismissedForNow, actionWriteback: stub };
    case 'retry':
      return { status: 'running', errorMessage: null, recommendedAction: label, interventionHint: texts.retryRequestedAndWritebackArmed, actionWriteback: stub };
    case 'choose_option':
      return { recommendedAction: label, interventionHint: `${texts.selectedPrefix}${label}`, actionWriteback: stub };
    case 'open_details':
      return { interventionHint: texts.detailsOpened, actionWriteback: stub };
    case 'stop':
      return { status: 'error', interventionHint: texts.stopRequestedForCurrentAction, actionWriteback: stub };
    default:
      return { recommendedAction: label, actionWriteback: stub };
  }
}
