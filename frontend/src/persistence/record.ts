// Versioned records in local storage: each is kept in an envelope with its format version and
// the time it was written, so a record of another format or one too old is not taken back.
import { type StorageAdapter } from './adapter';
import { storeMirrorAdapter } from './store_mirror';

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
}

export interface PersistedRecord<T> {
  load(): T | undefined;
  save(value: T): void;
  clear(): void;
}

function acceptedEnvelope(value: unknown, version: number): PersistedEnvelope | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const e = value as Partial<PersistedEnvelope>;
  if (e.version !== version) return undefined;
  if (!e.payload) return undefined;
  if (typeof e.savedAt !== 'number' || !Number.isFinite(e.savedAt)) return undefined;
  return e as PersistedEnvelope;
}

export function createPersistedRecord<T, P = unknown>(options: PersistedRecordOptions<T, P>): PersistedRecord<T> {
  const { key, version, maxAgeMs, isFresh, serialize, deserialize } = options;
  const adapter = options.adapter ?? storeMirrorAdapter;
  return {
    load() {
      const envelope = acceptedEnvelope(adapter.load(key), version);
      if (!envelope) return undefined;
      const payload = envelope.payload as P;
      const expired = maxAgeMs !== undefined && envelope.savedAt + maxAgeMs < Date.now();
      if (expired || (isFresh && !isFresh(envelope.savedAt, payload))) {
        adapter.clear(key);
        return undefined;
      }
      // A stored record its store cannot read is as good as none; the page must still start.
      try {
        return deserialize(payload);
      } catch {
        return undefined;
      }
    },
    save(value) {
      const envelope: PersistedEnvelope<P> = { version, savedAt: Date.now(), payload: serialize(value) };
      adapter.save(key, envelope);
    },
    clear() {
      adapter.clear(key);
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
