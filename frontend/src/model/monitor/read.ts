// Defensive reading of received values: a text counts only when it is non-empty after trimming.
import { dedupeTexts, isRecord, trimmedText } from '../tasks/text';
import type { Rec } from './types';

export { isRecord, trimmedText };

export const asRecord = (value: unknown): Rec => (isRecord(value) ? value : {});

export const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// Trimmed texts without empty entries or repeats, the first occurrence kept.
export const distinctTexts = (values: readonly unknown[]): string[] => dedupeTexts(values);

// A plain case fold of a text; anything else folds to the empty text.
export const folded = (value: unknown): string => (typeof value === 'string' ? value.toLowerCase() : '');

