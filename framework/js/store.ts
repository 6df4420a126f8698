// The page API of the key-value store: JSON files in the application data folder, one store per
// file name, shared by every window and by the core. Changes stay in memory until saved; the core
// also saves a store 100 ms after its last change and once more when the program ends.
import { invoke } from './core';

export interface StoreOptions {
  // Entries the store starts with when its file does not have them.
  defaults?: Record<string, unknown>;
  // false: no automatic save; a number: the delay in milliseconds (100 when left out).
  autoSave?: boolean | number;
  // Start from the defaults alone; the file is replaced at the next save.
  createNew?: boolean;
}

function command<T>(name: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:store|${name}`, args);
}

export class Store {
  private constructor(
    readonly rid: number,
    readonly path: string,
  ) {}

  // Opens the store of this file (a name ending in .json, directly in the data folder), reading the
  // file the first time.
  // Options count only for the first open in the program; later opens give the same store.
  static async load(path: string, options?: StoreOptions): Promise<Store> {
    const rid = await command<number>('load', { path, options: options ?? null });
    return new Store(rid, path);
  }

  // The store of this file when it is already open, otherwise null.
  static async get(path: string): Promise<Store | null> {
    const rid = await command<number | null>('get_store', { path });
    return rid === null ? null : new Store(rid, path);
  }

  async set(key: string, value: unknown): Promise<void> {
    await command('set', { rid: this.rid, key, value: value === undefined ? null : value });
  }

  // undefined when the key is not there (a stored null comes back as null).
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await command<[T, boolean]>('get', { rid: this.rid, key });
    return exists ? value : undefined;
  }

  has(key: string): Promise<boolean> {
    return command<boolean>('has', { rid: this.rid, key });
  }

  // True when the key was there.
  delete(key: string): Promise<boolean> {
    return command<boolean>('delete', { rid: this.rid, key });
  }

  async clear(): Promise<void> {
    await command('clear', { rid: this.rid });
  }

  // Back to the defaults given at load.
  async reset(): Promise<void> {
    await command('reset', { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return command<string[]>('keys', { rid: this.rid });
  }

  values<T = unknown>(): Promise<T[]> {
    return command<T[]>('values', { rid: this.rid });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return command<[string, T][]>('entries', { rid: this.rid });
  }

  length(): Promise<number> {
    return command<number>('length', { rid: this.rid });
  }

  // Reads the file again, replacing what the store holds.
  async reload(): Promise<void> {
    await command('reload', { rid: this.rid });
  }

  // Writes the store to its file now.
  async save(): Promise<void> {
    await command('save', { rid: this.rid });
  }
}

export function load(path: string, options?: StoreOptions): Promise<Store> {
  return Store.load(path, options);
}

export function getStore(path: string): Promise<Store | null> {
  return Store.get(path);
}
