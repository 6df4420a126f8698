// The control panel's own rules, kept apart from its components so they can be checked alone.
import { readTwin, writeTwin } from '../../persistence/local';
import { t, type TextKey } from '../../texts';
import type { SkinCatalogEntry } from '../../stores/skin';
import { DEFAULT_SKIN_ID, type Theme } from '../../stores/settings';

export type PanelTab = 'assets' | 'settings' | 'about';
export const PANEL_TABS: readonly PanelTab[] = ['assets', 'settings', 'about'];

const isTab = (value: unknown): value is PanelTab => PANEL_TABS.includes(value as PanelTab);

// The tab the panel opened with last time; anything else stored gives the first tab.
export function readActiveTab(): PanelTab {
  const stored = readTwin('active-tab');
  return isTab(stored) ? stored : 'assets';
}

export function writeActiveTab(tab: PanelTab): void {
  writeTwin('active-tab', tab);
}

export function isLightTheme(theme: Theme, systemDark: boolean): boolean {
  return theme === 'system' ? !systemDark : theme === 'light';
}

export const PAGE_BACKGROUND = { light: '#f8fafc', dark: '#0f0f14' } as const;

export const brandImage = (skinId: string) => `/skins/${skinId}/pet.png`;

// The catalogue entry's name, else the id itself (a skin the catalogue does not list).
export function skinName(catalog: readonly SkinCatalogEntry[], skinId: string): string {
  const name = catalog.find((c) => c.id === skinId)?.manifest.name;
  return typeof name === 'string' && name !== '' ? name : skinId;
}

const TAB_KEYS: Record<string, PanelTab> = { '1': 'assets', '2': 'settings', '3': 'about' };

function isTextEntry(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// The tab a key press opens, or none: digits only, and never while typing, with a modifier
// held, or while an overlay covers the workspace.
export function tabForKey(
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'target'>,
  overlayShown: boolean,
): PanelTab | null {
  if (overlayShown || event.metaKey || event.ctrlKey || event.altKey) return null;
  if (isTextEntry(event.target)) return null;
  return TAB_KEYS[event.key] ?? null;
}

const MODE_TITLES: Readonly<Record<string, TextKey>> = {
  developer: 'setupModeDeveloperTitle',
  focus: 'setupModeFocusTitle',
  quiet: 'setupModeQuietTitle',
};

// The workspace mode by its title in the page's language; a value this build does not know shows
// as it is.
export const modeTitle = (mode: string): string => (Object.prototype.hasOwnProperty.call(MODE_TITLES, mode) ? t(MODE_TITLES[mode]) : mode);
