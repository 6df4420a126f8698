// The lines an action run writes onto its task and intervention, in the page's language.
import { lang, textsIn, type Lang, type TextKey } from '../../../texts';

export interface ActionTexts {
  approvedAndMovingForward: string;
  continuingOnCurrentPath: string;
  waitingForYouToResume: string;
  heldUntilResume: string;
  reminderDismissedForNow: string;
  retryRequestedAndWritebackArmed: string;
  selectedPrefix: string;
  detailsOpened: string;
  stopRequestedForCurrentAction: string;
  holdNote: string;
  pendingReason: string;
}

const ACTION_KEYS = {
  approvedAndMovingForward: 'actionApprovedAndMovingForward',
  continuingOnCurrentPath: 'actionContinuingOnCurrentPath',
  waitingForYouToResume: 'actionWaitingForYouToResume',
  heldUntilResume: 'actionHeldUntilResume',
  reminderDismissedForNow: 'actionReminderDismissedForNow',
  retryRequestedAndWritebackArmed: 'actionRetryRequestedAndWritebackArmed',
  selectedPrefix: 'actionSelectedPrefix',
  detailsOpened: 'actionDetailsOpened',
  stopRequestedForCurrentAction: 'actionStopRequestedForCurrentAction',
  holdNote: 'actionHoldNote',
  pendingReason: 'actionPendingReason',
} as const satisfies Record<keyof ActionTexts, TextKey>;

export const actionTexts = (language: Lang = lang.value): ActionTexts => textsIn(language, ACTION_KEYS);

export const ACTION_TEXTS: Readonly<Record<Lang, ActionTexts>> = { zh: actionTexts('zh'), en: actionTexts('en') };
