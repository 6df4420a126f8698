import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { en, zh, type TextKey } from '../src/texts/dictionary';
import { NICKNAMES } from '../src/texts/nicknames';

type Texts = typeof import('../src/texts');

// The language is decided when the module loads, so each case loads it afresh.
async function loadTexts(): Promise<Texts> {
  vi.resetModules();
  return import('../src/texts');
}

function storageEvent(key: string | null, newValue: string | null): StorageEvent {
  return new StorageEvent('storage', { key, newValue });
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('dictionary', () => {
  // Every text the pages draw has both languages; only English has singulars ("1 active task",
  // "1 tool") and the about tab's version label.
  it('has every text in both languages, the English singulars and the version label aside', () => {
    const union = new Set([...Object.keys(zh), ...Object.keys(en)]);
    expect(union.size).toBe(Object.keys(en).length);
    expect([...union].filter((k) => !(k in en))).toEqual([]);
    expect([...union].filter((k) => !(k in zh))).toEqual(['taskPanelActiveCountOne', 'taskPanelWatchingMoreOne', 'taskPanelChipToolsOne', 'aboutVersion', 'taskPanelMoreSessionsOne']);
  });

  it('builds the brand texts from the brand constants', async () => {
    const { BRAND } = await loadTexts();
    expect(zh.brand).toBe(BRAND.zh);
    expect(en.brand).toBe(BRAND.en);
    expect(zh.settingsAutoStartHint).toBe('登录系统时自动运行萤团');
    expect(en.settingsAutoStartHint).toBe('Start Glimmet when you log in');
    expect(en.taskPanelPortraitAlt).toBe('Glimmet portrait');
    expect(en.aboutDesc.startsWith('Glimmet ')).toBe(true);
    expect(en.setupConfigureBody).toContain('Glimmet');
    expect(zh.setupBadge).toBe('萤团初始配置');
    expect(en.setupBadge).toBe(BRAND.setupBadge);
    // No text names the maker's domain: a build without a site has none to show.
    for (const table of [zh, en]) expect(Object.values(table).filter((v) => BRAND.domain !== '' && v.includes(BRAND.domain))).toEqual([]);
    expect(BRAND.privacyUrl).toBe('');
  });

  it.each([
    { site: undefined, website: '', domain: '', privacy: '' },
    { site: '  ', website: '', domain: '', privacy: '' },
    { site: 'not a site', website: '', domain: '', privacy: '' },
    { site: ' https://maker.example/ ', website: 'https://maker.example', domain: 'maker.example', privacy: 'https://maker.example/privacy' },
  ])('the maker site $site gives site "$website" and domain "$domain"', async ({ site, website, domain, privacy }) => {
    vi.stubEnv('VITE_WOBBIN_MAKER_SITE', site ?? '');
    const { BRAND } = await loadTexts();
    vi.unstubAllEnvs();
    expect([BRAND.website, BRAND.domain, BRAND.privacyUrl]).toEqual([website, domain, privacy]);
  });

  it('keeps empty texts and leading blanks as they are', () => {
    expect(en.lbPeople).toBe('');
    expect(en.connected).toBe(' online');
    expect(zh.moodNormal).toBe('');
    expect(en.moodNormal).toBe('');
  });

  it('writes placeholders the same way in both languages', () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(zh)) if (key in en) expect(names(en[key]), key).toEqual(names(zh[key]));
  });
});

describe('lookup', () => {
  const cases = [
    { lang: 'en', key: 'workflowHubReady', text: 'Workflow hub ready' },
    { lang: 'zh', key: 'workflowHubReady', text: '工作流中枢已就绪' },
    { lang: 'zh', key: 'aboutVersion', text: 'aboutVersion' },
    { lang: 'en', key: 'aboutVersion', text: 'Version' },
    { lang: 'zh', key: 'noSuchKey', text: 'noSuchKey' },
    { lang: 'en', key: 'noSuchKey', text: 'noSuchKey' },
    { lang: 'en', key: 'lbPeople', text: '' },
    { lang: 'zh', key: 'lbPeople', text: '人' },
    { lang: 'en', key: 'connected', text: ' online' },
    { lang: 'zh', key: 'brand', text: '萤团' },
    { lang: 'en', key: 'toString', text: 'toString' },
  ] as const;

  it.each(cases)('$lang: t($key)', async ({ lang, key, text }) => {
    const texts = await loadTexts();
    texts.setLang(lang);
    // The table holds keys no page may write, to show what the lookup does with them at run time.
    expect(texts.t(key as TextKey)).toBe(text);
    expect(texts.isZh.value).toBe(lang === 'zh');
  });

  it('refuses at compile time a key that neither table has', async () => {
    const { t } = await loadTexts();
    // @ts-expect-error a typo is no text key; the typecheck fails if this line compiles
    expect(t('typo')).toBe('typo');
    expect(t('aboutVersion')).not.toBe('');
  });

  it('falls back to the Chinese text, then to the key', async () => {
    const { lookup } = await loadTexts();
    const tables = { zh: { both: '两种', zhOnly: '仅中文', empty: '' }, en: { both: 'both', empty: '' } };
    expect(['both', 'zhOnly', 'empty', 'neither'].map((k) => lookup(tables, 'en', k))).toEqual(['both', '仅中文', '', 'neither']);
    expect(['both', 'zhOnly', 'neither'].map((k) => lookup(tables, 'zh', k))).toEqual(['两种', '仅中文', 'neither']);
  });

  it('gives English its singular for a count of one, and Chinese one text for every count', async () => {
    const { setLang, countText } = await loadTexts();
    setLang('en');
    expect([0, 1, 2].map((n) => countText('taskPanelActiveCount', n))).toEqual(['sessions at work', 'session at work', 'sessions at work']);
    expect(countText('devStripMoreIssues', 1)).toBe('{count} more');
    setLang('zh');
    expect([0, 1, 2].map((n) => countText('taskPanelActiveCount', n))).toEqual(['个会话在工作', '个会话在工作', '个会话在工作']);
  });

  it('fills placeholders by name, leaving the unknown ones', async () => {
    const { setLang, formatText } = await loadTexts();
    setLang('zh');
    expect(formatText('devStripMoreIssues', { count: 3 })).toBe('另有 3 项');
    expect(formatText('devStripMoreIssues')).toBe('另有 {count} 项');
    setLang('en');
    expect(formatText('devStripMoreIssues', { count: 3, extra: 'x' })).toBe('3 more');
    expect(formatText('devStripHealthSummary', { active: 2, idle: 1, skipped: 0 })).toBe(
      'Health: active 2 / idle 1 / degraded {degraded} / unavailable {unavailable} / skipped 0',
    );
    expect(formatText('taskPanelConfidenceHigh', { value: 88 })).toBe('High confidence (88%)');
  });
});

