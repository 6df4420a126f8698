// Turns a task of the monitor (after its enrichment), a stored task or a patched one into the
// page's task record. Normalising a record again gives the same record, apart from what follows
// the clock (attention and score).
import { arbitrationScore } from './arbitration';
import { normalizeTaskIdentity } from './identity';
import { interventionToneFor } from './predicates';
import { dedupeTexts, finiteNumber, firstText, isRecord, trimmedText, type Rec } from './text';
import {
  DEFAULT_STALE_AFTER_MS,
  DUE_SOON_WINDOW_MS,
  SOURCE_TYPES,
  TASK_PRIORITIES,
  type AttentionState,
  type RiskLevel,
  type TaskBlocker,
  type TaskHierarchy,
  type TaskOwnership,
  type TaskPriority,
  type TaskRecord,
  type TaskSource,
  type TaskSourceType,
  type TaskStatus,
  type TaskTiming,
  type TaskWaiting,
} from './types';
import { normalizeActionWriteback } from './writeback';

export const DEADLINE_EXCEEDED = 'deadline exceeded';
export const OVERDUE_ACTION = 're-prioritize and unblock immediately';

const SOURCE_ALIASES: Readonly<Record<string, TaskSourceType>> = {
  open_claw: 'openclaw',
  auto_claw: 'autoclaw',
  gh: 'github',
  gitlab: 'git',
  workspace: 'local',
  user: 'manual',
};

function knownSourceType(text: string | null): TaskSourceType | null {
  if (text === null) return null;
  if ((SOURCE_TYPES as readonly string[]).includes(text)) return text as TaskSourceType;
  return Object.prototype.hasOwnProperty.call(SOURCE_ALIASES, text) ? SOURCE_ALIASES[text] : null;
}

function sourceTypeFromTool(tool: string): TaskSourceType {
  const known = knownSourceType(tool);
  if (known) return known;
  // Order matters: "github" also contains "git".
  for (const part of ['github', 'git', 'openclaw', 'autoclaw', 'monitor'] as const) if (tool.includes(part)) return part;
  return 'unknown';
}

export interface ResolvedTaskSource {
  sourceType: TaskSourceType;
  sourceRef: string | null;
  sourceKey: string;
  source: TaskSource;
}

export function resolveTaskSource(received: object): ResolvedTaskSource {
  const task = received as Rec;
  const given = isRecord(task.source) ? task.source : {};
  const declared = (trimmedText(given.type) ?? trimmedText(task.sourceType))?.toLowerCase() ?? null;
  const sourceType = knownSourceType(declared) ?? sourceTypeFromTool(trimmedText(task.tool)?.toLowerCase() ?? '');
  const sourceRef = firstText(given.id, task.sourceRef, task.taskId);
  const sourceKey = `${sourceType}:${sourceRef ?? trimmedText(task.name)?.toLowerCase() ?? ''}`;
  const source: TaskSource = {
    type: sourceType,
    id: sourceRef,
    label: firstText(given.label, task.name),
    url: trimmedText(given.url),
    provider: firstText(given.provider, task.tool),
  };
  return { sourceType, sourceRef, sourceKey, source };
}

// A time is epoch milliseconds, given as a number or as a date-time text.
export function timeValue(v: unknown): number | null {
  const n = finiteNumber(v);
  if (n !== null) return n;
  const text = trimmedText(v);
  if (text === null) return null;
  const parsed = Date.parse(text);
  return Number.isFinite(parsed) ? parsed : null;
}

function blockersOf(task: Rec): TaskBlocker[] {
  const out: TaskBlocker[] = [];
  if (Array.isArray(task.blockers)) {
    for (const entry of task.blockers) {
      if (!isRecord(entry)) continue;
      const label = trimmedText(entry.label);
      if (label === null) continue;
      out.push({
        id: trimmedText(entry.id),
        label,
        type: trimmedText(entry.type) ?? 'dependency',
        status: trimmedText(entry.status) ?? 'open',
      });
    }
  }
  // The single blocker text of the core becomes an entry; a record normalised before already has
  // it, and adding it again would grow the list on every restore and write-back.
  const blocker = trimmedText(task.blocker);
  if (blocker !== null && !out.some((b) => b.id === null && b.label === blocker && b.type === 'dependency')) {
    out.push({ id: null, label: blocker, type: 'dependency', status: 'open' });
  }
  return out;
}

