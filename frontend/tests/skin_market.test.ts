import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import SkinMarket from '../src/views/panel/SkinMarket.vue';
import { activityScoreColor, previewCells } from '../src/views/panel/skin_preview';
import { useSettingsStore } from '../src/stores/settings';
import { useSkinStore, type SkinManifest } from '../src/stores/skin';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { files } from './support/served_files';
import { panelCore, sprite } from './support/panel';

vi.mock('../src/platform/same_origin', () => import('./support/served_files'));

// An idle-only sheet whose other movements all fall back to it, a full sprite skin and a
// vector skin without sprite objects.
const IDLE_ONLY = {
  name: 'Idle only',
  format: 'sprite',
  animations: { idle: { file: 'idle.png', loop: false, sprite: { frameWidth: 32, frameHeight: 32, frameCount: 6, columns: 3, fps: 6 } } },
  fallback: { walk: 'idle', run: 'walk', sprint: 'run' },
};
const FULL = {
  name: 'Full',
  format: 'sprite',
  animations: {
    idle: sprite('idle.png'),
    walk: sprite('walk.png'),
    run: { file: 'run.png', sprite: { frameWidth: 48, frameHeight: 48, frameCount: 8, columns: 4, fps: 12, startFrame: 8 } },
    sprint: sprite('sprint.png'),
  },
};
const VECTOR = { name: 'Vector', format: 'lottie', animations: { idle: { file: 'idle.json', loop: true }, walk: { file: 'walk.json' } } };

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  files.clear();
  files.set('/skins/idle-only/skin.json', IDLE_ONLY);
  files.set('/skins/full/skin.json', FULL);
  files.set('/skins/vector/skin.json', VECTOR);
  localStorage.setItem('wobbin-skin', 'full');
});
afterEach(() => {
  vi.useRealTimers();
  dropCore();
});

const IDS = ['idle-only', 'full', 'vector'];

async function mountMarket(opts: { load?: boolean; list?: () => unknown } = {}) {
  const core = fakeCore('social', opts.list ? (cmd) => (cmd === 'list_skins' ? opts.list!() : null) : panelCore(IDS));
  const pinia = createPinia();
  const settings = useSettingsStore(pinia);
  const skin = useSkinStore(pinia);
  if (opts.load !== false) await skin.loadCatalog();
  const wrapper = mount(SkinMarket, { global: { plugins: [pinia] } });
  await settle(20);
  return { core, settings, skin, wrapper };
}

describe('preview cells', () => {
  it.each([
    [0, '#6366f1'],
    [19, '#6366f1'],
    [20, '#4ade80'],
    [49, '#4ade80'],
    [50, '#f59e0b'],
    [74, '#f59e0b'],
    [75, '#ef4444'],
    [100, '#ef4444'],
  ])('score %i is drawn %s', (score, colour) => {
    expect(activityScoreColor(score)).toBe(colour);
  });

  it('a skin with only idle previews idle four times, looping, in four colours', () => {
    const cells = previewCells({ id: 'idle-only', manifest: { id: 'idle-only', ...IDLE_ONLY } as SkinManifest });
    expect(cells.map((c) => [c.state, c.score, c.color])).toEqual([
      ['idle', 5, '#6366f1'],
      ['walk', 30, '#4ade80'],
      ['run', 60, '#f59e0b'],
      ['sprint', 90, '#ef4444'],
    ]);
    for (const c of cells)
      expect(c.sprite).toEqual({ src: '/skins/idle-only/idle.png', frameWidth: 32, frameHeight: 32, frameCount: 6, columns: 3, fps: 6, startFrame: 0, loop: true });
  });

  it('each state finds its own sheet; a start frame is kept; no sprite object draws nothing', () => {
    const full = previewCells({ id: 'full', manifest: { id: 'full', ...FULL } as SkinManifest });
    expect(full.map((c) => c.src)).toEqual(['/skins/full/idle.png', '/skins/full/walk.png', '/skins/full/run.png', '/skins/full/sprint.png']);
    expect(full[2].sprite).toMatchObject({ startFrame: 8, fps: 12 });
    // What a sheet leaves out takes the pet renderer's defaults.
    const sparse = previewCells({ id: 's', manifest: { id: 's', animations: { idle: { file: 'i.png', sprite: { frameCount: 3 } } } } });
    expect(sparse[0].sprite).toEqual({ src: '/skins/s/i.png', frameWidth: 128, frameHeight: 128, frameCount: 3, columns: 1, fps: 8, startFrame: 0, loop: true });
    const vector = previewCells({ id: 'vector', manifest: { id: 'vector', ...VECTOR } as SkinManifest });
    expect(vector.map((c) => c.src)).toEqual(['/skins/vector/idle.json', '/skins/vector/walk.json', '/skins/vector/idle.json', '/skins/vector/idle.json']);
    expect(vector.every((c) => c.sprite === null)).toBe(true);
    const none = previewCells({ id: 'bare', manifest: { id: 'bare', animations: {} } });
    expect(none.map((c) => [c.animation, c.src, c.sprite])).toEqual(Array(4).fill([null, '', null]));
  });
});