describe('language', () => {
  const cases = [
    { stored: {}, browser: 'zh-CN', lang: 'zh' },
    { stored: {}, browser: 'en-US', lang: 'en' },
    { stored: {}, browser: 'de-DE', lang: 'en' },
    { stored: { 'wobbin-lang': 'en' }, browser: 'zh-CN', lang: 'en' },
    { stored: { 'tamiro-lang': 'zh' }, browser: 'en-US', lang: 'zh' },
    { stored: { 'wobbin-lang': '', 'tamiro-lang': 'zh' }, browser: 'en-US', lang: 'zh' },
    // The new key is not empty, so the twin is not read; its value is no language we have.
    { stored: { 'wobbin-lang': 'fr', 'tamiro-lang': 'en' }, browser: 'zh-TW', lang: 'zh' },
  ];

  it.each(cases)('stored $stored with the web view in $browser starts in $lang', async ({ stored, browser, lang }) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
    const texts = await loadTexts();
    expect(texts.lang.value).toBe(lang);
  });

  it('falls back to the web view language when local storage cannot be read', async () => {
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-HK');
    expect((await loadTexts()).lang.value).toBe('zh');
  });

  it('writes a chosen language under both keys, and keeps it when the write fails', async () => {
    const texts = await loadTexts();
    texts.setLang('zh');
    expect([localStorage.getItem('wobbin-lang'), localStorage.getItem('tamiro-lang')]).toEqual(['zh', 'zh']);
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    texts.setLang('en');
    expect(texts.lang.value).toBe('en');
    expect(texts.t('brand')).toBe('Glimmet');
    expect(localStorage.getItem('wobbin-lang')).toBe('zh');
  });

  const events = [
    { key: 'tamiro-lang', value: 'en', lang: 'en' },
    { key: 'wobbin-lang', value: 'en', lang: 'en' },
    { key: 'wobbin-lang', value: 'fr', lang: 'zh' },
    { key: 'wobbin-lang', value: null, lang: 'zh' },
    { key: 'wobbin-skin', value: 'en', lang: 'zh' },
    { key: null, value: null, lang: 'zh' },
  ];

  it.each(events)('a storage event $key = $value leaves the page in $lang', async ({ key, value, lang }) => {
    localStorage.setItem('wobbin-lang', 'zh');
    const texts = await loadTexts();
    const target = new EventTarget();
    const stop = texts.installLanguageSync(target as unknown as Window);
    target.dispatchEvent(storageEvent(key, value));
    expect(texts.lang.value).toBe(lang);
    // Following another window writes nothing back.
    expect(localStorage.getItem('wobbin-lang')).toBe('zh');
    stop();
    target.dispatchEvent(storageEvent('wobbin-lang', lang === 'zh' ? 'en' : 'zh'));
    expect(texts.lang.value).toBe(lang);
  });
});

it('keeps the document language in step with the page', async () => {
  const texts = await loadTexts();
  const root = document.createElement('html');
  texts.setLang('zh');
  const stop = texts.reflectLanguage(root);
  expect(root.lang).toBe('zh-CN');
  const target = new EventTarget();
  texts.installLanguageSync(target as unknown as Window);
  target.dispatchEvent(storageEvent('tamiro-lang', 'en'));
  await Promise.resolve();
  expect(root.lang).toBe('en');
  stop();
});

describe('random nickname', () => {
  it.each([
    { lang: 'zh', random: 0, name: '奔跑的猫' },
    { lang: 'zh', random: 0.999999, name: '思考熊' },
    { lang: 'en', random: 0.5, name: 'LogicLord' },
    { lang: 'en', random: 0.999999, name: 'ThinkBear' },
  ] as const)('$lang at $random gives $name', async ({ lang, random, name }) => {
    const { randomNickname } = await loadTexts();
    expect(randomNickname(lang, () => random)).toBe(name);
  });

  it('uses the page language when none is given', async () => {
    const texts = await loadTexts();
    texts.setLang('en');
    expect(NICKNAMES.en).toContain(texts.randomNickname());
    texts.setLang('zh');
    expect(NICKNAMES.zh).toContain(texts.randomNickname());
  });
});
