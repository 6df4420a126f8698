// Where persisted records go: a key and a JSON value.
import { readItem, removeItem, writeItem } from './local';

export interface StorageAdapter {
  // The stored JSON value, or undefined.
  load(key: string): unknown;
  save(key: string, value: unknown): void;
  clear(key: string): void;
}

export const localStorageAdapter: StorageAdapter = {
  load(key) {
    const text = readItem(key);
    if (text === null) return undefined;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return undefined;
    }
  },
  save(key, value) {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch {
      return;
    }
    writeItem(key, text);
  },
  clear(key) {
    removeItem(key);
  },
};
