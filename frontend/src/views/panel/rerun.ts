// A setup run again from the settings can be left (its Cancel button, Escape, or closing the
// control panel): what the wizard changed goes back, the setup counts as done again and the pet,
// which the run hides, comes back. The first run has nothing to go back to and cannot be left.
import { computed, shallowRef } from 'vue';
import type { useSettingsStore } from '../../stores/settings';
import { setLang } from '../../texts';
import { hidePet, showPet } from './windows';

type Settings = ReturnType<typeof useSettingsStore>;

type Before = Pick<Settings, 'nickname' | 'theme' | 'preferredLang' | 'workspaceMode' | 'currentSkinId' | 'showOverFullscreen'> & {
  monitorPrivacy: Settings['monitorPrivacy'];
};

// One page, one control panel; the run belongs to the settings it was started on.
const run = shallowRef<{ settings: Settings; before: Before } | null>(null);

export const rerunActive = (settings: Settings) => computed(() => run.value?.settings === settings);

export async function startRerun(settings: Settings): Promise<void> {
  const before: Before = {
    nickname: settings.nickname,
    theme: settings.theme,
    preferredLang: settings.preferredLang,
    workspaceMode: settings.workspaceMode,
    currentSkinId: settings.currentSkinId,
    showOverFullscreen: settings.showOverFullscreen,
    monitorPrivacy: { ...settings.monitorPrivacy },
  };
  run.value = { settings, before };
  settings.resetInitialSetup();
  settings.persistUserFields();
  await hidePet();
}

// Finishing keeps what was chosen.
export function endRerun(settings: Settings): void {
  if (run.value?.settings === settings) run.value = null;
}

export async function cancelRerun(settings: Settings): Promise<void> {
  if (run.value?.settings !== settings) return;
  const b = run.value.before;
  run.value = null;
  settings.nickname = b.nickname;
  settings.theme = b.theme;
  settings.setPreferredLang(b.preferredLang);
  setLang(b.preferredLang);
  settings.workspaceMode = b.workspaceMode;
  settings.monitorPrivacy = b.monitorPrivacy;
  settings.currentSkinId = b.currentSkinId;
  settings.showOverFullscreen = b.showOverFullscreen;
  settings.completeInitialSetup();
  settings.persistUserFields();
  await showPet();
}
