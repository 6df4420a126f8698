import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { privacyPreset, readStoredSettings, useSettingsStore } from '../src/stores/settings';
import { setLang } from '../src/texts';
import { NICKNAMES } from '../src/texts/nicknames';

const record = (key = 'wobbin-settings') => JSON.parse(localStorage.getItem(key) ?? 'null');

function start(stored: Record<string, string | undefined> = {}) {
  for (const [k, v] of Object.entries(stored)) if (v !== undefined) localStorage.setItem(k, v);
  setActivePinia(createPinia());
  return useSettingsStore();
}

beforeEach(() => {
  localStorage.clear();
  setLang('en');
});
afterEach(() => vi.restoreAllMocks());

describe('settings at start', () => {
  it('starts from the defaults and writes them at once when nothing is stored', () => {
    const s = start();
    expect(NICKNAMES.en).toContain(s.nickname);
    expect(s.showOverFullscreen).toBe(true);
    expect(s.socialEnabled).toBe(false);
    expect(s.workspaceMode).toBe('developer');
    expect(s.monitorPrivacy).toEqual({ ai: true, git: true, process: true });
    expect(s.theme).toBe('dark');
    expect(s.currentSkinId).toBe('lulu-capybara-2');
    expect(s.preferredLang).toBe('en');
    expect(s.initialSetupCompleted).toBe(false);
    // The whole record, members in order, under both keys with the same text.
    expect(Object.keys(record())).toEqual([
      'nickname',
      'showOverFullscreen',
      'socialEnabled',
      'monitorPrivacy',
      'preferredLang',
      'initialSetupCompleted',
      'workspaceMode',
    ]);
    expect(record().nickname).toBe(s.nickname);
    expect(localStorage.getItem('tamiro-settings')).toBe(localStorage.getItem('wobbin-settings'));
  });

  it('picks the random nickname in the stored language', () => {
    const s = start({ 'wobbin-settings': JSON.stringify({ preferredLang: 'zh', nickname: '   ' }) });
    expect(NICKNAMES.zh).toContain(s.nickname);
    expect(record().nickname).toBe(s.nickname);
  });

  it('does not write at start when a nickname is stored', () => {
    const text = JSON.stringify({ nickname: 'Ada', workspaceMode: 'focus' });
    const s = start({ 'wobbin-settings': text });
    expect(s.nickname).toBe('Ada');
    expect(localStorage.getItem('wobbin-settings')).toBe(text);
    expect(localStorage.getItem('tamiro-settings')).toBeNull();
  });

  const privacy = [
    { stored: { workspaceMode: 'quiet' }, want: { ai: false, git: false, process: false } },
    { stored: { workspaceMode: 'focus' }, want: { ai: true, git: true, process: false } },
    { stored: { workspaceMode: 'quiet', monitorPrivacy: { ai: false } }, want: { ai: false, git: true, process: true } },
    { stored: { monitorPrivacy: { ai: 'no', git: false, process: 0 } }, want: { ai: true, git: false, process: true } },
    { stored: { workspaceMode: 'quiet', monitorPrivacy: null }, want: { ai: false, git: false, process: false } },
    { stored: { workspaceMode: 'loud' }, want: { ai: true, git: true, process: true } },
  ];

  it.each(privacy)('stored $stored starts with switches $want', ({ stored, want }) => {
    expect(start({ 'wobbin-settings': JSON.stringify({ nickname: 'x', ...stored }) }).monitorPrivacy).toEqual(want);
  });

  const bad = ['{nickname:', 'null', '[]', '"text"', '42'];

  it.each(bad)('a stored record %s counts as no record', (text) => {
    const s = start({ 'wobbin-settings': text, 'tamiro-settings': JSON.stringify({ nickname: 'legacy' }) });
    expect(s.nickname).not.toBe('legacy');
    expect(s.workspaceMode).toBe('developer');
  });

  it('keeps only fields of a valid type', () => {
    expect(
      readStoredSettings(
        JSON.stringify({
          nickname: 7,
          showOverFullscreen: 'yes',
          socialEnabled: true,
          preferredLang: 'fr',
          initialSetupCompleted: true,
          workspaceMode: 'Focus',
          monitorPrivacy: [true],
        }),
      ),
    ).toEqual({ socialEnabled: true, initialSetupCompleted: true });
  });

  it('reads a record stored under the legacy key alone and writes both keys at the next change', () => {
    const s = start({ 'tamiro-settings': JSON.stringify({ nickname: 'Old', initialSetupCompleted: true }) });
    expect(s.nickname).toBe('Old');
    expect(s.initialSetupCompleted).toBe(true);
    expect(localStorage.getItem('wobbin-settings')).toBeNull();
    s.showOverFullscreen = false;
    expect(record()).toMatchObject({ nickname: 'Old', showOverFullscreen: false, initialSetupCompleted: true });
    expect(record('tamiro-settings')).toEqual(record());
  });

  const plain = [
    { stored: { 'wobbin-theme': 'light' }, theme: 'light' },
    { stored: { 'tamiro-theme': 'system' }, theme: 'system' },
    { stored: { 'wobbin-theme': '', 'tamiro-theme': 'light' }, theme: 'light' },
    // The new key is not empty, so the twin is not read; its value is not a theme.
    { stored: { 'wobbin-theme': 'sepia', 'tamiro-theme': 'light' }, theme: 'dark' },
  ];

  it.each(plain)('theme keys $stored give $theme', ({ stored, theme }) => {
    expect(start(stored).theme).toBe(theme);
  });

  it.each([
    { stored: { 'wobbin-skin': 'tiko', 'tamiro-skin': 'eve' }, skin: 'tiko' },
    { stored: { 'tamiro-skin': 'eve' }, skin: 'eve' },
    { stored: { 'wobbin-skin': '', 'tamiro-skin': '' }, skin: 'lulu-capybara-2' },
  ])('skin keys $stored give $skin', ({ stored, skin }) => {
    expect(start(stored).currentSkinId).toBe(skin);
  });

  it('starts from the defaults when local storage cannot be reached', () => {
    vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const s = start();
    expect(s.currentSkinId).toBe('lulu-capybara-2');
    expect(s.theme).toBe('dark');
    s.theme = 'light';
    expect(s.theme).toBe('light');
  });
});

