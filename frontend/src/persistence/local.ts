// Local storage reached defensively: a page whose storage is missing, refused or full goes on
// with what it has, so every access here swallows its failure.

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// False when the value could not be written (no storage, quota exceeded...).
export function writeItem(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to do without a storage
  }
}

// Plain values live under "wobbin-<word>" with a legacy twin "tamiro-<word>" that older builds
// wrote; the twin is read only when the new key is absent or empty, and both are written.
export const twinKeys = (word: string): [string, string] => [`wobbin-${word}`, `tamiro-${word}`];

export function readTwin(word: string): string | null {
  const [current, legacy] = twinKeys(word);
  const value = readItem(current);
  return value === null || value === '' ? readItem(legacy) : value;
}

export function writeTwin(word: string, value: string): void {
  for (const key of twinKeys(word)) writeItem(key, value);
}

// Is this storage event about the twin pair of `word`?
export function isTwinKey(word: string, key: string | null): boolean {
  return key !== null && twinKeys(word).includes(key);
}
