// The page's interface language and its texts. The language belongs to the page: every
// component reads the same ref, so a change re-renders every text at once.
import { computed, readonly, ref, watch } from 'vue';
import { isTwinKey, readTwin } from '../persistence/local';
import { writeSetting } from '../persistence/settings_file';
import { en, zh, type TextKey, type TextTable } from './dictionary';
import { NICKNAMES } from './nicknames';

export { BRAND } from './brand';
export type { TextKey } from './dictionary';
export { NICKNAMES } from './nicknames';

export type Lang = 'zh' | 'en';

const tables: Record<Lang, TextTable> = { zh, en };

export const has = (table: TextTable, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export const isLang = (value: unknown): value is Lang => value === 'zh' || value === 'en';

function browserLanguage(): string {
  try {
    return String(globalThis.navigator?.language ?? '');
  } catch {
    return '';
  }
}

// The stored choice when it is a language we have, else the web view's own language.
export function initialLang(): Lang {
  const stored = readTwin('lang');
  if (isLang(stored)) return stored;
  return browserLanguage().startsWith('zh') ? 'zh' : 'en';
}

const current = ref<Lang>(initialLang());

export const lang = readonly(current);
export const isZh = computed(() => current.value === 'zh');

export function setLang(next: Lang): void {
  current.value = next;
  writeSetting('lang', next);
}

// The stored language read again, without writing it back: the settings came back from the
// store file after this module first read it.
export function takeStoredLang(): void {
  current.value = initialLang();
}

// Another window chose a language: follow it without writing it back.
export function installLanguageSync(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (isTwinKey('lang', e.key) && isLang(e.newValue)) current.value = e.newValue;
  };
  target.addEventListener('storage', onStorage);
  return () => target.removeEventListener('storage', onStorage);
}

// The document's language follows the page's, for the web view's fonts and screen readers.
export function reflectLanguage(root: HTMLElement = document.documentElement): () => void {
  return watch(current, (value) => (root.lang = value === 'zh' ? 'zh-CN' : 'en'), { immediate: true });
}

// The language's text, else the Chinese one, else the key. Empty texts are texts.
export function lookup(from: Record<Lang, TextTable>, language: Lang, key: string): string {
  const own = from[language];
  if (has(own, key)) return own[key];
  if (has(from.zh, key)) return from.zh[key];
  return key;
}

export const t = (key: TextKey): string => lookup(tables, current.value, key);

// A record of texts in one language, one text key per field.
export function textsIn<K extends string>(language: Lang, keys: Readonly<Record<K, TextKey>>): Record<K, string> {
  const out = {} as Record<K, string>;
  for (const field of Object.keys(keys) as K[]) out[field] = lookup(tables, language, keys[field]);
  return out;
}

// A text that goes with a count: English says "1 active task" but "2 active tasks"; a text
// without a singular of its own reads the same for every count.
export function countText(key: TextKey, count: number): string {
  if (count === 1 && current.value === 'en' && has(en, `${key}One`)) return en[`${key}One`];
  return t(key);
}

export type TextParams = Record<string, string | number | boolean | null | undefined>;

function fill(text: string, params: TextParams): string {
  for (const [name, value] of Object.entries(params)) text = text.replaceAll(`{${name}}`, String(value));
  return text;
}

export const formatText = (key: TextKey, params: TextParams = {}): string => fill(t(key), params);

// A counted text with its {count} filled, in the singular where the language has one.
export const formatCount = (key: TextKey, count: number): string => fill(countText(key, count), { count });

export function randomNickname(language: Lang = current.value, random: () => number = Math.random): string {
  const list = language === 'zh' ? NICKNAMES.zh : NICKNAMES.en;
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))];
}

// What every component takes from here.
export function useTexts() {
  return { lang, setLang, t, isZh };
}
