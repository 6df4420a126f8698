// What the pet view needs to decide how the pet looks and behaves. The root component's step
// counter, mood engine and workflow feed fill it; the pointer starts interactions.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { petClock, type TimerHandle } from '../model/pet/clock';
import {
  AMBIENT_WINDOW_MS,
  bubbleContentOf,
  bubblePriorityOf,
  bubbleVisibleOf,
  COMPLETION_WINDOW_MS,
  derivedMoodOf,
  highestRiskLevel,
  HINT_WINDOW_MS,
  pulseCycleMsOf,
  resolveAnimationState,
  semanticStateOf,
  STATE_LOOKS,
  withinWindow,
  type InteractionKind,
  type Mood,
  type PetSituation,
} from '../model/pet/situation';
import type { RiskItem, StoreFocusTask } from '../model/monitor/types';
import type { TaskRecord } from '../model/tasks';
import type { WorkflowJudgment } from '../model/workflow/judgment';

export const INTERACTION_DURATION_MS: Record<InteractionKind, number> = {
  pat: 1500,
  poke: 1000,
  celebrate: 2000,
  wave: 1500,
};

// A workflow situation as the feed hands it over; any key may be missing.
export interface PetWorkflowInput {
  workflowState?: string | null;
  workflowMessage?: string | null;
  developerSummary?: string | null;
  reminderNeeded?: unknown;
  activeProviderCount?: number | null;
  workflowConfidence?: number | null;
  workflowJudgment?: WorkflowJudgment | null;
  focusTask?: StoreFocusTask | null;
  nextAction?: string | null;
  riskItems?: readonly RiskItem[] | null;
  interventionTask?: TaskRecord | null;
  topInterventionTasks?: readonly TaskRecord[] | null;
  monitorMuted?: unknown;
  monitorIssueSummary?: string | null;
  healthSummary?: string | null;
  pendingDecisionCount?: number | null;
}

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const stateOr = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : 'idle');
const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const recordOr = <T>(v: T | null | undefined): T | null => (v !== null && typeof v === 'object' ? v : null);
const listOr = <T>(v: readonly T[] | null | undefined): T[] => (Array.isArray(v) ? [...v] : []);

