// The inputs the bubble reads besides the task, monitor, intervention and settings stores: the
// workflow's lines and the intake's intervention operations.
import { computed, type ComputedRef } from 'vue';
import {
  classifyTimelineEvent,
  judgmentPanelState,
  latestClassifiedEvent,
  resumeHeadline,
  type ClassifiableEvent,
  type HeadlineResume,
} from '../../model/workflow/classification';
import { useMonitorStore } from '../../stores/monitor';
import { useWorkflowStore } from '../../stores/workflow';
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
  const monitor = useMonitorStore();
  const workflow = useWorkflowStore();
  // The readers take loose records: events and the resume also come back from storage.
  return computed(() => ({
    panel: judgmentPanelState(monitor.workflowJudgment),
    timelineMessage:
      classifyTimelineEvent(latestClassifiedEvent(workflow.events as unknown as readonly ClassifiableEvent[]))?.message ?? null,
    resumeHeadline: resumeHeadline(workflow.resume as unknown as HeadlineResume | null)?.headline ?? null,
  }));
}

export function useBubbleActions(): BubbleActions | null {
  return null;
}
