// What the user lets the pages use: AI tools, git changes, terminals and other processes. The
// filter acts on what the pages show and derive, the pet's movement included; the core keeps
// monitoring everything.
import type { MonitorPrivacy, MonitorSource } from '../../stores/settings';
import { t } from '../../texts';
import { emptyMonitorHealth } from './health';
import { keptActivity } from './kept_activity';
import { keptWorkflow } from './kept_workflow';
import { folded } from './read';
import type { NormalizedMonitorUpdate } from './types';

export type PrivacyClass = MonitorSource;

// In the settings record's key order.
const CLASSES: readonly PrivacyClass[] = ['ai', 'git', 'process'];

export function disabledClassLabel(privacyClass: PrivacyClass): string {
  switch (privacyClass) {
    case 'git':
      return t('monitorClassGit');
    case 'process':
      return t('monitorClassProcess');
    default:
      return t('monitorClassAi');
  }
}

// The core names the category of the description behind each reading and task: an AI tool's,
// its process fallback's included, is AI whatever letters its name has ("Codex CLI"); a
// terminal's is a process. Another or no category goes by plain substring tests: "GitHub
// Copilot" is git, a "-process" fallback reading is process.
function categoryClass(category: unknown): PrivacyClass | null {
  const c = folded(category);
  if (c === 'ai_cli') return 'ai';
  if (c === 'terminal') return 'process';
  return null;
}

export function providerPrivacyClass(provider: {
  providerId?: unknown;
  providerName?: unknown;
  category?: unknown;
}): PrivacyClass {
  const byCategory = categoryClass(provider.category);
  if (byCategory) return byCategory;
  const id = folded(provider.providerId);
  const name = folded(provider.providerName);
  if (id.includes('git') || name.includes('git')) return 'git';
  if (id.includes('process') || ['process', 'terminal', 'cli'].some((w) => name.includes(w))) return 'process';
  return 'ai';
}

export function taskPrivacyClass(task: { tool?: unknown; name?: unknown; category?: unknown }): PrivacyClass {
  const byCategory = categoryClass(task.category);
  if (byCategory) return byCategory;
  const text = `${folded(task.tool)} ${folded(task.name)}`;
  if (text.includes('git')) return 'git';
  if (['process', 'terminal', 'cli'].some((w) => text.includes(w))) return 'process';
  return 'ai';
}

export function applyMonitorPrivacy(update: NormalizedMonitorUpdate, privacy: MonitorPrivacy): NormalizedMonitorUpdate {
  const providers = update.providers.filter((p) => privacy[providerPrivacyClass(p)] === true);
  const activeTasks = update.activeTasks.filter((t) => privacy[taskPrivacyClass(t)] === true);
  const activeProviderCount = providers.filter((p) => p.activity !== 'inactive').length;
  const off = CLASSES.filter((c) => privacy[c] !== true);
  const health = { ...emptyMonitorHealth(), ...update.monitorHealth, disabledSources: off.map(disabledClassLabel) };

  if (providers.length === 0 && activeTasks.length === 0 && off.length === CLASSES.length) {
    return {
      ...update,
      providers: [],
      activeTasks: [],
      activeProviderCount: 0,
      workflowState: 'idle',
      workflowMessage: t('monitorMutedWorkflow'),
      developerSummary: t('monitorMutedSummary'),
      reminderNeeded: false,
      // Nothing is watched, so nothing moves the pet.
      score: 0,
      movement: 'idle',
      focusTask: null,
      nextAction: null,
      riskItems: [],
      workflowConfidence: 0,
      monitorHealth: {
        ...health,
        level: 'muted',
        message: t('monitorMutedHealth'),
      },
    };
  }

  const level = health.unavailableSources > 0 ? 'error' : health.degradedSources > 0 ? 'warn' : health.level;
  const filtered = { ...update, providers, activeTasks, activeProviderCount, monitorHealth: { ...health, level } };
  if (off.length === 0) return filtered;
  // What a switched-off source did counts for nothing shown: the pet's movement and score, and
  // the texts, focus and risks when the filter took something away.
  const score = typeof update.score === 'number' ? update.score : 0;
  const activity = keptActivity(score, String(update.movement), update.providers, providers);
  const removed = providers.length < update.providers.length || activeTasks.length < update.activeTasks.length;
  const timestamp = typeof update.timestamp === 'number' ? update.timestamp : 0;
  return {
    ...filtered,
    ...(activity ?? {}),
    ...(removed ? keptWorkflow(activeTasks as Record<string, unknown>[], providers, activity?.score ?? score, timestamp) : {}),
  };
}

// An error the user dismissed ends for the pages at once: its task and its reading's error go,
// and the workflow's texts, focus and risks are worked out again without it.
export function withoutDismissedErrors(update: NormalizedMonitorUpdate, sources: ReadonlySet<string>): NormalizedMonitorUpdate {
  if (sources.size === 0) return update;
  const dismissed = (tool: unknown, status: unknown) => status === 'error' && sources.has(String(tool ?? ''));
  const activeTasks = update.activeTasks.filter((t) => !dismissed(t.sourceRef ?? t.tool, t.status) && !dismissed(t.tool, t.status));
  if (activeTasks.length === update.activeTasks.length) return update;
  const providers = update.providers.map((p) =>
    dismissed(p.providerId, p.taskStatus) ? { ...p, taskStatus: null, errorMessage: null, blocker: null } : p,
  );
  const timestamp = typeof update.timestamp === 'number' ? update.timestamp : 0;
  const score = typeof update.score === 'number' ? update.score : 0;
  return { ...update, providers, activeTasks, ...keptWorkflow(activeTasks as Record<string, unknown>[], providers, score, timestamp) };
}
