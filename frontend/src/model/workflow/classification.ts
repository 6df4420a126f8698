// The lines and states the views show for the workflow: what a timeline event is about and its
// message, the latest such event, the resume headline of the primary dispatch, and the panel
// state of a judgment. English only.
import { isRecord, type Rec } from '../tasks/text';
import { compareRequestIdentity, firstPresentText, nonBlankText, type RequestFreshness } from './freshness';

export type EventCategory = 'signal' | 'run' | 'intervention' | 'intervention_action' | 'other';

const CATEGORIES: Readonly<Record<string, EventCategory>> = {
  'workflow.state_changed': 'signal',
  'workflow.queue_transition': 'signal',
  'workflow.primary_changed': 'signal',
  'workflow.escalated': 'signal',
  'run.queued': 'run',
  'run.started': 'run',
  'run.waiting': 'run',
  'run.blocked': 'run',
  'run.completed': 'run',
  'run.failed': 'run',
  'intervention.created': 'intervention',
  'intervention.resolved': 'intervention',
  'intervention.failed': 'intervention',
  'intervention.action_requested': 'intervention_action',
  'intervention.action_succeeded': 'intervention_action',
  'intervention.action_failed': 'intervention_action',
};

export interface EventClassification {
  category: EventCategory;
  message: string | null;
  requestFreshness: RequestFreshness | null;
  primaryStatusReason: string | null;
  queuedSuccessorFreshness: RequestFreshness | null;
}

export interface ResumeHeadline {
  requestFreshness: RequestFreshness;
  hasPrimaryRequest: boolean;
  hasQueuedSuccessor: boolean;
  queuedSuccessorSameFamily: boolean;
  queuedSuccessorFreshness: RequestFreshness | null;
  headline: string | null;
}

export type PanelState = 'blocked' | 'waiting' | 'risk' | 'done' | 'working' | 'idle';

export interface JudgmentPanelState {
  state: PanelState;
  badge: string;
  headline: string | null;
  detail: string | null;
}

// The event fields read here; events also come back from the persisted snapshot.
export interface ClassifiableEvent {
  type?: unknown;
  title?: unknown;
  summary?: unknown;
  createdAt?: unknown;
  payload?: unknown;
  [key: string]: unknown;
}

const recordOf = (value: unknown): Rec => (isRecord(value) ? value : {});



export const categoryOf = (type: unknown): EventCategory =>
  typeof type === 'string' && Object.prototype.hasOwnProperty.call(CATEGORIES, type) ? CATEGORIES[type] : 'other';

const FRESHNESS: readonly string[] = ['new_request', 'fresh_represented_request', 'unchanged_request'];
const freshnessOf = (value: unknown): RequestFreshness | null =>
  typeof value === 'string' && FRESHNESS.includes(value) ? (value as RequestFreshness) : null;

export function latestClassifiedEvent<E extends ClassifiableEvent>(events: readonly E[] | null | undefined): E | null {
  let latest: E | null = null;
  for (const event of Array.isArray(events) ? events : []) {
    if (!isRecord(event as unknown) || categoryOf(event.type) === 'other') continue;
    const at = typeof event.createdAt === 'number' ? event.createdAt : 0;
    const best = latest && typeof latest.createdAt === 'number' ? latest.createdAt : 0;
    // Strictly greater: of equal times the one listed first wins.
    if (latest === null || at > best) latest = event;
  }
  return latest;
}

export function classifyTimelineEvent(event: ClassifiableEvent | null | undefined): EventClassification | null {
  if (!isRecord(event)) return null;
  const category = categoryOf(event.type);
  const payload = recordOf(event.payload);
  const statusDetail = recordOf(payload.primaryStatus).detail;
  const dispatchFreshness = freshnessOf(payload.dispatchRequestFreshness);
  let message: string | null;
  let requestFreshness: RequestFreshness | null = null;
  let queuedSuccessorFreshness: RequestFreshness | null = null;

  switch (category) {
    case 'signal':
      requestFreshness = dispatchFreshness;
      if (event.type === 'workflow.state_changed') {
        message = firstPresentText(payload.primaryDispatchExplanation, event.summary, statusDetail, event.title);
        const queue = recordOf(payload.executionQueue);
        if (queue.nextPrimaryRequestFamilyKey !== null && queue.nextPrimaryRequestFamilyKey !== undefined) {
          queuedSuccessorFreshness = compareRequestIdentity(
            { requestFamilyKey: queue.primaryRequestFamilyKey, requestVersion: queue.primaryRequestVersion },
            { requestFamilyKey: queue.nextPrimaryRequestFamilyKey, requestVersion: queue.nextPrimaryRequestVersion },
          ).freshness;
        }
      } else {
        message = firstPresentText(payload.reason, event.summary, event.title);
      }
      break;
    case 'run':
      message = firstPresentText(payload.lifecycleDetail, payload.resumeHint, payload.waitingFor, payload.blocker, event.summary, event.title);
      break;
    case 'intervention':
      requestFreshness = dispatchFreshness;
      message = firstPresentText(payload.primaryDispatchExplanation, payload.actionResultSummary, payload.waitingFor, event.summary, event.title);
      break;
    case 'intervention_action':
      requestFreshness = dispatchFreshness ?? freshnessOf(payload.requestFreshness);
      message = firstPresentText(payload.primaryDispatchExplanation, payload.resultSummary, event.summary, statusDetail, event.title);
      break;
    default:
      message = firstPresentText(event.summary, event.title);
  }

  return {
    category,
    message,
    requestFreshness,
    primaryStatusReason: category === 'other' ? null : firstPresentText(recordOf(payload.primaryStatus).reason),
    queuedSuccessorFreshness,
  };
}

