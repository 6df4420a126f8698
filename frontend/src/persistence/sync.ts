// One truth for the records the three windows share. The pet window derives the monitor's
// tasks, interventions and workflow and is the only one that writes them; the bubble and the
// control panel take each record in when the writer stores it, and hand their decisions to the
// writer instead of changing their own copy.
import { readItem } from './local';

export type RecordRole = 'writer' | 'follower';

let role: RecordRole = 'writer';

export const FOLLOWER_WINDOWS: readonly string[] = ['tasks', 'social'];

export const roleForWindow = (label: string): RecordRole => (FOLLOWER_WINDOWS.includes(label) ? 'follower' : 'writer');

// Set once at boot, before the first store is made.
export function setRecordRole(next: RecordRole): void {
  role = next;
}

export const isRecordWriter = (): boolean => role === 'writer';

// Calls `handler` with the text another window stored under `key` (null when it removed it).
// Storage events never reach the window that wrote.
export function followStoredKey(key: string, handler: (text: string | null) => void): () => void {
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return () => {};
  const listener = (event: StorageEvent) => {
    // A key of null: the whole storage was cleared.
    if (event.key === key) handler(event.newValue);
    else if (event.key === null) handler(readItem(key));
  };
  window.addEventListener('storage', listener);
  return () => window.removeEventListener('storage', listener);
}
