// The user's preferences. Read when the page starts; every change is written back at once, and
// what another window writes is taken in here, so a switch turned in the control panel holds
// in the pet and bubble windows too. The skin id follows through the root component.
import { defineStore } from 'pinia';
import { ref, watch } from 'vue';
import { readTwin, twinKeys } from '../persistence/local';
import { writeSetting } from '../persistence/settings_file';
import { followStoredKey } from '../persistence/sync';
import { isLang, lang, randomNickname, type Lang } from '../texts';

export type Theme = 'dark' | 'light' | 'system';
export type WorkspaceMode = 'developer' | 'focus' | 'quiet';
export type MonitorSource = 'ai' | 'git' | 'process';
export type MonitorPrivacy = Record<MonitorSource, boolean>;

export const DEFAULT_SKIN_ID = 'lulu-capybara-2';
export const THEMES: readonly Theme[] = ['dark', 'light', 'system'];
export const WORKSPACE_MODES: readonly WorkspaceMode[] = ['developer', 'focus', 'quiet'];

export function privacyPreset(mode: string): MonitorPrivacy {
  switch (mode) {
    case 'focus':
      return { ai: true, git: true, process: false };
    case 'quiet':
      return { ai: false, git: false, process: false };
    default:
      return { ai: true, git: true, process: true };
  }
}

// The record under "wobbin-settings", members in this order.
export interface SettingsRecord {
  nickname: string;
  showOverFullscreen: boolean;
  socialEnabled: boolean;
  monitorPrivacy: MonitorPrivacy;
  preferredLang: Lang;
  initialSetupCompleted: boolean;
  workspaceMode: WorkspaceMode;
}

interface StoredSettings {
  nickname?: string;
  showOverFullscreen?: boolean;
  socialEnabled?: boolean;
  monitorPrivacy?: Partial<MonitorPrivacy>;
  preferredLang?: Lang;
  initialSetupCompleted?: boolean;
  workspaceMode?: WorkspaceMode;
}

const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

// Only the fields of a valid type count as stored; anything else falls back to its default.
export function readStoredSettings(text: string | null): StoredSettings {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const v = value as Record<string, unknown>;
  const out: StoredSettings = {};
  if (typeof v.nickname === 'string') out.nickname = v.nickname;
  if (isBool(v.showOverFullscreen)) out.showOverFullscreen = v.showOverFullscreen;
  if (isBool(v.socialEnabled)) out.socialEnabled = v.socialEnabled;
  if (isBool(v.initialSetupCompleted)) out.initialSetupCompleted = v.initialSetupCompleted;
  if (isLang(v.preferredLang)) out.preferredLang = v.preferredLang;
  if (WORKSPACE_MODES.includes(v.workspaceMode as WorkspaceMode)) out.workspaceMode = v.workspaceMode as WorkspaceMode;
  if (typeof v.monitorPrivacy === 'object' && v.monitorPrivacy !== null && !Array.isArray(v.monitorPrivacy)) {
    const p = v.monitorPrivacy as Record<string, unknown>;
    out.monitorPrivacy = {};
    for (const source of ['ai', 'git', 'process'] as const) if (isBool(p[source])) out.monitorPrivacy[source] = p[source];
  }
  return out;
}