// The resume record fields read here.
export interface HeadlineResume {
  dispatchRequestFreshness?: unknown;
  primaryRequestFamilyKey?: unknown;
  primaryRequestVersion?: unknown;
  nextPrimaryRequestFamilyKey?: unknown;
  nextPrimaryRequestVersion?: unknown;
  primaryDispatchExplanation?: unknown;
  primaryStatus?: unknown;
  [key: string]: unknown;
}

export function resumeHeadline(resume: HeadlineResume | null | undefined): ResumeHeadline | null {
  if (!isRecord(resume)) return null;
  const requestFreshness = freshnessOf(resume.dispatchRequestFreshness) ?? 'new_request';
  const hasPrimaryRequest = nonBlankText(resume.primaryRequestFamilyKey) !== null;
  const hasQueuedSuccessor = nonBlankText(resume.nextPrimaryRequestFamilyKey) !== null;
  const successor = hasQueuedSuccessor
    ? compareRequestIdentity(
        { requestFamilyKey: resume.primaryRequestFamilyKey, requestVersion: resume.primaryRequestVersion },
        { requestFamilyKey: resume.nextPrimaryRequestFamilyKey, requestVersion: resume.nextPrimaryRequestVersion },
      )
    : null;
  const queuedSuccessorFreshness = successor?.freshness ?? null;

  let headline = firstPresentText(resume.primaryDispatchExplanation, recordOf(resume.primaryStatus).detail);
  if (headline === null || headline === '') {
    if (requestFreshness === 'fresh_represented_request') {
      headline = 'current primary was refreshed and is ready to continue as fresh work';
    } else if (requestFreshness === 'unchanged_request') {
      headline = 'current primary is unchanged from the last represented request';
    } else if (queuedSuccessorFreshness === 'fresh_represented_request') {
      headline = 'next queued primary is a refreshed version of the current work';
    } else if (hasQueuedSuccessor) {
      headline = 'next queued primary is ready when the current work yields';
    }
  }

  return {
    requestFreshness,
    hasPrimaryRequest,
    hasQueuedSuccessor,
    queuedSuccessorSameFamily: successor?.sameFamily ?? false,
    queuedSuccessorFreshness,
    headline,
  };
}

const CODE_STATES: Readonly<Record<string, PanelState>> = {
  failure_blocked: 'blocked',
  awaiting_confirmation: 'waiting',
  waiting: 'waiting',
  high_risk: 'risk',
  transition_update: 'working',
  focus: 'working',
  idle: 'idle',
};

const STATUS_STATES: Readonly<Record<string, PanelState>> = {
  authorization_blocked: 'blocked',
  blocked: 'blocked',
  awaiting_confirmation: 'waiting',
  already_pending: 'waiting',
  cooldown: 'waiting',
  deferred: 'waiting',
  dispatch_allowed: 'working',
  already_succeeded: 'done',
};

const BADGES: Readonly<Record<PanelState, string>> = {
  blocked: 'Blocked',
  waiting: 'Waiting',
  risk: 'Risk',
  done: 'Done',
  working: 'Working',
  idle: 'Idle',
};

const lookup = (table: Readonly<Record<string, PanelState>>, key: unknown): PanelState | null =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;

// The judgment fields read here.
export interface PanelJudgment {
  summary?: unknown;
  summaryCode?: unknown;
  primaryStatus?: unknown;
  blockers?: unknown;
  transitionHighlights?: unknown;
  reasons?: unknown;
  nextAction?: unknown;
  [key: string]: unknown;
}

const firstOf = (list: unknown): unknown => (Array.isArray(list) && list.length > 0 ? list[0] : undefined);

export function judgmentPanelState(judgment: PanelJudgment | null | undefined): JudgmentPanelState | null {
  if (!isRecord(judgment)) return null;
  const status = recordOf(judgment.primaryStatus);
  const state = lookup(CODE_STATES, judgment.summaryCode) ?? lookup(STATUS_STATES, status.reason) ?? 'working';
  return {
    state,
    badge: BADGES[state] ?? 'Idle',
    headline: firstPresentText(judgment.summary),
    detail: firstPresentText(
      status.detail,
      firstOf(judgment.blockers),
      firstOf(judgment.transitionHighlights),
      firstOf(judgment.reasons),
      judgment.nextAction,
    ),
  };
}
