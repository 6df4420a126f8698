// Versioned records in local storage: each is kept in an envelope with its format version and
// the time it was written, so a record of another format or one too old is not taken back.
// A record is written only when its content changed: the three windows share one storage, and
// rewriting the same hundreds of kilobytes every few seconds costs every window.
import { type StorageAdapter } from './adapter';
import { storeMirrorAdapter } from './store_mirror';
import { isRecordWriter } from './sync';

export { localStorageAdapter, type StorageAdapter } from './adapter';
export { storeMirrorAdapter } from './store_mirror';

export interface PersistedEnvelope<P = unknown> {
  version: number;
  savedAt: number;
  payload: P;
}

export interface PersistedRecordOptions<T, P = unknown> {
  key: string;
  version: number;
  maxAgeMs?: number;
  isFresh?: (savedAt: number, payload: P) => boolean;
  serialize: (value: T) => P;
  deserialize: (payload: P) => T;
  adapter?: StorageAdapter;
  // Members whose values move with the clock alone (stamps, ages); a change there is no reason
  // to write the record again.
  volatileKeys?: readonly string[];
  // Whether this page writes the record; by default only the window that derives the records.
  writes?: () => boolean;
}

export interface PersistedRecord<T> {
  readonly key: string;
  load(): T | undefined;
  // True when the record was written; false when its content is what is stored already.
  save(value: T): boolean;
  clear(): void;
  // The record another window stored, as a storage event hands over its text; undefined when
  // the text is not an acceptable envelope of this record.
  take(text: string | null): T | undefined;
}

function acceptedEnvelope(value: unknown, version: number): PersistedEnvelope | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const e = value as Partial<PersistedEnvelope>;
  if (e.version !== version) return undefined;
  if (!e.payload) return undefined;
  if (typeof e.savedAt !== 'number' || !Number.isFinite(e.savedAt)) return undefined;
  return e as PersistedEnvelope;
}

// The text the change test compares: the payload without its volatile members.
export function contentText(payload: unknown, volatile: ReadonlySet<string>): string {
  if (volatile.size === 0) return JSON.stringify(payload) ?? '';
  return JSON.stringify(payload, (k, v) => (volatile.has(k) && typeof v === 'number' ? undefined : v)) ?? '';
}

export function createPersistedRecord<T, P = unknown>(options: PersistedRecordOptions<T, P>): PersistedRecord<T> {
  const { key, version, maxAgeMs, isFresh, serialize, deserialize } = options;
  const adapter = options.adapter ?? storeMirrorAdapter;
  const volatile = new Set(options.volatileKeys ?? []);
  const writes = options.writes ?? isRecordWriter;
  // An unchanged record is still written again once half its lifetime has passed, so a quiet
  // but current picture does not expire in storage.
  const refreshMs = maxAgeMs !== undefined ? maxAgeMs / 2 : Infinity;
  // What storage holds as far as this page knows: from its own last write, its load or the
  // last record it took from another window.
  let known: { content: string; savedAt: number } | null = null;

  const read = (envelope: PersistedEnvelope | undefined): T | undefined => {
    if (!envelope) return undefined;
    const payload = envelope.payload as P;
    const expired = maxAgeMs !== undefined && envelope.savedAt + maxAgeMs < Date.now();
    if (expired || (isFresh && !isFresh(envelope.savedAt, payload))) return undefined;
    // A stored record its store cannot read is as good as none; the page must still start.
    try {
      const value = deserialize(payload);
      known = { content: contentText(payload, volatile), savedAt: envelope.savedAt };
      return value;
    } catch {
      return undefined;
    }
  };

  return {
    key,
    load() {
      known = null;
      const envelope = acceptedEnvelope(adapter.load(key), version);
      if (!envelope) return undefined;
      const expired = maxAgeMs !== undefined && envelope.savedAt + maxAgeMs < Date.now();
      if (expired || (isFresh && !isFresh(envelope.savedAt, envelope.payload as P))) {
        adapter.clear(key);
        return undefined;
      }
      return read(envelope);
    },
    save(value) {
      if (!writes()) return false;
      const payload = serialize(value);
      const content = contentText(payload, volatile);
      const now = Date.now();
      if (known !== null && known.content === content && now - known.savedAt < refreshMs) return false;
      const envelope: PersistedEnvelope<P> = { version, savedAt: now, payload };
      adapter.save(key, envelope);
      known = { content, savedAt: now };
      return true;
    },
    clear() {
      if (!writes()) return;
      known = null;
      adapter.clear(key);
    },
    take(text) {
      if (text === null) return undefined;
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch {
        return undefined;
      }
      return read(acceptedEnvelope(value, version));
    },
  };
}

// The four records of the monitor, task, intervention and workflow model.
export const RECORDS = {
  monitor: { key: 'wobbin.monitor.v1', version: 1, maxAgeMs: 21_600_000 },
  intervention: { key: 'wobbin.intervention.v1', version: 1, maxAgeMs: 86_400_000 },
  tasks: { key: 'wobbin.tasks.v1', version: 1, maxAgeMs: 86_400_000 },
  workflow: { key: 'wobbin.workflow.v2', version: 2, maxAgeMs: 604_800_000 },
} as const;
