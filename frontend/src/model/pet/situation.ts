// The pet's reading of the workflow situation: one semantic state by a fixed order of tests, and
// from it the expression, tone, compact look, attention and the status bubble's content.
import { firstNonBlank, isExternalWaitText, isUserWaitText } from './text';

export type Movement = 'idle' | 'walk' | 'run' | 'sprint';
export type Mood = 'normal' | 'excited' | 'sleepy' | 'happy';
export type InteractionKind = 'pat' | 'poke' | 'celebrate' | 'wave';
export type RiskLevel = 'high' | 'medium' | 'low';

// What the derivations read of the focus record, risk items, intervention task and judgment;
// records of any fuller shape fit, and a missing field counts as empty.
export interface PetFocusRecord {
  title?: unknown;
  detail?: unknown;
  status?: unknown;
  waitingFor?: unknown;
}

export interface PetRiskItem {
  level?: unknown;
  title?: unknown;
  detail?: unknown;
  source?: unknown;
}

export interface PetInterventionTask {
  status?: unknown;
  waitingFor?: unknown;
  recommendedAction?: unknown;
  suggestedActions?: unknown;
  interventionHint?: unknown;
  interventionReason?: unknown;
}

export interface PetJudgment {
  summaryCode?: unknown;
  primaryStatus?: { reason?: unknown } | null;
  actionCandidate?: unknown;
  nextAction?: unknown;
}

// What the derivations read of the pet store.
export interface PetSituation {
  workflowState: string;
  workflowMessage: string;
  developerSummary: string;
  reminderNeeded: boolean;
  activeProviderCount: number;
  focusTask: PetFocusRecord | null;
  nextAction: string;
  riskItems: readonly PetRiskItem[];
  interventionTask: PetInterventionTask | null;
  monitorMuted: boolean;
  monitorIssueSummary: string;
  healthSummary: string;
  pendingDecisionCount: number;
  workflowJudgment: PetJudgment | null;
}

export type SemanticState =
  | 'blocked'
  | 'needs_intervention'
  | 'waiting_user'
  | 'at_risk'
  | 'waiting_external'
  | 'completed_recently'
  | 'active'
  | 'idle';

export type Expression = 'blocked' | 'intervention' | 'waiting' | 'cautious' | 'busy' | 'celebrating' | 'idle';
export type BubbleTone = 'blocked' | 'intervention' | 'waiting' | 'warning' | 'working' | 'success' | 'calm';
export type MiniMode = 'alert' | 'watch' | 'focus' | 'compact';
export type MiniPulse = 'urgent' | 'prompt' | 'watch' | 'active' | 'success' | 'idle';
export type BubblePriority = 'urgent' | 'prompt' | 'hint' | 'ambient' | 'silent';

const isText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const judgmentReason = (j: PetJudgment | null) => (j?.primaryStatus && typeof j.primaryStatus === 'object' ? j.primaryStatus.reason : undefined);

export function riskLevelOf(item: PetRiskItem | null | undefined): RiskLevel | null {
  const level = item?.level;
  return level === 'high' || level === 'medium' || level === 'low' ? level : null;
}

export function highestRiskLevel(items: readonly PetRiskItem[]): RiskLevel | 'none' {
  const levels = items.map(riskLevelOf);
  if (levels.includes('high')) return 'high';
  if (levels.includes('medium')) return 'medium';
  return items.length > 0 ? 'low' : 'none';
}

// Trimmed, non-empty, first of each kept.
function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const v of value) {
    if (!isText(v)) continue;
    const trimmed = v.trim();
    if (!out.includes(trimmed)) out.push(trimmed);
  }
  return out;
}

// What waits asks the user; a next-step text is advice and asks nothing by itself.
export function isWaitingOnUser(s: PetSituation): boolean {
  const j = s.workflowJudgment;
  return (
    s.reminderNeeded ||
    s.pendingDecisionCount > 0 ||
    s.workflowState === 'waiting_input' ||
    j?.summaryCode === 'awaiting_confirmation' ||
    judgmentReason(j) === 'awaiting_confirmation' ||
    isUserWaitText(s.focusTask?.waitingFor) ||
    isUserWaitText(s.interventionTask?.waitingFor) ||
    isUserWaitText(s.interventionTask?.recommendedAction)
  );
}

// A next step is advice, no decision: the judgment counts when it has an action for the user.
export function needsIntervention(s: PetSituation): boolean {
  const j = s.workflowJudgment;
  if (j && j.actionCandidate !== null && j.actionCandidate !== undefined) return true;
  const task = s.interventionTask;
  if (!task) return false;
  return (
    task.status === 'error' ||
    textList(task.suggestedActions).length > 0 ||
    isText(task.recommendedAction) ||
    s.pendingDecisionCount > 0
  );
}