function waitingOf(task: Rec): TaskWaiting | null {
  if (!isRecord(task.waiting)) return null;
  const w = task.waiting;
  return { reason: trimmedText(w.reason), on: trimmedText(w.on), until: trimmedText(w.until), since: finiteNumber(w.since) };
}

function ownershipOf(task: Rec): { owner: string | null; ownership: TaskOwnership | null } {
  const given = isRecord(task.ownership) ? task.ownership : null;
  const owner = firstText(task.owner, given?.ownerName, given?.ownerId);
  if (given) {
    return {
      owner,
      ownership: {
        ownerId: trimmedText(given.ownerId),
        ownerName: trimmedText(given.ownerName),
        team: trimmedText(given.team),
        role: trimmedText(given.role),
      },
    };
  }
  return { owner, ownership: owner === null ? null : { ownerId: null, ownerName: owner, team: null, role: null } };
}

function hierarchyOf(task: Rec): TaskHierarchy | null {
  const h = isRecord(task.hierarchy) ? task.hierarchy : {};
  const childTaskIds = dedupeTexts(Array.isArray(h.childTaskIds) ? h.childTaskIds : task.childTaskIds);
  const parentTaskId = firstText(h.parentTaskId, task.parentTaskId);
  const rootTaskId = trimmedText(h.rootTaskId) ?? parentTaskId ?? trimmedText(task.taskId);
  const depth = Math.max(0, finiteNumber(h.depth) ?? finiteNumber(task.depth) ?? (parentTaskId ? 1 : 0));
  const path = dedupeTexts(h.path);
  if (!parentTaskId && childTaskIds.length === 0 && depth === 0 && path.length === 0) return null;
  return { parentTaskId, childTaskIds, rootTaskId, depth, path, isSubtask: parentTaskId !== null, hasChildren: childTaskIds.length > 0 };
}

function timingOf(task: Rec, waiting: TaskWaiting | null): TaskTiming {
  const t = isRecord(task.timing) ? task.timing : {};
  const updatedAt = timeValue(t.updatedAt);
  const startedAt = timeValue(t.startedAt);
  const createdAt = timeValue(t.createdAt);
  const waitingSince = waiting?.since ?? null;
  return {
    deadlineAt: timeValue(t.deadlineAt) ?? timeValue(task.deadline),
    createdAt,
    updatedAt,
    startedAt,
    completedAt: timeValue(t.completedAt),
    waitingSince,
    lastMeaningfulEventAt:
      timeValue(t.lastMeaningfulEventAt) ?? finiteNumber(task.lastMeaningfulEventAt) ?? waitingSince ?? updatedAt ?? startedAt ?? createdAt,
    staleAfterMs: finiteNumber(t.staleAfterMs) ?? finiteNumber(task.staleAfterMs) ?? DEFAULT_STALE_AFTER_MS,
  };
}

function attentionOf(status: string, timing: TaskTiming, now: number): AttentionState {
  if (status === 'completed') return 'normal';
  const deadline = timing.deadlineAt;
  if (deadline) {
    if (deadline <= now) return 'overdue';
    if (deadline - now <= DUE_SOON_WINDOW_MS) return 'due_soon';
  }
  const last = timing.lastMeaningfulEventAt;
  if (last && now - last >= timing.staleAfterMs) return 'stale';
  return 'normal';
}

const RISK_LEVELS: readonly string[] = ['high', 'medium', 'low'];

