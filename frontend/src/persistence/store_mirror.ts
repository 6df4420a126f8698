// Local storage with a write-through copy in the key-value store file "wobbin-store.json".
// Local storage always answers; the file flows back only once per page start, for the key of
// the page's first load, so a page whose local storage was emptied gets its record back on
// the next start.
import { loadStore } from '@framework';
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
  // Resolves when the background work started so far has ended.
  settled(): Promise<void>;
}

export function createStoreMirror(open: StoreFileOpener, name: string = STORE_FILE): StoreMirror {
  let file: Promise<StoreFile | null> | null = null;
  let wroteFile = false;
  let copyBackStarted = false;
  // Background steps run one after the other, in the order the page asked for them.
  let queue: Promise<void> = Promise.resolve();
  // Bumped by every save and clear of a key, so a copy-back never undoes a newer write.
  const generation = new Map<string, number>();

  const openOnce = (): Promise<StoreFile | null> => {
    // One attempt per page; a failure leaves the page on local storage alone.
    file ??= Promise.resolve()
      .then(() => open(name))
      .catch(() => null);
    return file;
  };

  const background = (step: (f: StoreFile) => Promise<void>) => {
    queue = queue.then(async () => {
      const f = await openOnce();
      if (!f) return;
      try {
        await step(f);
      } catch {
        // local storage keeps the value
      }
    });
  };

  const touch = (key: string) => generation.set(key, (generation.get(key) ?? 0) + 1);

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
          });
        }
      }
      return localStorageAdapter.load(key);
    },
    save(key, value) {
      touch(key);
      localStorageAdapter.save(key, value);
      background(async (f) => {
        await f.set(key, value);
        await f.save();
        wroteFile = true;
      });
    },
    clear(key) {
      touch(key);
      localStorageAdapter.clear(key);
      background(async (f) => {
        await f.delete(key);
        await f.save();
        wroteFile = true;
      });
    },
    settled: () => queue,
  };
}

const openWithFramework: StoreFileOpener = (name) => loadStore(name);

export const storeMirrorAdapter: StoreMirror = createStoreMirror(openWithFramework);
