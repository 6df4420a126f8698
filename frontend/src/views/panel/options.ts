// The choices the setup and the settings view offer, with the text keys of their labels.
import type { Lang } from '../../texts';
import type { MonitorSource, Theme, WorkspaceMode } from '../../stores/settings';

export const LANGUAGE_OPTIONS: readonly { value: Lang; label: string }[] = [
  { value: 'zh', label: '中文' },
  { value: 'en', label: 'English' },
];

export const THEME_OPTIONS: readonly { value: Theme; label: string }[] = [
  { value: 'light', label: 'settingsThemeLight' },
  { value: 'dark', label: 'settingsThemeDark' },
  { value: 'system', label: 'settingsThemeSystem' },
];

export const MODE_OPTIONS: readonly { value: WorkspaceMode; title: string; desc: string }[] = [
  { value: 'developer', title: 'setupModeDeveloperTitle', desc: 'setupModeDeveloperDesc' },
  { value: 'focus', title: 'setupModeFocusTitle', desc: 'setupModeFocusDesc' },
  { value: 'quiet', title: 'setupModeQuietTitle', desc: 'setupModeQuietDesc' },
];

export const SOURCE_OPTIONS: readonly { value: MonitorSource; label: string; hint: string }[] = [
  { value: 'ai', label: 'settingsMonitorAi', hint: 'settingsMonitorAiHint' },
  { value: 'git', label: 'settingsMonitorGit', hint: 'settingsMonitorGitHint' },
  { value: 'process', label: 'settingsMonitorProcess', hint: 'settingsMonitorProcessHint' },
];