describe('skin gallery', () => {
  it('before the catalogue is loaded it shows six placeholders and loads it', async () => {
    let answer: (v: unknown) => void = () => {};
    const { core, wrapper } = await mountMarket({ load: false, list: () => new Promise((r) => (answer = r)) });
    expect(wrapper.findAll('.placeholder-tile')).toHaveLength(6);
    expect(wrapper.findAll('.skin-tile')).toHaveLength(0);
    expect(core.commands().filter(([c]) => c === 'list_skins')).toHaveLength(1);
    answer(IDS.map((id) => ({ id, builtin: true })));
    await settle(20);
    expect(wrapper.findAll('.skin-tile').map((t) => t.attributes('data-skin'))).toEqual(IDS);
  });

  it('one tile per skin in catalogue order, the current one marked; a click picks the skin', async () => {
    const { settings, wrapper } = await mountMarket();
    const tiles = wrapper.findAll('.skin-tile');
    expect(tiles.map((t) => t.find('img').attributes('src'))).toEqual(IDS.map((id) => `/skins/${id}/pet.png`));
    expect(tiles.map((t) => t.find('img').attributes('alt'))).toEqual(['Idle only', 'Full', 'Vector']);
    // Each tile names its skin under the picture.
    expect(tiles.map((t) => t.find('.skin-tile-name').text())).toEqual(['Idle only', 'Full', 'Vector']);
    expect(tiles.map((t) => t.classes('active'))).toEqual([false, true, false]);
    expect(tiles[1].find('.active-ring').exists()).toBe(true);
    await tiles[2].trigger('click');
    expect(settings.currentSkinId).toBe('vector');
    expect(localStorage.getItem('wobbin-skin')).toBe('vector');
    expect(wrapper.findAll('.skin-tile').map((t) => t.classes('active'))).toEqual([false, false, true]);
  });

  it('clicking the current tile writes nothing', async () => {
    const { wrapper } = await mountMarket();
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    await wrapper.find('[data-skin="full"]').trigger('click');
    expect(writes).not.toHaveBeenCalled();
    writes.mockRestore();
  });

  it('previews only after the pointer rests 120 ms; another tile restarts the wait; leaving ends it', async () => {
    const { wrapper } = await mountMarket();
    const panel = () => wrapper.find('.preview-panel');
    await wrapper.find('[data-skin="full"]').trigger('pointerenter');
    await vi.advanceTimersByTimeAsync(100);
    await wrapper.find('[data-skin="full"]').trigger('pointerleave');
    await wrapper.find('[data-skin="idle-only"]').trigger('pointerenter');
    await vi.advanceTimersByTimeAsync(119);
    expect(panel().exists()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(panel().attributes('data-preview')).toBe('idle-only');
    expect(panel().findAll('.preview-cell').map((c) => c.attributes('data-state'))).toEqual(['idle', 'walk', 'run', 'sprint']);
    expect(panel().findAll('.dot').map((d) => (d.element as HTMLElement).style.background)).toEqual([
      '#6366f1',
      '#4ade80',
      '#f59e0b',
      '#ef4444',
    ]);
    expect(panel().findAll('.preview-box').map((b) => b.attributes('data-drawn'))).toEqual(['sprite', 'sprite', 'sprite', 'sprite']);
    expect(panel().findAll('.preview-box canvas.sprite-renderer')).toHaveLength(4);

    await wrapper.find('[data-skin="idle-only"]').trigger('pointerleave');
    expect(panel().exists()).toBe(false);
  });

  it('the panel holds the preview while the pointer is on it', async () => {
    const { wrapper } = await mountMarket();
    await wrapper.find('[data-skin="vector"]').trigger('pointerenter');
    await vi.advanceTimersByTimeAsync(120);
    await wrapper.find('.preview-panel').trigger('pointerenter');
    expect(wrapper.find('.preview-panel').attributes('data-preview')).toBe('vector');
    expect(wrapper.findAll('.preview-box').map((b) => b.attributes('data-drawn'))).toEqual(['none', 'none', 'none', 'none']);
    expect(wrapper.findAll('.preview-box canvas')).toHaveLength(0);
    await wrapper.find('.preview-panel').trigger('pointerleave');
    expect(wrapper.find('.preview-panel').exists()).toBe(false);
  });
});
