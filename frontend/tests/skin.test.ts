import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveSkinAnimation, useSkinStore, type SkinManifest } from '../src/stores/skin';
import { useSettingsStore } from '../src/stores/settings';
import { setLang } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';

// The page origin: path -> JSON value, an Error to fail, or a function that may hold the answer.
const files = vi.hoisted(() => new Map<string, unknown>());
const reads = vi.hoisted(() => [] as string[]);
vi.mock('../src/platform/same_origin', () => ({
  readJson: async (path: string, signal?: AbortSignal) => {
    reads.push(path);
    const v = files.get(path);
    if (v === undefined || v instanceof Error) throw v ?? new Error(`${path}: status 404`);
    if (typeof v === 'function') return (v as (s?: AbortSignal) => Promise<unknown>)(signal);
    return structuredClone(v);
  },
}));

const anim = (file: string) => ({ file, loop: true, sprite: { frameCount: 4 } });
const sheet = (name: string) => ({ name, format: 'sprite', size: { width: 82, height: 100 }, animations: { idle: anim('sprite.webp') } });
const serve = (id: string, manifest: unknown) => files.set(`/skins/${id}/skin.json`, manifest);

function startStores(list: unknown = [], opts: { skin?: string; removeAnswer?: unknown } = {}) {
  if (opts.skin) localStorage.setItem('wobbin-skin', opts.skin);
  const core = fakeCore('pet', (cmd) => {
    if (cmd === 'list_skins') return list instanceof Error ? Promise.reject(list.message) : list;
    if (cmd === 'remove_skin') return opts.removeAnswer instanceof Error ? Promise.reject(opts.removeAnswer.message) : opts.removeAnswer;
    return null;
  });
  setActivePinia(createPinia());
  return { core, settings: useSettingsStore(), skin: useSkinStore() };
}

beforeEach(() => {
  localStorage.clear();
  files.clear();
  reads.length = 0;
  setLang('en');
});
afterEach(dropCore);

describe('animation lookup', () => {
  const manifest = (animations: Record<string, unknown>, fallback?: Record<string, string>) =>
    ({ id: 's', animations, ...(fallback ? { fallback } : {}) }) as SkinManifest;

  const cases = [
    { what: 'own entry', m: manifest({ run: anim('r'), idle: anim('i') }, { run: 'idle' }), state: 'run', want: 'run' },
    { what: 'idle only, nothing mapped', m: manifest({ idle: anim('i') }), state: 'sprint', want: 'idle' },
    { what: 'no idle, nothing mapped', m: manifest({ walk: anim('w') }), state: 'sprint', want: null },
    { what: 'one fallback step', m: manifest({ happy: anim('h'), idle: anim('i') }, { pat: 'happy' }), state: 'pat', want: 'happy' },
    { what: 'a chain of fallbacks', m: manifest({ wave: anim('w') }, { poke: 'pat', pat: 'wave' }), state: 'poke', want: 'wave' },
    { what: 'a loop', m: manifest({ idle: anim('i') }, { walk: 'run', run: 'walk' }), state: 'walk', want: 'idle' },
    { what: 'a loop and no idle', m: manifest({ happy: anim('h') }, { walk: 'run', run: 'walk' }), state: 'walk', want: null },
    { what: 'an empty fallback value', m: manifest({ idle: anim('i'), happy: anim('h') }, { pat: '', '': 'happy' }), state: 'pat', want: 'idle' },
    { what: 'idle without idle', m: manifest({ happy: anim('h') }, { idle: 'sleepy' }), state: 'idle', want: null },
    { what: 'idle mapped to a defined state', m: manifest({ happy: anim('h') }, { idle: 'happy' }), state: 'idle', want: 'happy' },
    { what: 'no animations at all', m: { id: 's' } as SkinManifest, state: 'idle', want: null },
    { what: 'a state named like an Object member', m: manifest({ idle: anim('i') }), state: 'constructor', want: 'idle' },
  ];

  it.each(cases)('$what: "$state" gives $want', ({ m, state, want }) => {
    const found = resolveSkinAnimation(state, m);
    expect(found?.state ?? null).toBe(want);
    if (found) expect(found.config).toBe(m.animations![found.state]);
  });

  it('adds the current skin folder to the file', async () => {
    serve('tiko', sheet('Tiko'));
    const { skin } = startStores([], { skin: 'tiko' });
    expect(skin.getAnimationForState('idle')).toBeNull();
    await settle();
    expect(skin.skinBasePath).toBe('/skins/tiko/');
    expect(skin.getAnimationForState('walk')).toMatchObject({ state: 'idle', src: '/skins/tiko/sprite.webp' });
  });
});

