// Tells a new work request from a refreshed presentation of the same work and from a repeat.
import { trimmedText as keyText } from './policy';

export type RequestFreshness = 'new_request' | 'fresh_represented_request' | 'unchanged_request';

export interface RequestIdentity {
  requestFamilyKey?: unknown;
  requestVersion?: unknown;
  [key: string]: unknown;
}

export interface RequestComparison {
  previousRequestFamilyKey: string | null;
  previousRequestVersion: string | null;
  nextRequestFamilyKey: string | null;
  nextRequestVersion: string | null;
  sameFamily: boolean;
  sameVersion: boolean;
  changed: boolean;
  freshness: RequestFreshness;
}

export function compareRequestIdentity(
  previous: RequestIdentity | null | undefined,
  next: RequestIdentity | null | undefined,
): RequestComparison {
  const previousRequestFamilyKey = keyText(previous?.requestFamilyKey);
  const previousRequestVersion = keyText(previous?.requestVersion);
  const nextRequestFamilyKey = keyText(next?.requestFamilyKey);
  const nextRequestVersion = keyText(next?.requestVersion);
  const sameFamily = previousRequestFamilyKey !== null && previousRequestFamilyKey === nextRequestFamilyKey;
  // Two missing versions count as equal, so a family without versions is unchanged.
  const sameVersion = sameFamily && previousRequestVersion === nextRequestVersion;
  return {
    previousRequestFamilyKey,
    previousRequestVersion,
    nextRequestFamilyKey,
    nextRequestVersion,
    sameFamily,
    sameVersion,
    changed: !sameVersion,
    freshness: sameVersion ? 'unchanged_request' : sameFamily ? 'fresh_represented_request' : 'new_request',
  };
}

// The first value whose trimmed text is not empty, trimmed.
export function firstNonEmptyText(values: readonly unknown[] | null | undefined): string | null {
  for (const value of Array.isArray(values) ? values : []) {
    const t = keyText(value);
    if (t !== null) return t;
  }
  return null;
}

const MOVEMENTS: readonly string[] = ['sprint', 'run', 'walk', 'idle'];

export function isMovement(value: unknown): value is 'sprint' | 'run' | 'walk' | 'idle' {
  return typeof value === 'string' && MOVEMENTS.includes(value);
}

// The first value that is a text at all: an empty text is present, and a chain of these moves on
// only past a missing value.
export function firstPresentText(...values: unknown[]): string | null {
  for (const value of values) if (typeof value === 'string') return value;
  return null;
}

// The text itself (untrimmed) when it has something besides white space.
export const nonBlankText = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value : null;
