// The lines an action run writes onto its task and intervention, in both interface languages.
import { lang, type Lang } from '../../../texts';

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

export const ACTION_TEXTS: Readonly<Record<Lang, ActionTexts>> = {
  zh: {
    approvedAndMovingForward: '已批准，继续推进中。',
    continuingOnCurrentPath: '继续沿当前路径推进。',
    waitingForYouToResume: '等待你重新放行',
    heldUntilResume: '已暂挂，等你再发继续信号。',
    reminderDismissedForNow: '已暂时收起这条提醒。',
    retryRequestedAndWritebackArmed: '已请求重试，并准备回写结果。',
    selectedPrefix: '已选择：',
    detailsOpened: '已聚焦到详情。',
    stopRequestedForCurrentAction: '已请求停止当前动作。',
    holdNote: '已挂起，等你恢复。',
    pendingReason: '等待 provider reply 完成回写。',
  },
  en: {
    approvedAndMovingForward: 'Approved and moving forward.',
    continuingOnCurrentPath: 'Continuing on the current path.',
    waitingForYouToResume: 'Waiting for you to resume',
    heldUntilResume: 'Held until you resume it.',
    reminderDismissedForNow: 'Reminder dismissed for now.',
    retryRequestedAndWritebackArmed: 'Retry requested and result write-back armed.',
    selectedPrefix: 'Selected: ',
    detailsOpened: 'Details opened.',
    stopRequestedForCurrentAction: 'Stop requested for the current action.',
    holdNote: 'Placed on hold until you resume it.',
    pendingReason: 'Waiting for provider reply completion write-back.',
  },
};

export const actionTexts = (language: Lang = lang.value): ActionTexts =>
  language === 'zh' ? ACTION_TEXTS.zh : ACTION_TEXTS.en;