export function normalizeTask(received: object): TaskRecord {
  const task = received as Rec;
  const now = Date.now();

  const blockedBy = dedupeTexts(task.blockedBy);
  const blockers = blockersOf(task);
  const waiting = waitingOf(task);
  const waitingFor = firstText(task.waitingFor, task.waitingOn) ?? waiting?.on ?? waiting?.reason ?? null;
  const { owner, ownership } = ownershipOf(task);
  const suggestedActions = dedupeTexts(task.suggestedActions);

  const blocked = blockedBy.length > 0 || blockers.length > 0;
  const given = typeof task.status === 'string' ? task.status : 'idle';
  const status = (blocked && given === 'running' ? 'waiting' : given) as TaskStatus;

  const hierarchy = hierarchyOf(task);
  const timing = timingOf(task, waiting);
  const attentionState = attentionOf(status, timing, now);
  const overdue = attentionState === 'overdue';

  const { sourceType, sourceRef, sourceKey, source } = resolveTaskSource(task);
  const identity = normalizeTaskIdentity(task);
  const actionWriteback = normalizeActionWriteback(task.actionWriteback);

  const interventionReason =
    firstText(task.interventionReason, task.interventionHint, task.blocker) ??
    (overdue ? DEADLINE_EXCEEDED : null) ??
    waitingFor ??
    waiting?.reason ??
    null;
  const recommendedAction =
    firstText(task.recommendedAction, task.nextActionHint) ??
    actionWriteback?.lastActionLabel ??
    suggestedActions[0] ??
    (overdue ? OVERDUE_ACTION : null);

  const priority = (TASK_PRIORITIES as readonly unknown[]).includes(task.priority) ? (task.priority as TaskPriority) : 'medium';
  const taskId = trimmedText(task.taskId);

  const record: TaskRecord = {
    ...task,
    tool: typeof task.tool === 'string' ? task.tool : '',
    name: typeof task.name === 'string' ? task.name : '',
    taskId: taskId ?? undefined,
    taskRunId: identity.taskRunId,
    sourceToolRunId: identity.sourceToolRunId,
    sourceType,
    sourceRef: sourceRef ?? undefined,
    sourceKey,
    source,
    status,
    description: trimmedText(task.description),
    errorMessage: trimmedText(task.errorMessage),
    filesAffected: finiteNumber(task.filesAffected) ?? 0,
    activeSessions: finiteNumber(task.activeSessions) ?? 0,
    priority,
    riskLevel: RISK_LEVELS.includes(task.riskLevel as string) ? (task.riskLevel as RiskLevel) : null,
    riskTitles: Array.isArray(task.riskTitles) ? (task.riskTitles as string[]) : [],
    riskSource: typeof task.riskSource === 'string' ? task.riskSource : null,
    focusMatched: task.focusMatched === true,
    monitorState: typeof task.monitorState === 'string' ? task.monitorState : null,
    monitorMessage: typeof task.monitorMessage === 'string' ? task.monitorMessage : null,
    monitorConfidence: finiteNumber(task.monitorConfidence),
    blockedBy,
    blockers,
    waiting,
    waitingFor,
    workingFolder: firstText(task.workingFolder),
    // A row each in the bubble: a handful at most, whatever the record says.
    otherWaitingFolders: dedupeTexts(task.otherWaitingFolders).slice(0, 8),
    hierarchy,
    parentTaskId: hierarchy?.parentTaskId ?? null,
    childTaskIds: hierarchy ? [...hierarchy.childTaskIds] : [],
    depth: hierarchy?.depth ?? 0,
    rootTaskId: hierarchy ? hierarchy.rootTaskId : taskId,
    timing,
    deadline: trimmedText(task.deadline),
    lastMeaningfulEventAt: timing.lastMeaningfulEventAt,
    staleAfterMs: timing.staleAfterMs,
    attentionState,
    overdue,
    dueSoon: attentionState === 'due_soon',
    stale: attentionState === 'stale',
    owner: owner ?? undefined,
    ownership,
    tags: dedupeTexts(task.tags),
    suggestedActions,
    interventionHint: trimmedText(task.interventionHint),
    interventionReason,
    interventionTone: trimmedText(task.interventionTone) ?? '',
    recommendedAction: recommendedAction ?? undefined,
    actionWriteback,
    arbitrationScore: 0,
  };
  // Absent means no key at all, as in the core's own records.
  for (const key of ['taskId', 'sourceRef', 'owner', 'recommendedAction'] as const) if (record[key] === undefined) delete record[key];

  record.interventionTone = interventionToneFor(record);
  record.arbitrationScore = arbitrationScore(record);
  return record;
}