export const usePetStore = defineStore('pet', () => {
  const clock = petClock();

  const movementState = ref('idle');
  const activityScore = ref(0);
  const dailySteps = ref(0);
  const moodState = ref<Mood>('normal');
  const interactionState = ref<InteractionKind | null>(null);
  const interactionTick = ref(0);
  const isDragging = ref(false);
  const workflowState = ref('idle');
  const workflowMessage = ref('');
  const developerSummary = ref('');
  const reminderNeeded = ref(false);
  const activeProviderCount = ref(0);
  const workflowConfidence = ref(0);
  const focusTask = shallowRef<StoreFocusTask | null>(null);
  const nextAction = ref('');
  const riskItems = shallowRef<RiskItem[]>([]);
  const interventionTask = shallowRef<TaskRecord | null>(null);
  const topInterventionTasks = shallowRef<TaskRecord[]>([]);
  const monitorMuted = ref(false);
  const monitorIssueSummary = ref('');
  const healthSummary = ref('');
  const pendingDecisionCount = ref(0);
  const workflowJudgment = shallowRef<WorkflowJudgment | null>(null);

  let interactionTimer: TimerHandle | null = null;
  const reviewAt = ref<number | null>(null);
  const ambientAt = ref<number | null>(null);
  const hintAt = ref<number | null>(null);
  // Raised by every hand-over, so the time windows are measured anew at each one even when no
  // other field they read changed.
  const revision = ref(0);

  const situation = computed<PetSituation>(() => ({
    workflowState: workflowState.value,
    workflowMessage: workflowMessage.value,
    developerSummary: developerSummary.value,
    reminderNeeded: reminderNeeded.value,
    activeProviderCount: activeProviderCount.value,
    focusTask: focusTask.value,
    nextAction: nextAction.value,
    riskItems: riskItems.value,
    interventionTask: interventionTask.value,
    monitorMuted: monitorMuted.value,
    monitorIssueSummary: monitorIssueSummary.value,
    healthSummary: healthSummary.value,
    pendingDecisionCount: pendingDecisionCount.value,
    workflowJudgment: workflowJudgment.value,
  }));

  const measuredNow = () => (revision.value, clock.now());

  const highestRiskLevelValue = computed(() => highestRiskLevel(riskItems.value));
  const completionVisible = computed(() => withinWindow(reviewAt.value, measuredNow(), COMPLETION_WINDOW_MS));
  const ambientVisible = computed(() => withinWindow(ambientAt.value, measuredNow(), AMBIENT_WINDOW_MS));
  const hintVisible = computed(() => withinWindow(hintAt.value, measuredNow(), HINT_WINDOW_MS));

  const workflowSemanticState = computed(() => semanticStateOf(situation.value, completionVisible.value));
  const look = computed(() => STATE_LOOKS[workflowSemanticState.value]);
  const workflowExpression = computed(() => look.value.expression);
  const bubbleTone = computed(() => look.value.tone);
  const miniMode = computed(() => look.value.miniMode);
  const miniPulse = computed(() => look.value.miniPulse);
  const attentionLevel = computed(() => look.value.attentionLevel);
  const bubblePriority = computed(() => bubblePriorityOf(workflowSemanticState.value, situation.value));
  const pulseCycleMs = computed(() => pulseCycleMsOf(miniPulse.value));
  const derivedMoodState = computed(() => derivedMoodOf(workflowExpression.value, moodState.value));

  const bubbleContent = computed(() => bubbleContentOf(workflowSemanticState.value, situation.value));
  const statusBubbleTitle = computed(() => bubbleContent.value.title);
  const statusBubbleText = computed(() => bubbleContent.value.text);
  const statusBubbleDetail = computed(() => bubbleContent.value.detail);
  const statusChips = computed(() => bubbleContent.value.chips);
  const bubbleVisible = computed(() =>
    bubbleVisibleOf(bubblePriority.value, bubbleContent.value, hintVisible.value, ambientVisible.value),
  );

  const resolvedAnimationState = computed(() =>
    resolveAnimationState(interactionState.value, workflowExpression.value, movementState.value, derivedMoodState.value),
  );
  const formattedSteps = computed(() => dailySteps.value.toLocaleString());

  function setMovement(movement: string, score: number): void {
    activityScore.value = score;
    movementState.value = movement;
  }

  function setMood(mood: Mood): void {
    moodState.value = mood;
  }

  function playInteraction(kind: InteractionKind): void {
    if (interactionTimer !== null) clock.clearTimeout(interactionTimer);
    interactionState.value = kind;
    interactionTick.value += 1;
    interactionTimer = clock.setTimeout(() => {
      interactionTimer = null;
      interactionState.value = null;
    }, INTERACTION_DURATION_MS[kind]);
  }

  function addSteps(n: number): void {
    dailySteps.value += n;
  }

  function resetDailySteps(): void {
    dailySteps.value = 0;
  }

  function syncWorkflow(input: PetWorkflowInput = {}): void {
    const before = {
      workflowState: workflowState.value,
      priority: bubblePriority.value,
      text: statusBubbleText.value,
      title: statusBubbleTitle.value,
    };

    workflowState.value = stateOr(input.workflowState);
    workflowMessage.value = textOr(input.workflowMessage, '');
    developerSummary.value = textOr(input.developerSummary, '');
    nextAction.value = textOr(input.nextAction, '');
    monitorIssueSummary.value = textOr(input.monitorIssueSummary, '');
    healthSummary.value = textOr(input.healthSummary, '');
    reminderNeeded.value = Boolean(input.reminderNeeded);
    monitorMuted.value = Boolean(input.monitorMuted);
    activeProviderCount.value = numberOr(input.activeProviderCount, 0);
    workflowConfidence.value = numberOr(input.workflowConfidence, 0);
    pendingDecisionCount.value = numberOr(input.pendingDecisionCount, 0);
    focusTask.value = recordOr(input.focusTask);
    interventionTask.value = recordOr(input.interventionTask);
    workflowJudgment.value = recordOr(input.workflowJudgment);
    riskItems.value = listOr(input.riskItems);
    topInterventionTasks.value = listOr(input.topInterventionTasks);
    revision.value += 1;

    const now = clock.now();
    if (workflowState.value === 'review' && before.workflowState !== 'review') reviewAt.value = now;
    const textChanged = statusBubbleText.value !== before.text || statusBubbleTitle.value !== before.title;
    const priority = bubblePriority.value;
    if (priority === 'ambient' && (before.priority !== 'ambient' || textChanged)) ambientAt.value = now;
    if (priority === 'hint' && (before.priority !== 'hint' || textChanged)) hintAt.value = now;
  }

  return {
    movementState,
    activityScore,
    dailySteps,
    moodState,
    interactionState,
    interactionTick,
    isDragging,
    workflowState,
    workflowMessage,
    developerSummary,
    reminderNeeded,
    activeProviderCount,
    workflowConfidence,
    focusTask,
    nextAction,
    riskItems,
    interventionTask,
    topInterventionTasks,
    monitorMuted,
    monitorIssueSummary,
    healthSummary,
    pendingDecisionCount,
    workflowJudgment,
    highestRiskLevel: highestRiskLevelValue,
    completionVisible,
    ambientVisible,
    hintVisible,
    workflowSemanticState,
    workflowExpression,
    derivedMoodState,
    bubbleTone,
    miniMode,
    miniPulse,
    pulseCycleMs,
    attentionLevel,
    bubblePriority,
    bubbleContent,
    statusBubbleTitle,
    statusBubbleText,
    statusBubbleDetail,
    statusChips,
    bubbleVisible,
    resolvedAnimationState,
    formattedSteps,
    setMovement,
    setMood,
    playInteraction,
    addSteps,
    resetDailySteps,
    syncWorkflow,
  };
});