export function isWaitingOnExternal(s: PetSituation): boolean {
  const j = s.workflowJudgment;
  return (
    s.focusTask?.status === 'waiting' ||
    s.interventionTask?.status === 'waiting' ||
    j?.summaryCode === 'waiting' ||
    judgmentReason(j) === 'cooldown' ||
    isExternalWaitText(s.focusTask?.waitingFor) ||
    isExternalWaitText(s.interventionTask?.waitingFor) ||
    (s.workflowState === 'working' && s.activeProviderCount > 0)
  );
}

export function isBlocked(s: PetSituation): boolean {
  const j = s.workflowJudgment;
  const reason = judgmentReason(j);
  return (
    s.workflowState === 'blocked' ||
    s.interventionTask?.status === 'error' ||
    j?.summaryCode === 'failure_blocked' ||
    reason === 'blocked' ||
    reason === 'authorization_blocked'
  );
}

export function semanticStateOf(s: PetSituation, completionVisible: boolean): SemanticState {
  const userWait = isWaitingOnUser(s);
  if (isBlocked(s)) return 'blocked';
  if (needsIntervention(s) && !userWait) return 'needs_intervention';
  if (userWait) return 'waiting_user';
  const risk = highestRiskLevel(s.riskItems);
  if (risk === 'high' || risk === 'medium' || s.workflowState === 'review_failed') return 'at_risk';
  if (isWaitingOnExternal(s)) return 'waiting_external';
  if (s.workflowState === 'review' && completionVisible) return 'completed_recently';
  if (s.workflowState === 'working' || s.workflowState === 'multi_tool' || s.activeProviderCount > 0) return 'active';
  return 'idle';
}

export interface StateLook {
  expression: Expression;
  tone: BubbleTone;
  miniMode: MiniMode;
  miniPulse: MiniPulse;
  attentionLevel: number;
  // null for idle, whose priority depends on the situation.
  priority: BubblePriority | null;
}

export const STATE_LOOKS: Record<SemanticState, StateLook> = {
  blocked: { expression: 'blocked', tone: 'blocked', miniMode: 'alert', miniPulse: 'urgent', attentionLevel: 3, priority: 'urgent' },
  needs_intervention: { expression: 'intervention', tone: 'intervention', miniMode: 'alert', miniPulse: 'prompt', attentionLevel: 2, priority: 'prompt' },
  waiting_user: { expression: 'waiting', tone: 'waiting', miniMode: 'alert', miniPulse: 'prompt', attentionLevel: 2, priority: 'prompt' },
  at_risk: { expression: 'cautious', tone: 'warning', miniMode: 'watch', miniPulse: 'watch', attentionLevel: 2, priority: 'hint' },
  waiting_external: { expression: 'busy', tone: 'working', miniMode: 'focus', miniPulse: 'active', attentionLevel: 1, priority: 'silent' },
  completed_recently: { expression: 'celebrating', tone: 'success', miniMode: 'compact', miniPulse: 'success', attentionLevel: 0, priority: 'hint' },
  active: { expression: 'busy', tone: 'working', miniMode: 'focus', miniPulse: 'active', attentionLevel: 1, priority: 'ambient' },
  idle: { expression: 'idle', tone: 'calm', miniMode: 'compact', miniPulse: 'idle', attentionLevel: 0, priority: null },
};

export function bubblePriorityOf(state: SemanticState, s: PetSituation): BubblePriority {
  const fixed = STATE_LOOKS[state].priority;
  if (fixed) return fixed;
  const busy = s.focusTask !== null || s.interventionTask !== null || s.riskItems.length > 0 || s.pendingDecisionCount !== 0;
  return busy || !isText(s.workflowMessage) ? 'silent' : 'ambient';
}

export function pulseCycleMsOf(pulse: MiniPulse): number {
  switch (pulse) {
    case 'urgent':
      return 1150;
    case 'prompt':
      return 1800;
    case 'watch':
      return 3200;
    default:
      return 0;
  }
}

export function derivedMoodOf(expression: Expression, mood: Mood): Mood {
  switch (expression) {
    case 'blocked':
      return 'sleepy';
    case 'waiting':
    case 'intervention':
      return 'happy';
    case 'busy':
    case 'celebrating':
      return 'excited';
    case 'cautious':
      return 'normal';
    default:
      return mood;
  }
}

// The state the pet shows: a playing interaction, then what the expression asks for, then the
// mood while idle, then the movement.
export function resolveAnimationState(
  interaction: InteractionKind | null,
  expression: Expression,
  movement: string,
  derivedMood: Mood,
): string {
  if (interaction) return interaction;
  if (expression === 'celebrating') return 'celebrate';
  if (expression === 'waiting' || expression === 'intervention') return 'wave';
  if (expression === 'blocked') return 'sleepy';
  if (expression === 'busy' && movement === 'idle') return 'excited';
  if (movement === 'idle' && derivedMood !== 'normal') return derivedMood;
  return movement;
}

