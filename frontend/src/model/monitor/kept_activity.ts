// The pet's score and movement when the user switched some sources off: worked out again from the
// sources that are left, by the core's own rules (busy tools, streak length, multiplier, bands).
// The core's streak length is read back from its score, since the pages see no clock of it.
import type { Movement } from '../pet/situation';

export interface ActivityReading {
  providerId?: unknown;
  activity?: unknown;
  taskKind?: unknown;
}

export interface KeptActivity {
  score: number;
  movement: Movement;
}

const BUSY = ['active_medium', 'active_high'];

// Busy keys as the core counts them: a dirty working tree is no work going on, and a tool's
// process fallback counts as the tool.
export function busyKeys(readings: readonly ActivityReading[]): Set<string> {
  const keys = new Set<string>();
  for (const r of readings) {
    if (r.taskKind === 'git_status' || !BUSY.includes(r.activity as string)) continue;
    const id = typeof r.providerId === 'string' ? r.providerId : '';
    keys.add(id.endsWith('-process') ? id.slice(0, -'-process'.length) : id);
  }
  return keys;
}

const multiplier = (busy: number) => (busy > 2 ? 2.5 : busy === 2 ? 1.8 : 1);

export function scoreForTicks(t: number): KeptActivity {
  const f = Math.fround;
  if (t < 60) return { movement: 'walk', score: f(25 + f(f(t / 60) * 24)) };
  if (t < 180) return { movement: 'run', score: f(50 + f(f((t - 60) / 120) * 24)) };
  return { movement: 'sprint', score: Math.min(f(75 + f(f(Math.min(t - 180, 120) / 120) * 25)), 100) };
}

// The score of a streak of `seconds` with `busy` distinct busy tools (0 in the cooldown).
export const scoreForStreak = (seconds: number, busy: number): KeptActivity => scoreForTicks(Math.trunc(seconds * multiplier(busy)));

// The weighted streak length t behind a score of a band; null for a movement without one.
export function ticksForScore(score: number, movement: string): number | null {
  if (!Number.isFinite(score)) return null;
  switch (movement) {
    case 'walk':
      return Math.max(0, Math.min(59, Math.round(((score - 25) * 60) / 24)));
    case 'run':
      return Math.max(60, Math.min(179, 60 + Math.round(((score - 50) * 120) / 24)));
    case 'sprint':
      return Math.max(180, Math.min(300, 180 + Math.round(((score - 75) * 120) / 25)));
    default:
      return null;
  }
}

const IDLE: KeptActivity = { score: 0, movement: 'idle' };

// `all` are the readings the core scored, `kept` those the user lets the pages use.
export function keptActivity(
  score: number,
  movement: string,
  all: readonly ActivityReading[],
  kept: readonly ActivityReading[],
): KeptActivity | null {
  const busyAll = busyKeys(all);
  const busyKept = busyKeys(kept);
  const somethingLeft = kept.some((r) => r.taskKind !== 'git_status' && r.activity !== 'inactive' && typeof r.activity === 'string');
  if (busyKept.size === 0) {
    // The core's lull after busy work counts only when every active reading is still there.
    const activeGone = all.some((r) => r.activity !== 'inactive' && r.taskKind !== 'git_status' && !kept.includes(r));
    return busyAll.size === 0 && somethingLeft && !activeGone ? null : IDLE;
  }
  if (busyKept.size === busyAll.size) return null;
  const t = ticksForScore(score, movement);
  if (t === null) return IDLE;
  // The smallest whole streak in seconds that gives t with the core's multiplier.
  const seconds = Math.ceil(t / multiplier(busyAll.size) - 1e-9);
  return scoreForStreak(seconds, busyKept.size);
}
