// The settings (the settings record, the theme, the skin and the language) go to the store file
// too, with the mirror's next batch: the web view puts local storage on disk only seconds after a
// change, so a program killed meanwhile would start with the settings from before. At page start
// the file's copy goes back into local storage wherever the two differ.
import { report } from '../platform/report';
import { readTwin, twinKeys, writeTwin } from './local';
import { STORE_FILE, storeMirrorAdapter, type StoreFileOpener, type StoreMirror } from './store_mirror';
import { loadStore } from '@framework';

export const SETTING_WORDS = ['settings', 'theme', 'skin', 'lang'] as const;
export type SettingWord = (typeof SETTING_WORDS)[number];

// Writes a setting to local storage (with its legacy twin) and to the store file.
export function writeSetting(word: SettingWord, text: string, mirror: StoreMirror = storeMirrorAdapter): void {
  writeTwin(word, text);
  mirror.saveToFile(twinKeys(word)[0], text);
}

// How long a page start waits for the file at most; past it the page goes on with local storage.
export const RESTORE_WAIT_MS = 1000;

// Set in the window's session storage once its first page took the file's settings: a page
// reloaded in the same run finds local storage as the program left it, newer than the file may be.
export const RESTORED_MARK = 'wobbin-settings-restored';

function firstPageOfTheRun(): boolean {
  try {
    const session = globalThis.sessionStorage;
    if (!session) return true;
    if (session.getItem(RESTORED_MARK) !== null) return false;
    session.setItem(RESTORED_MARK, '1');
    return true;
  } catch {
    return true;
  }
}

// Puts the file's settings into local storage where they differ, at the first page start of a
// window in a run; before the page reads them.
export async function restoreSettings(
  open: StoreFileOpener = (name) => loadStore(name),
  waitMs: number = RESTORE_WAIT_MS,
): Promise<void> {
  if (!firstPageOfTheRun()) return;
  const restore = async () => {
    const file = await open(STORE_FILE);
    const texts = await Promise.all(SETTING_WORDS.map((word) => file.get(twinKeys(word)[0])));
    return texts;
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${waitMs} ms`)), waitMs);
  });
  try {
    const texts = await Promise.race([restore(), late]);
    SETTING_WORDS.forEach((word, i) => {
      const text = texts[i];
      if (typeof text === 'string' && text !== readTwin(word)) writeTwin(word, text);
    });
  } catch (error) {
    report(`reading the settings from the store file ${STORE_FILE}`, error);
  } finally {
    clearTimeout(timer);
  }
}
