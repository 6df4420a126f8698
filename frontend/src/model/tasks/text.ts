// Received and stored records are read defensively: a text counts only when it has something
// besides white space, and lists of texts lose their empty entries and repeats.

export type Rec = Record<string, unknown>;

export const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

export function trimmedText(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  return t === '' ? null : t;
}

// The first value that is a trimmed text, or null.
export function firstText(...values: unknown[]): string | null {
  for (const v of values) {
    const t = trimmedText(v);
    if (t !== null) return t;
  }
  return null;
}

export function dedupeTexts(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const entry of v) {
    const t = trimmedText(entry);
    if (t !== null && !out.includes(t)) out.push(t);
  }
  return out;
}

export const finiteNumber = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The order of String.prototype.localeCompare in the page's language, from one collator: each
// localeCompare call sets up a collator of its own, which made sorting by name most of the cost
// of ordering a few dozen records at every update.
const collator = new Intl.Collator();
export const compareText = (a: string, b: string): number => collator.compare(a, b);
