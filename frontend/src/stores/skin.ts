// The skins this page may show and the description of the current one. Descriptions come from
// "/skins/<id>/skin.json" of the page origin, where the built-in skins are served.
import { invoke } from '@framework';
import { defineStore } from 'pinia';
import { computed, ref, shallowRef, watch } from 'vue';
import { readJson } from '../platform/same_origin';
import { t } from '../texts';
import { DEFAULT_SKIN_ID, useSettingsStore } from './settings';

export interface SpriteGeometry {
  frameWidth?: number;
  frameHeight?: number;
  frameCount?: number;
  columns?: number;
  fps?: number;
  startFrame?: number;
}

export interface SkinAnimation {
  file: string;
  loop?: boolean;
  sprite?: SpriteGeometry;
  [key: string]: unknown;
}

// skin.json as it was read, with `id` set to the skin's folder name.
export interface SkinManifest {
  id: string;
  name?: string;
  version?: string;
  author?: string;
  description?: string;
  style?: string;
  format?: string;
  size?: { width: number; height: number };
  animations?: Record<string, SkinAnimation>;
  fallback?: Record<string, string>;
  [key: string]: unknown;
}

export interface SkinEntry {
  id: string;
  builtin: boolean;
}

export interface ImportResult {
  success: boolean;
  skin_id: string;
  message: string;
}

export interface SkinCatalogEntry {
  id: string;
  manifest: SkinManifest;
}

export interface ResolvedAnimation {
  state: string;
  config: SkinAnimation;
}

export const BUILTIN_SKIN_IDS = [
  'new-idle-preview',
  'gothic-chibi',
  'boba-6',
  'doraemon',
  'eve',
  'noir-webling',
  'tiko',
  'lulu-capybara-2',
] as const;

// Held until the first description arrives; it has no animation, so nothing is drawn.
export function placeholderManifest(): SkinManifest {
  return {
    id: DEFAULT_SKIN_ID,
    name: 'Lulu',
    version: '1.0.0',
    author: '',
    description: '',
    style: 'pixel',
    format: 'sprite',
    size: { width: 48, height: 48 },
    animations: {},
  };
}

const own = (map: object | undefined, key: string) => map !== undefined && Object.prototype.hasOwnProperty.call(map, key);

// The state's own animation, else the one its fallback chain reaches, else "idle".
export function resolveSkinAnimation(state: string, manifest: SkinManifest): ResolvedAnimation | null {
  const animations = manifest.animations ?? {};
  if (own(animations, state)) return { state, config: animations[state] };
  const fallback = manifest.fallback ?? {};
  const visited = new Set<string>();
  let candidate = own(fallback, state) ? fallback[state] : undefined;
  while (typeof candidate === 'string' && candidate !== '' && !visited.has(candidate)) {
    visited.add(candidate);
    if (own(animations, candidate)) return { state: candidate, config: animations[candidate] };
    candidate = own(fallback, candidate) ? fallback[candidate] : undefined;
  }
  if (state !== 'idle' && own(animations, 'idle')) return { state: 'idle', config: animations.idle };
  return null;
}

const manifestPath = (id: string) => `/skins/${id}/skin.json`;

async function fetchManifest(id: string, signal?: AbortSignal): Promise<SkinManifest> {
  const value = await readJson(manifestPath(id), signal);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(`${id}: not a description`);
  const manifest = value as SkinManifest;
  manifest.id = id;
  return manifest;
}

function skinEntries(value: unknown): SkinEntry[] {
  if (!Array.isArray(value)) throw new Error('list_skins: not a list');
  return value
    .filter((e): e is { id: string; builtin?: unknown } => typeof e?.id === 'string' && e.id !== '')
    .map((e) => ({ id: e.id, builtin: e.builtin === true }));
}

export const useSkinStore = defineStore('skin', () => {
  const settings = useSettingsStore();

  const catalog = ref<SkinCatalogEntry[]>([]);
  const catalogLoaded = ref(false);
  const currentManifest = shallowRef<SkinManifest>(placeholderManifest());
  const builtinIds = ref(new Set<string>());
  const cache = new Map<string, SkinManifest>();

  // Follows the description that loaded, so a skin still loading never mixes its files in.
  const skinBasePath = computed(() => `/skins/${currentManifest.value.id}/`);

  async function loadCatalog(): Promise<void> {
    let entries: SkinEntry[];
    try {
      entries = skinEntries(await invoke('list_skins'));
    } catch {
      return;
    }
    builtinIds.value = new Set(entries.filter((e) => e.builtin).map((e) => e.id));
    const manifests = await Promise.all(entries.map((e) => fetchManifest(e.id).catch(() => null)));
    catalog.value = entries.flatMap((e, i) => (manifests[i] ? [{ id: e.id, manifest: manifests[i]! }] : []));
    catalogLoaded.value = true;
    if (catalog.value.length > 0 && !catalog.value.some((c) => c.id === settings.currentSkinId)) {
      settings.currentSkinId = catalog.value[0].id;
    }
  }

  let loading: AbortController | null = null;

  async function loadSkin(id: string): Promise<void> {
    loading?.abort();
    const mine = new AbortController();
    loading = mine;
    try {
      const manifest = await fetchManifest(id, mine.signal);
      if (loading === mine) currentManifest.value = manifest;
    } catch {
      // keep the description shown so far
    } finally {
      if (loading === mine) loading = null;
    }
  }

  function getAnimationForState(state: string): (ResolvedAnimation & { src: string }) | null {
    const found = resolveSkinAnimation(state, currentManifest.value);
    return found ? { ...found, src: skinBasePath.value + found.config.file } : null;
  }

  function isBuiltin(id: string): boolean {
    return builtinIds.value.has(id);
  }

  async function getManifest(id: string): Promise<SkinManifest | null> {
    const listed = catalog.value.find((c) => c.id === id);
    if (listed) return listed.manifest;
    const cached = cache.get(id);
    if (cached) return cached;
    try {
      const manifest = await fetchManifest(id);
      cache.set(id, manifest);
      return manifest;
    } catch {
      return null;
    }
  }

  async function removeSkin(id: string): Promise<{ success: boolean; message: string }> {
    if (isBuiltin(id)) return { success: false, message: t('skinCannotRemove') };
    let result: ImportResult;
    try {
      result = await invoke<ImportResult>('remove_skin', { skinId: id });
    } catch (e) {
      return { success: false, message: `${t('skinRemoveFail')}: ${String(e)}` };
    }
    const success = result?.success === true;
    if (success) {
      catalog.value = catalog.value.filter((c) => c.id !== id);
      if (settings.currentSkinId === id) settings.currentSkinId = catalog.value[0]?.id ?? DEFAULT_SKIN_ID;
    }
    return { success, message: typeof result?.message === 'string' ? result.message : '' };
  }

  watch(() => settings.currentSkinId, (id) => void loadSkin(id));
  void loadSkin(settings.currentSkinId);

  return {
    catalog,
    catalogLoaded,
    currentManifest,
    skinBasePath,
    loadCatalog,
    loadSkin,
    getAnimationForState,
    resolveSkinAnimation,
    isBuiltin,
    getManifest,
    removeSkin,
  };
});