describe('settings changes', () => {
  it('writes the skin id and the theme under their own key pairs', async () => {
    const s = start({ 'wobbin-settings': JSON.stringify({ nickname: 'x' }) });
    s.currentSkinId = 'eve';
    s.theme = 'system';
    await nextTick();
    expect(['wobbin-skin', 'tamiro-skin', 'wobbin-theme', 'tamiro-theme'].map((k) => localStorage.getItem(k))).toEqual([
      'eve',
      'eve',
      'system',
      'system',
    ]);
    expect(record()).not.toHaveProperty('theme');
  });

  it('applies a mode with its preset over earlier switch changes', () => {
    const s = start();
    s.setMonitorSourceEnabled('ai', false);
    s.setMonitorSourceEnabled('process', true);
    expect(record().monitorPrivacy).toEqual({ ai: false, git: true, process: true });
    s.applyWorkspaceMode('focus');
    expect(s.monitorPrivacy).toEqual({ ai: true, git: true, process: false });
    expect(record()).toMatchObject({ workspaceMode: 'focus', monitorPrivacy: { ai: true, git: true, process: false } });
  });

  it('replaces the switch object rather than changing it in place', () => {
    const s = start();
    const before = s.monitorPrivacy;
    s.setMonitorSourceEnabled('git', false);
    expect(before).toEqual({ ai: true, git: true, process: true });
  });

  it.each([
    { id: 'eve', adopted: 'eve' },
    { id: '', adopted: 'tiko' },
    { id: 'tiko', adopted: 'tiko' },
  ])('syncSkinId("$id") leaves $adopted', ({ id, adopted }) => {
    const s = start({ 'wobbin-skin': 'tiko' });
    s.syncSkinId(id);
    expect(s.currentSkinId).toBe(adopted);
  });

  it('sets and clears the first-run flag and the preferred language', () => {
    const s = start();
    s.completeInitialSetup();
    s.setPreferredLang('zh');
    expect(record()).toMatchObject({ initialSetupCompleted: true, preferredLang: 'zh' });
    s.resetInitialSetup();
    expect(record().initialSetupCompleted).toBe(false);
  });

  it('keeps a change in the page when the write fails', () => {
    const s = start();
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => (s.nickname = 'Kept')).not.toThrow();
    expect(s.nickname).toBe('Kept');
  });

  it('gives every unknown mode the full preset', () => {
    expect(privacyPreset('anything')).toEqual({ ai: true, git: true, process: true });
  });
});
