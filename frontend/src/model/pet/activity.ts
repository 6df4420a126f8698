// Step counting: the pet walks while the AI tools are busy, and each change of the monitor's
// score or movement while it moves adds floor(score / 10) steps to the day.

export const HOURS_PER_DAY = 24;
export const HISTORY_LIMIT = 90;
export const ACTIVE_SCORE = 20;
export const ACTIVE_MINUTE_MS = 60_000;
// The day check runs a second after midnight, so an update right at midnight still belongs to
// the closing day.
export const AFTER_MIDNIGHT_MS = 1000;

const MOVING = ['walk', 'run', 'sprint'];
export const isMoving = (movement: string) => MOVING.includes(movement);

export interface DailyRecord {
  date: string;
  steps: number;
  peakScore: number;
  activeMinutes: number;
  hourlySteps: number[];
  providerMinutes: Record<string, number>;
}

const two = (n: number) => String(n).padStart(2, '0');

export function localDateString(date: Date = new Date()): string {
  return `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// Milliseconds from `now` to the next local midnight plus the second after it.
export function msUntilDayCheck(now: number): number {
  const d = new Date(now);
  const midnight = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return midnight - now + AFTER_MIDNIGHT_MS;
}

export const stepsFor = (movement: string, score: number) => (isMoving(movement) ? Math.floor(score / 10) : 0);

// The tool ids with a reading this update, each once; a process reading counts for its tool.
export function providerKeys(ids: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const id of ids) {
    if (typeof id !== 'string') continue;
    const key = id.endsWith('-process') ? id.slice(0, -'-process'.length) : id;
    if (!out.includes(key)) out.push(key);
  }
  return out;
}

export interface RolloverResult {
  rolled: boolean;
  // The day the captured counters belong to.
  previousDate: string;
  previousPeak: number;
  previousMinutes: number;
  previousHourly: number[];
  previousProviders: Record<string, number>;
}

export const emptyHours = () => new Array<number>(HOURS_PER_DAY).fill(0);
