// The choices the setup and the settings view offer, in the page's language when called.
import { t, type Lang, type TextKey } from '../../texts';
import type { MonitorSource, Theme, WorkspaceMode } from '../../stores/settings';

export interface Choice<V extends string> {
  value: V;
  title: string;
  line?: string;
}

export const languageChoices = (withLines = false): Choice<Lang>[] => [
  { value: 'zh', title: '中文', ...(withLines ? { line: t('setupLangZhLabel') } : {}) },
  { value: 'en', title: 'English', ...(withLines ? { line: t('setupLangEnLabel') } : {}) },
];

export const themeChoices = (): Choice<Theme>[] => [
  { value: 'light', title: t('settingsThemeLight') },
  { value: 'dark', title: t('settingsThemeDark') },
  { value: 'system', title: t('settingsThemeSystem') },
];

export const modeChoices = (): Choice<WorkspaceMode>[] => [
  { value: 'developer', title: t('setupModeDeveloperTitle'), line: t('setupModeDeveloperDesc') },
  { value: 'focus', title: t('setupModeFocusTitle'), line: t('setupModeFocusDesc') },
  { value: 'quiet', title: t('setupModeQuietTitle'), line: t('setupModeQuietDesc') },
];

export const SOURCE_OPTIONS: readonly { value: MonitorSource; label: TextKey; hint: TextKey }[] = [
  { value: 'ai', label: 'settingsMonitorAi', hint: 'settingsMonitorAiHint' },
  { value: 'git', label: 'settingsMonitorGit', hint: 'settingsMonitorGitHint' },
  { value: 'process', label: 'settingsMonitorProcess', hint: 'settingsMonitorProcessHint' },
];
