// The workflow's lines the bubble shows: the judgment's panel state, the latest timeline
// message and the resume headline.
import { computed, type ComputedRef } from 'vue';
import {
  classifyTimelineEvent,
  judgmentPanelState,
  latestClassifiedEvent,
  resumeHeadline,
  type ClassifiableEvent,
  type HeadlineResume,
  type JudgmentPanelState,
} from '../../model/workflow/classification';
import { useMonitorStore } from '../../stores/monitor';
import { useWorkflowStore } from '../../stores/workflow';

export interface BubbleWorkflowLines {
  panel: JudgmentPanelState | null;
  timelineMessage: string | null;
  resumeHeadline: string | null;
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
