// The inputs the bubble reads besides the task, monitor, intervention and settings stores: the
// workflow's lines and the intake's intervention operations.
import { computed, type ComputedRef } from 'vue';
import type { BubblePanelState } from './model';

export interface BubbleWorkflowLines {
  panel: BubblePanelState | null;
  timelineMessage: string | null;
  resumeHeadline: string | null;
}

// What the buttons and the mount reach of the window's monitor intake.
export interface BubbleActions {
  presentInterventions(): unknown;
  handleInterventionAction(interventionId: string, actionId: string, options: { holdReason?: string | null }): unknown;
}

export function useWorkflowLines(): ComputedRef<BubbleWorkflowLines> {
  return computed(() => ({ panel: null, timelineMessage: null, resumeHeadline: null }));
}

export function useBubbleActions(): BubbleActions | null {
  return null;
}
