// Local storage with a write-through copy in the key-value store file "wobbin-store.json".
// Local storage always answers; the file flows back only once per page start, for the key of
// the page's first load, so a page whose local storage was emptied gets its record back on
// the next start. Writes to the file are gathered: the records one change touches reach the
// file together, with one save of the file.
import { loadStore } from '@framework';
import { report } from '../platform/report';
import { localStorageAdapter, type StorageAdapter } from './adapter';

// What the mirror needs of a store file.
export interface StoreFile {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<unknown>;
  save(): Promise<void>;
}

export type StoreFileOpener = (name: string) => Promise<StoreFile>;

export const STORE_FILE = 'wobbin-store.json';

export interface StoreMirror extends StorageAdapter {
  // Writes the value to the file alone, with the next batch (its local storage copy is the
  // caller's own, in a form of its own).
  saveToFile(key: string, value: unknown): void;
  // Resolves when the background work started so far has ended.
  settled(): Promise<void>;
}

// How long the mirror waits for the rest of a burst of changes before it writes the file.
export const STORE_FILE_DELAY_MS = 50;

export function createStoreMirror(
  open: StoreFileOpener,
  name: string = STORE_FILE,
  delayMs: number = STORE_FILE_DELAY_MS,
): StoreMirror {
  let file: Promise<StoreFile | null> | null = null;
  let wroteFile = false;
  let copyBackStarted = false;
  // Background steps run one after the other, in the order the page asked for them.
  let queue: Promise<void> = Promise.resolve();
  // Bumped by every save and clear of a key, so a copy-back never undoes a newer write.
  const generation = new Map<string, number>();

  const openOnce = (): Promise<StoreFile | null> => {
    // One attempt per page; a failure leaves the page on local storage alone, and says why.
    file ??= Promise.resolve()
      .then(() => open(name))
      .catch((error: unknown) => {
        report(`opening the store file ${name}`, error);
        return null;
      });
    return file;
  };

  const background = (step: (f: StoreFile) => Promise<void>, doing = 'writing') => {
    queue = queue.then(async () => {
      const f = await openOnce();
      if (!f) return;
      try {
        await step(f);
      } catch (error) {
        // Local storage keeps the value; the user hears that the file did not (a full disk, say).
        report(`${doing} the store file ${name}`, error);
      }
    });
  };

  const touch = (key: string) => generation.set(key, (generation.get(key) ?? 0) + 1);

  // The latest value of each key changed since the last write of the file; undefined deletes.
  const pending = new Map<string, { value: unknown } | undefined>();
  let flushing: Promise<void> | null = null;

  const flushLater = () => {
    flushing ??= new Promise<void>((resolve) => {
      setTimeout(() => {
        flushing = null;
        const batch = [...pending];
        pending.clear();
        background(async (f) => {
          for (const [key, entry] of batch) {
            try {
              if (entry) await f.set(key, entry.value);
              else await f.delete(key);
            } catch (error) {
              // the other keys still go in
              report(`writing the store file ${name}`, error);
            }
          }
          await f.save();
          wroteFile = true;
        });
        resolve();
      }, delayMs);
    });
  };

  return {
    load(key) {
      if (!copyBackStarted) {
        copyBackStarted = true;
        if (!wroteFile) {
          const seen = generation.get(key) ?? 0;
          background(async (f) => {
            const value = await f.get(key);
            if (value === undefined || (generation.get(key) ?? 0) !== seen) return;
            localStorageAdapter.save(key, value);
            wroteFile = true;
          }, 'reading');
        }
      }
      return localStorageAdapter.load(key);
    },
    save(key, value) {
      touch(key);
      localStorageAdapter.save(key, value);
      pending.set(key, { value });
      flushLater();
    },
    clear(key) {
      touch(key);
      localStorageAdapter.clear(key);
      pending.set(key, undefined);
      flushLater();
    },
    saveToFile(key, value) {
      touch(key);
      pending.set(key, { value });
      flushLater();
    },
    settled: async () => {
      while (flushing) await flushing;
      await queue;
    },
  };
}

const openWithFramework: StoreFileOpener = (name) => loadStore(name);

export const storeMirrorAdapter: StoreMirror = createStoreMirror(openWithFramework);