export const useSettingsStore = defineStore('settings', () => {
  const stored = readStoredSettings(readTwin('settings'));
  const storedNickname = stored.nickname !== undefined && stored.nickname.trim() !== '';

  const currentSkinId = ref(readTwin('skin') || DEFAULT_SKIN_ID);
  const storedTheme = readTwin('theme');
  const theme = ref<Theme>(THEMES.includes(storedTheme as Theme) ? (storedTheme as Theme) : 'dark');
  const preferredLang = ref<Lang>(stored.preferredLang ?? lang.value);
  const nickname = ref(storedNickname ? stored.nickname! : randomNickname(preferredLang.value));
  const showOverFullscreen = ref(stored.showOverFullscreen ?? true);
  const socialEnabled = ref(stored.socialEnabled ?? false);
  const initialSetupCompleted = ref(stored.initialSetupCompleted ?? false);
  const workspaceMode = ref<WorkspaceMode>(stored.workspaceMode ?? 'developer');
  const monitorPrivacy = ref<MonitorPrivacy>(
    stored.monitorPrivacy
      ? {
          ai: stored.monitorPrivacy.ai ?? true,
          git: stored.monitorPrivacy.git ?? true,
          process: stored.monitorPrivacy.process ?? true,
        }
      : privacyPreset(workspaceMode.value),
  );

  function record(): SettingsRecord {
    const p = monitorPrivacy.value;
    return {
      nickname: nickname.value,
      showOverFullscreen: showOverFullscreen.value,
      socialEnabled: socialEnabled.value,
      monitorPrivacy: { ai: p.ai, git: p.git, process: p.process },
      preferredLang: preferredLang.value,
      initialSetupCompleted: initialSetupCompleted.value,
      workspaceMode: workspaceMode.value,
    };
  }

  // Written only when it differs from what is stored, so taking in another window's record
  // does not send it back to everyone.
  let taking = false;
  function persistUserFields(): void {
    if (taking) return;
    const text = JSON.stringify(record());
    if (readTwin('settings') !== text) writeSetting('settings', text);
  }

  function takeStoredSettings(text: string | null): void {
    const next = readStoredSettings(text);
    taking = true;
    try {
      if (next.nickname !== undefined && next.nickname.trim() !== '') nickname.value = next.nickname;
      if (next.showOverFullscreen !== undefined) showOverFullscreen.value = next.showOverFullscreen;
      if (next.socialEnabled !== undefined) socialEnabled.value = next.socialEnabled;
      if (next.initialSetupCompleted !== undefined) initialSetupCompleted.value = next.initialSetupCompleted;
      if (next.preferredLang !== undefined) preferredLang.value = next.preferredLang;
      if (next.workspaceMode !== undefined) workspaceMode.value = next.workspaceMode;
      if (next.monitorPrivacy !== undefined) {
        const given = next.monitorPrivacy;
        const p = { ai: given.ai ?? true, git: given.git ?? true, process: given.process ?? true };
        const c = monitorPrivacy.value;
        if (p.ai !== c.ai || p.git !== c.git || p.process !== c.process) monitorPrivacy.value = p;
      }
    } finally {
      taking = false;
    }
  }

  // Keep the random nickname for the next start.
  if (!storedNickname) persistUserFields();

  const sync = { flush: 'sync' } as const;
  watch(
    [nickname, showOverFullscreen, socialEnabled, monitorPrivacy, preferredLang, initialSetupCompleted, workspaceMode],
    persistUserFields,
    sync,
  );
  watch(currentSkinId, (id) => writeSetting('skin', id), sync);
  watch(theme, (value) => {
    if (readTwin('theme') !== value) writeSetting('theme', value);
  }, sync);

  followStoredKey(twinKeys('settings')[0], (text) => {
    if (text !== null) takeStoredSettings(text);
  });
  followStoredKey(twinKeys('theme')[0], (text) => {
    if (THEMES.includes(text as Theme)) theme.value = text as Theme;
  });

  function syncSkinId(id: string): void {
    if (id && id !== currentSkinId.value) currentSkinId.value = id;
  }

  function setMonitorSourceEnabled(source: MonitorSource, enabled: boolean): void {
    monitorPrivacy.value = { ...monitorPrivacy.value, [source]: enabled };
  }

  function applyWorkspaceMode(mode: WorkspaceMode): void {
    workspaceMode.value = mode;
    monitorPrivacy.value = privacyPreset(mode);
  }

  function setPreferredLang(next: Lang): void {
    preferredLang.value = next;
  }

  function completeInitialSetup(): void {
    initialSetupCompleted.value = true;
  }

  function resetInitialSetup(): void {
    initialSetupCompleted.value = false;
  }

  return {
    currentSkinId,
    nickname,
    showOverFullscreen,
    socialEnabled,
    theme,
    preferredLang,
    initialSetupCompleted,
    workspaceMode,
    monitorPrivacy,
    syncSkinId,
    setMonitorSourceEnabled,
    applyWorkspaceMode,
    setPreferredLang,
    completeInitialSetup,
    resetInitialSetup,
    persistUserFields,
  };
});
