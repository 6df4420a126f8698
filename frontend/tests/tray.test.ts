import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import App from '../src/App.vue';
import { createTrayAnimator, startTrayAnimation, TRAY_ICON_SIZE, type TrayFoundAnimation } from '../src/pet/tray';
import type { SkinAnimation } from '../src/stores/skin';
import { fakeCanvas, fakeContext, manualImages } from './support/fake_canvas';
import { dropCore, fakeCore, settle } from './support/fake_core';

const descriptions = new Map<string, unknown>();
vi.mock('../src/platform/same_origin', () => ({
  readJson: async (path: string) => {
    if (!descriptions.has(path)) throw new Error(`${path}: status 404`);
    return structuredClone(descriptions.get(path));
  },
}));

// Sheets load at once in the page tests.
vi.mock('../src/pet/render/image', () => ({ loadImage: async (src: string) => ({ tag: 7, src }) }));

const sheet = (startFrame: number, frameCount: number, fps: number, file = 'sprite.webp'): SkinAnimation => ({
  file,
  loop: true,
  sprite: { frameWidth: 192, frameHeight: 208, frameCount, columns: 8, fps, startFrame },
});

const found = (config: SkinAnimation, skin = 'tiko'): TrayFoundAnimation => ({ src: `/skins/${skin}/${config.file}`, config });

interface Sent {
  // The first pixel of each picture sent: the marks of the copy it was read back after.
  marks: number[][];
  sheets: number[];
}

function rig() {
  const images = manualImages();
  const context = fakeContext();
  const canvases: unknown[] = [];
  const sent: Sent = { marks: [], sheets: [] };
  const lengths: number[] = [];
  const animator = createTrayAnimator({
    loadImage: images.load as never,
    createCanvas: () => {
      const c = fakeCanvas(context);
      canvases.push(c);
      return c as never;
    },
    send: (rgba, width, height) => {
      expect([width, height]).toEqual([TRAY_ICON_SIZE, TRAY_ICON_SIZE]);
      lengths.push(rgba.length);
      sent.marks.push([...rgba.slice(0, 4)]);
      sent.sheets.push(rgba[2]);
    },
  });
  return { images, context, canvases, sent, lengths, animator };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  dropCore();
});