describe('catalogue', () => {
  it('keeps the skins whose description loaded, in the order of the list', async () => {
    serve('new-idle-preview', sheet('Vuda zu'));
    serve('tiko', sheet('Tiko'));
    files.set('/skins/eve/skin.json', new Error('not JSON'));
    serve('numbers', 42);
    const list = [
      { id: 'new-idle-preview', builtin: true },
      { id: 'eve', builtin: true },
      { id: 'tiko', builtin: true },
      { id: 'numbers', builtin: false },
      { id: 'mine', builtin: false },
      { builtin: true },
    ];
    const { skin, settings } = startStores(list, { skin: 'tiko' });
    expect(skin.catalogLoaded).toBe(false);
    await skin.loadCatalog();
    expect(skin.catalog.map((c) => c.id)).toEqual(['new-idle-preview', 'tiko']);
    expect(skin.catalog[1].manifest).toMatchObject({ id: 'tiko', name: 'Tiko' });
    expect(skin.catalogLoaded).toBe(true);
    expect(settings.currentSkinId).toBe('tiko');
    expect(skin.isBuiltin('eve')).toBe(true);
    expect(skin.isBuiltin('mine')).toBe(false);
  });

  it('replaces a current skin that the loaded catalogue does not hold with its first entry', async () => {
    serve('new-idle-preview', sheet('Vuda zu'));
    serve('tiko', sheet('Tiko'));
    const { skin, settings } = startStores(
      [
        { id: 'new-idle-preview', builtin: true },
        { id: 'tiko', builtin: true },
      ],
      { skin: 'imported-one' },
    );
    await skin.loadCatalog();
    expect(settings.currentSkinId).toBe('new-idle-preview');
    expect(localStorage.getItem('tamiro-skin')).toBe('new-idle-preview');
  });

  it('changes nothing when the list cannot be had or no description loads', async () => {
    const failing = startStores(new Error('boom'), { skin: 'tiko' });
    await failing.skin.loadCatalog();
    expect(failing.skin.catalogLoaded).toBe(false);
    expect(failing.skin.catalog).toEqual([]);

    const empty = startStores([{ id: 'eve', builtin: true }], { skin: 'tiko' });
    await empty.skin.loadCatalog();
    expect(empty.skin.catalogLoaded).toBe(true);
    expect(empty.settings.currentSkinId).toBe('tiko');
  });

  it('reads a description once and keeps it', async () => {
    serve('doraemon', sheet('Doraemon'));
    const { skin } = startStores([]);
    await settle();
    reads.length = 0;
    expect(await skin.getManifest('doraemon')).toMatchObject({ id: 'doraemon', name: 'Doraemon' });
    expect(await skin.getManifest('doraemon')).toMatchObject({ id: 'doraemon' });
    expect(await skin.getManifest('absent')).toBeNull();
    expect(reads).toEqual(['/skins/doraemon/skin.json', '/skins/absent/skin.json']);
  });
});

