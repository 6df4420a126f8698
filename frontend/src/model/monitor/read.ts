// Defensive reading of received values: a text counts only when it is non-empty after trimming.
import { lang } from '../../texts';
import type { Rec } from './types';

export const isRecord = (value: unknown): value is Rec =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const asRecord = (value: unknown): Rec => (isRecord(value) ? value : {});

export const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// The trimmed text, or null when the value is no text or only white space.
export function trimmedText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text === '' ? null : text;
}

export const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// Trimmed texts without empty entries or repeats, the first occurrence kept.
export function distinctTexts(values: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const value of values) {
    const text = trimmedText(value);
    if (text !== null && !out.includes(text)) out.push(text);
  }
  return out;
}

// A plain case fold of a text; anything else folds to the empty text.
export const folded = (value: unknown): string => (typeof value === 'string' ? value.toLowerCase() : '');

// The Chinese text in a Chinese page, the English one otherwise, chosen at the moment of use.
export const pick = (zh: string, en: string): string => (lang.value === 'zh' ? zh : en);