describe('tray animator', () => {
  it.each([
    [12, 1000 / 6],
    [6, 1000 / 6],
    [4, 250],
  ])('a sheet at %i fps is sent every %f ms', async (fps, interval) => {
    const { images, sent, animator } = rig();
    animator.trigger('tiko', 'walk', found(sheet(0, 6, fps)));
    images.finish();
    await settle();
    expect(sent.marks).toHaveLength(1);
    vi.advanceTimersByTime(interval - 1);
    expect(sent.marks).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sent.marks).toHaveLength(2);
    vi.advanceTimersByTime(interval * 3);
    expect(sent.marks).toHaveLength(5);
  });

  it('squeezes each cell, from the start frame on, into a reused 44 × 44 picture and repeats', async () => {
    const { images, context, canvases, sent, lengths, animator } = rig();
    // "walk" of the standard layout: row 6, six frames; the skin does not loop, the tray does.
    animator.trigger('tiko', 'walk', found({ ...sheet(48, 6, 6), loop: false }));
    images.finish();
    await settle();
    vi.advanceTimersByTime(7 * (1000 / 6));
    const columns = [0, 1, 2, 3, 4, 5, 0, 1];
    // Each cell is copied once; the second round sends what the first one read back.
    expect(context.draws.map((d) => d.args)).toEqual(columns.slice(0, 6).map((c) => [c * 192, 6 * 208, 192, 208, 0, 0, 44, 44]));
    expect(sent.marks).toEqual(columns.map((c) => [(c * 192) % 256, (6 * 208) % 256, 1, 255]));
    expect(context.smoothingAtDraw.every((on) => !on)).toBe(true);
    expect(context.clears).toBe(6);
    expect(canvases).toHaveLength(1);
    expect(new Set(lengths)).toEqual(new Set([7744]));
  });

  it('switches between states of one sheet without loading it again', async () => {
    const { images, sent, context, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.trigger('tiko', 'walk', found(sheet(48, 6, 6)));
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    expect(images.pending).toHaveLength(0);
    expect(context.draws.map((d) => d.args[1])).toEqual([0, 6 * 208, 0]);
    expect(sent.sheets).toEqual([1, 1, 1]);
  });

  it('keeps the running animation when the lookup finds nothing or the key is unchanged', async () => {
    const { images, sent, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.trigger('tiko', 'run', null);
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    vi.advanceTimersByTime(1000);
    expect(sent.marks.length).toBe(7);
    expect(sent.marks.map((m) => m[1])).toEqual([0, 0, 0, 0, 0, 0, 0]);
  });

  it('freezes on the last frame sent when the animation has no sprite block', async () => {
    const { images, sent, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.trigger('plain', 'idle', { src: '/skins/plain/pet.gif', config: { file: 'pet.gif' } });
    images.finish();
    await settle();
    const count = sent.marks.length;
    vi.advanceTimersByTime(5000);
    expect(sent.marks.length).toBe(count);
  });

  it('keeps the previous skin going when a file does not load as a picture, and tries again next time', async () => {
    const { images, sent, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    const vector = { src: '/skins/vec/anim.json', config: { file: 'anim.json', loop: true } };
    animator.trigger('vec', 'idle', vector);
    images.fail();
    await settle();
    vi.advanceTimersByTime(1000);
    expect(new Set(sent.sheets)).toEqual(new Set([1]));
    expect(sent.marks.length).toBe(7);
    animator.trigger('vec', 'idle', vector);
    expect(images.pending.map((p) => p.src)).toEqual(['/skins/vec/anim.json']);
  });

  it('starts only the newest trigger when loads finish out of order', async () => {
    const { images, sent, animator } = rig();
    animator.trigger('a', 'idle', found(sheet(0, 6, 6), 'a'));
    animator.trigger('b', 'idle', found(sheet(0, 6, 6), 'b'));
    images.finish('/skins/b/sprite.webp');
    await settle();
    images.finish('/skins/a/sprite.webp');
    await settle();
    vi.advanceTimersByTime(1000);
    expect(new Set(sent.sheets)).toEqual(new Set([1]));
  });

  it('an image already loaded wins over an older load still on its way', async () => {
    const { images, sent, context, animator } = rig();
    animator.trigger('a', 'idle', found(sheet(0, 6, 6), 'a'));
    images.finish();
    await settle();
    animator.trigger('b', 'idle', found(sheet(0, 6, 6), 'b'));
    animator.trigger('a', 'walk', found(sheet(48, 6, 6), 'a'));
    images.finish();
    await settle();
    vi.advanceTimersByTime(1000);
    expect(new Set(sent.sheets)).toEqual(new Set([1]));
    expect(context.draws.at(-1)!.args[1]).toBe(6 * 208);
  });

  it('sends nothing more once stopped', async () => {
    const { images, sent, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.stop();
    vi.advanceTimersByTime(5000);
    expect(sent.marks).toHaveLength(1);
  });

  it('hands the picture to the core and ignores a failing answer', async () => {
    const core = fakeCore('pet', (cmd) => {
      if (cmd === 'update_tray_icon') throw 'tray: no icon';
      return null;
    });
    const images = manualImages();
    const animator = createTrayAnimator({ loadImage: images.load as never, createCanvas: () => fakeCanvas() as never });
    animator.trigger('tiko', 'idle', found(sheet(0, 2, 6)));
    images.finish();
    await settle();
    vi.advanceTimersByTime(1000 / 6);
    await settle();
    const sends = core.commands().filter(([c]) => c === 'update_tray_icon');
    expect(sends).toHaveLength(2);
    // Raw bytes: width and height (little-endian, 32 bits), then the 44 × 44 pixels.
    const body = sends[0][1] as unknown as Uint8Array;
    expect(body).toBeInstanceOf(Uint8Array);
    expect([...body.slice(0, 8)]).toEqual([44, 0, 0, 0, 44, 0, 0, 0]);
    expect(body.length).toBe(8 + 7744);
    expect([...body.slice(8, 12)]).toEqual([0, 0, 1, 255]);
  });

  it('sends no picture equal to the one the tray shows, across animations too', async () => {
    const { images, sent, animator } = rig();
    // One cell: every frame is the same picture.
    animator.trigger('tiko', 'idle', found(sheet(0, 1, 6)));
    images.finish();
    await settle();
    vi.advanceTimersByTime(2000);
    expect(sent.marks).toEqual([[0, 0, 1, 255]]);
    // Another movement whose first cell is the same picture sends only its later cells.
    animator.trigger('tiko', 'walk', found(sheet(0, 2, 6)));
    await settle();
    vi.advanceTimersByTime(1000 / 6);
    expect(sent.marks).toEqual([
      [0, 0, 1, 255],
      [192, 0, 1, 255],
    ]);
  });
});

describe('tray animation of a page', () => {
  const standard = (name: string) => ({
    name,
    format: 'sprite',
    size: { width: 82, height: 100 },
    animations: { idle: sheet(0, 6, 6), walk: sheet(48, 6, 6) },
  });

  beforeEach(() => {
    localStorage.clear();
    descriptions.clear();
    setActivePinia(createPinia());
  });

  it('starts when the default skin arrives under the placeholder id, then follows the movement', async () => {
    fakeCore('pet');
    descriptions.set('/skins/lulu-capybara-2/skin.json', standard('噜噜'));
    const { useSkinStore } = await import('../src/stores/skin');
    const images = manualImages();
    const triggers: string[] = [];
    const inner = createTrayAnimator({ loadImage: images.load as never, createCanvas: () => fakeCanvas() as never, send: () => {} });
    const animator = {
      trigger: (id: string, movement: string, f: TrayFoundAnimation | null) => {
        triggers.push(`${id}:${movement}:${f ? f.src : 'none'}`);
        inner.trigger(id, movement, f);
      },
      stop: inner.stop,
    };
    const pet = reactive({ movementState: 'idle' });
    const skin = useSkinStore();
    const stop = startTrayAnimation(skin, pet, animator);
    expect(triggers).toEqual(['lulu-capybara-2:idle:none']);
    await settle(20);
    await nextTick();
    expect(triggers.at(-1)).toBe('lulu-capybara-2:idle:/skins/lulu-capybara-2/sprite.webp');
    expect(images.pending).toHaveLength(1);
    pet.movementState = 'walk';
    await nextTick();
    expect(triggers.at(-1)).toBe('lulu-capybara-2:walk:/skins/lulu-capybara-2/sprite.webp');
    stop();
    pet.movementState = 'idle';
    await nextTick();
    expect(triggers).toHaveLength(3);
  });
});

describe('tray animation in the windows', () => {
  beforeEach(() => {
    localStorage.clear();
    descriptions.clear();
    descriptions.set('/skins/lulu-capybara-2/skin.json', {
      name: '噜噜',
      format: 'sprite',
      size: { width: 82, height: 100 },
      animations: { idle: sheet(0, 6, 6) },
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(fakeContext() as never);
  });
  afterEach(() => vi.restoreAllMocks());

  const answer = (cmd: string) => {
    if (cmd === 'list_skins') return [{ id: 'lulu-capybara-2', builtin: true }];
    if (cmd === 'plugin:window|get_all_windows') return ['pet', 'social', 'tasks'];
    return null;
  };

  // The default skin's description replaces the placeholder under the same id, and the tray
  // starts without waiting for the pet to move.
  it.each([
    ['pet', 7],
    ['tasks', 0],
    ['social', 0],
  ])('the "%s" window sends %i tray pictures in its first second, and none after it goes away', async (label, count) => {
    const core = fakeCore(label, answer);
    const wrapper = mount(App, { global: { plugins: [createPinia()] } });
    await settle(40);
    const sent = () => core.commands().filter(([c]) => c === 'update_tray_icon').length;
    vi.advanceTimersByTime(1000);
    expect(sent()).toBe(count);
    wrapper.unmount();
    vi.advanceTimersByTime(5000);
    expect(sent()).toBe(count);
  });
});