describe('current skin', () => {
  it('shows the placeholder until a description loads and keeps the last one when one fails', async () => {
    serve('tiko', sheet('Tiko'));
    const { skin, settings } = startStores([], { skin: 'tiko' });
    expect(skin.currentManifest).toMatchObject({ id: 'lulu-capybara-2', name: 'Lulu', size: { width: 48, height: 48 }, animations: {} });
    await settle();
    expect(skin.currentManifest.name).toBe('Tiko');
    settings.currentSkinId = 'broken';
    await settle();
    expect(skin.currentManifest.id).toBe('tiko');
    expect(reads).toContain('/skins/broken/skin.json');
  });

  it('lets only the newest of quick changes through', async () => {
    let releaseSlow!: () => void;
    files.set(
      '/skins/slow/skin.json',
      (signal?: AbortSignal) =>
        new Promise((resolve, reject) => {
          releaseSlow = () => resolve(sheet('Slow'));
          signal?.addEventListener('abort', () => reject(new Error('aborted')));
        }),
    );
    serve('fast', sheet('Fast'));
    const { skin, settings } = startStores([], { skin: 'slow' });
    await settle();
    settings.currentSkinId = 'fast';
    await settle();
    releaseSlow();
    await settle();
    expect(skin.currentManifest.name).toBe('Fast');
  });

  it('keeps every key of a description and sets its id to the folder name', async () => {
    serve('eve', { ...sheet('EVE'), id: 'something-else', extra: { kept: true } });
    const { skin } = startStores([], { skin: 'eve' });
    await settle();
    expect(skin.currentManifest).toMatchObject({ id: 'eve', extra: { kept: true } });
  });
});

describe('removal', () => {
  const twoSkins = [
    { id: 'tiko', builtin: true },
    { id: 'mine', builtin: false },
  ];

  it('refuses a built-in skin without asking the core', async () => {
    serve('tiko', sheet('Tiko'));
    const { skin, core } = startStores(twoSkins);
    await skin.loadCatalog();
    expect(await skin.removeSkin('tiko')).toEqual({ success: false, message: 'Built-in skins cannot be removed' });
    expect(core.commands().map(([c]) => c)).toEqual(['list_skins']);
  });

  it('drops a removed skin and moves the current one to the first left', async () => {
    serve('tiko', sheet('Tiko'));
    serve('mine', sheet('Mine'));
    const { skin, settings, core } = startStores(twoSkins, {
      skin: 'mine',
      removeAnswer: { success: true, skin_id: 'mine', message: '已移除角色: mine' },
    });
    await skin.loadCatalog();
    expect(await skin.removeSkin('mine')).toEqual({ success: true, message: '已移除角色: mine' });
    expect(core.commands()).toContainEqual(['remove_skin', { skinId: 'mine' }]);
    expect(skin.catalog.map((c) => c.id)).toEqual(['tiko']);
    expect(settings.currentSkinId).toBe('tiko');
  });

  it('reports a failed invocation with its error', async () => {
    setLang('zh');
    const { skin } = startStores([], { removeAnswer: new Error('tasks runtime stopped') });
    expect(await skin.removeSkin('mine')).toEqual({ success: false, message: '移除失败: tasks runtime stopped' });
  });

  it('passes the core refusal on and keeps the catalogue', async () => {
    serve('mine', sheet('Mine'));
    const { skin } = startStores([{ id: 'mine', builtin: false }], {
      removeAnswer: { success: false, skin_id: 'mine', message: '角色不存在: mine' },
    });
    await skin.loadCatalog();
    expect(await skin.removeSkin('mine')).toEqual({ success: false, message: '角色不存在: mine' });
    expect(skin.catalog).toHaveLength(1);
  });

  it('falls back to the default id when the last skin goes', async () => {
    serve('mine', sheet('Mine'));
    const { skin, settings } = startStores([{ id: 'mine', builtin: false }], {
      skin: 'mine',
      removeAnswer: { success: true, skin_id: 'mine', message: 'ok' },
    });
    await skin.loadCatalog();
    await skin.removeSkin('mine');
    expect(settings.currentSkinId).toBe('lulu-capybara-2');
  });
});