export interface BubbleDetail {
  icon: string;
  label: string;
  emphasis?: 'strong';
}

export interface BubbleContent {
  title: string;
  text: string;
  detail: BubbleDetail | null;
  chips: string[];
  priority: BubblePriority;
}

function detail(label: unknown, icon: string, strong = false): BubbleDetail | null {
  const text = firstNonBlank(label);
  if (text === '') return null;
  return strong ? { icon, label: text, emphasis: 'strong' } : { icon, label: text };
}

const chips = (texts: unknown[], count: number) => texts.map((t) => firstNonBlank(t)).filter((t) => t !== '').slice(0, count);

export function bubbleContentOf(state: SemanticState, s: PetSituation): BubbleContent {
  const task = s.interventionTask ?? {};
  const focus = s.focusTask ?? {};
  const risk = s.riskItems[0] ?? {};
  switch (state) {
    case 'blocked':
      return {
        title: 'Blocked',
        text: firstNonBlank(task.interventionReason, s.workflowMessage, s.developerSummary, 'Need help to continue'),
        detail: isText(s.nextAction) ? detail(s.nextAction, '🛠️', true) : detail(task.waitingFor, '⏳', true),
        chips: chips([firstNonBlank(task.recommendedAction, s.nextAction)], 1),
        priority: 'urgent',
      };
    case 'needs_intervention':
      return {
        title: 'Need a quick decision',
        text: firstNonBlank(task.recommendedAction, task.interventionHint, s.workflowMessage, 'A quick call will unblock the next step'),
        detail: detail(task.interventionReason, '⚠️'),
        chips: chips(textList(task.suggestedActions), 2),
        priority: 'prompt',
      };
    case 'waiting_user':
      return {
        title: 'Waiting for you',
        text: firstNonBlank(task.recommendedAction, s.nextAction, s.workflowMessage, focus.detail, 'Need your input to continue'),
        detail: detail(firstNonBlank(task.waitingFor, focus.waitingFor), '⏳', true),
        chips: chips([firstNonBlank(s.nextAction, task.recommendedAction)], 2),
        priority: 'prompt',
      };
    case 'at_risk':
      return {
        title: 'Keeping an eye on this',
        text: firstNonBlank(risk.title, s.workflowMessage, s.developerSummary, 'Something may need attention soon'),
        detail: detail(risk.detail, riskLevelOf(risk) === 'high' ? '⚠️' : '•'),
        chips: chips([risk.title], 1),
        priority: 'hint',
      };
    case 'waiting_external':
      return {
        title: 'Working in background',
        text: firstNonBlank(focus.detail, s.workflowMessage, s.developerSummary, 'Still making progress'),
        detail: detail(firstNonBlank(focus.waitingFor, task.waitingFor), '⏳'),
        chips: chips([firstNonBlank(focus.title, s.monitorIssueSummary)], 1),
        priority: 'silent',
      };
    case 'completed_recently':
      return {
        title: 'Done',
        text: firstNonBlank(s.workflowMessage, s.developerSummary, focus.detail, 'Wrapped up that step'),
        detail: detail(s.nextAction, '✅'),
        chips: [],
        priority: 'hint',
      };
    case 'active':
      return {
        title: 'On it',
        text: firstNonBlank(s.workflowMessage, focus.detail, s.developerSummary, 'Working through it'),
        detail: detail(s.monitorIssueSummary, s.monitorMuted ? '🔕' : '📡'),
        chips: chips([firstNonBlank(focus.title, s.nextAction)], 1),
        priority: 'ambient',
      };
    case 'idle':
      return {
        title: firstNonBlank(focus.title, 'Wobbin'),
        text: firstNonBlank(s.workflowMessage, s.developerSummary),
        detail: detail(s.healthSummary, '🩺'),
        chips: [],
        priority: 'silent',
      };
  }
}

function hasContent(c: BubbleContent): boolean {
  return c.title !== '' || c.text !== '' || c.detail !== null || c.chips.length > 0;
}

export function bubbleVisibleOf(priority: BubblePriority, content: BubbleContent, hintVisible: boolean, ambientVisible: boolean): boolean {
  if (priority === 'urgent' || priority === 'prompt') return true;
  if (priority === 'hint') return hintVisible && hasContent(content);
  if (priority === 'ambient') return ambientVisible && hasContent(content);
  return false;
}

// A moment noted in epoch milliseconds is "recent" while no more than `windowMs` have passed.
export const withinWindow = (moment: number | null, now: number, windowMs: number) => moment !== null && now - moment <= windowMs;

export const COMPLETION_WINDOW_MS = 7000;
export const AMBIENT_WINDOW_MS = 2200;
export const HINT_WINDOW_MS = 3200;
