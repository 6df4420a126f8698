// The settings (the settings record, the theme, the skin and the language) go to the store file
// too, with the mirror's next batch: the web view puts local storage on disk only seconds after a
// change, so a program killed meanwhile would start with the settings from before. Every write
// counts a generation in both places; at page start a file that holds a later generation than
// local storage gives its settings back. (A program that quits in order writes local storage
// first and may end before the file's batch: then local storage holds the later generation.)
import { report } from '../platform/report';
import { readItem, readTwin, twinKeys, writeItem, writeTwin } from './local';
import { STORE_FILE, storeMirrorAdapter, type StoreFileOpener, type StoreMirror } from './store_mirror';
import { loadStore } from '@framework';

export const SETTING_WORDS = ['settings', 'theme', 'skin', 'lang'] as const;
export type SettingWord = (typeof SETTING_WORDS)[number];

// The generation of the settings last written, in local storage and in the file.
export const SETTINGS_GENERATION_KEY = 'wobbin-settings-generation';

function localGeneration(): number {
  const n = Number(readItem(SETTINGS_GENERATION_KEY));
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// Writes a setting to local storage (with its legacy twin) and to the store file.
export function writeSetting(word: SettingWord, text: string, mirror: StoreMirror = storeMirrorAdapter): void {
  const generation = localGeneration() + 1;
  writeTwin(word, text);
  writeItem(SETTINGS_GENERATION_KEY, String(generation));
  mirror.saveToFile(twinKeys(word)[0], text);
  mirror.saveToFile(SETTINGS_GENERATION_KEY, generation);
}

// How long a page start waits for the file at most; past it the page goes on with local storage.
export const RESTORE_WAIT_MS = 1000;

// Puts the file's settings into local storage when the file's are the later ones; before the
// page reads them.
export async function restoreSettings(
  open: StoreFileOpener = (name) => loadStore(name),
  waitMs: number = RESTORE_WAIT_MS,
): Promise<void> {
  const restore = async () => {
    const file = await open(STORE_FILE);
    const generation = await file.get(SETTINGS_GENERATION_KEY);
    if (typeof generation !== 'number' || !Number.isSafeInteger(generation) || generation <= localGeneration()) return null;
    const texts = await Promise.all(SETTING_WORDS.map((word) => file.get(twinKeys(word)[0])));
    return { generation, texts };
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${waitMs} ms`)), waitMs);
  });
  try {
    const found = await Promise.race([restore(), late]);
    if (!found) return;
    SETTING_WORDS.forEach((word, i) => {
      const text = found.texts[i];
      if (typeof text === 'string' && text !== readTwin(word)) writeTwin(word, text);
    });
    writeItem(SETTINGS_GENERATION_KEY, String(found.generation));
  } catch (error) {
    report(`reading the settings from the store file ${STORE_FILE}`, error);
  } finally {
    clearTimeout(timer);
  }
}
