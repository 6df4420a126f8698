import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import App from '../src/App.vue';
import { createTrayAnimator, startTrayAnimation, TRAY_MAX_FRAMES, type TrayFoundAnimation } from '../src/pet/tray';
import type { SkinAnimation } from '../src/stores/skin';
import { fakeCanvas, fakeContext, manualImages, recordedCuts } from './support/fake_canvas';
import { dropCore, fakeCore, settle } from './support/fake_core';

const descriptions = new Map<string, unknown>();
vi.mock('../src/platform/same_origin', () => ({
  readJson: async (path: string) => {
    if (!descriptions.has(path)) throw new Error(`${path}: status 404`);
    return structuredClone(descriptions.get(path));
  },
}));

// Sheets load at once in the page tests.
vi.mock('../src/pet/render/image', () => ({
  loadImage: async (src: string) => ({ tag: 7, src }),
  releaseImage: () => {},
  cutImage: async (sheet: unknown) => ({ image: sheet, x: 0, y: 0, close: () => {} }),
}));

const sheet = (startFrame: number, frameCount: number, fps: number, file = 'sprite.webp'): SkinAnimation => ({
  file,
  loop: true,
  sprite: { frameWidth: 192, frameHeight: 208, frameCount, columns: 8, fps, startFrame },
});

const found = (config: SkinAnimation, skin = 'tiko'): TrayFoundAnimation => ({ src: `/skins/${skin}/${config.file}`, config });

interface Played {
  // Each animation handed to the core: the first pixel of each frame (the marks of the copy it
  // was read back after) and the time between frames.
  marks: number[][];
  periodMs: number;
}

function rig(cuts?: ReturnType<typeof recordedCuts>) {
  const images = manualImages();
  const context = fakeContext();
  const canvases: unknown[] = [];
  const played: Played[] = [];
  const lengths: number[] = [];
  const animator = createTrayAnimator({
    loadImage: images.load as never,
    releaseImage: images.release,
    ...(cuts ? { cutImage: cuts.cut as never } : {}),
    createCanvas: () => {
      const c = fakeCanvas(context);
      canvases.push(c);
      return c as never;
    },
    play: (frames, periodMs) => {
      lengths.push(...frames.map((f) => f.length));
      played.push({ marks: frames.map((f) => [...f.slice(0, 4)]), periodMs });
    },
  });
  // The sheet tag of each animation's first frame (-1: the animation was ended).
  const sheets = () => played.map((p) => p.marks[0]?.[2] ?? -1);
  return { images, context, canvases, played, lengths, animator, sheets };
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
  ])('a sheet at %i fps is played with %f ms between frames', async (fps, interval) => {
    const { images, played, animator } = rig();
    animator.trigger('tiko', 'walk', found(sheet(0, 6, fps)));
    images.finish();
    await settle();
    expect(played.map((p) => p.periodMs)).toEqual([interval]);
    // The core plays it from then on: the page sends nothing more.
    vi.advanceTimersByTime(5000);
    expect(played).toHaveLength(1);
  });

  it('squeezes each cell, from the start frame on, into 44 × 44 pictures of one reused canvas', async () => {
    const { images, context, canvases, played, lengths, animator } = rig();
    // "walk" of the standard layout: row 6, six frames; the skin does not loop, the tray does.
    animator.trigger('tiko', 'walk', found({ ...sheet(48, 6, 6), loop: false }));
    images.finish();
    await settle();
    const columns = [0, 1, 2, 3, 4, 5];
    expect(context.draws.map((d) => d.args)).toEqual(columns.map((c) => [c * 192, 6 * 208, 192, 208, 0, 0, 44, 44]));
    expect(played).toHaveLength(1);
    expect(played[0].marks).toEqual(columns.map((c) => [(c * 192) % 256, (6 * 208) % 256, 1, 255]));
    expect(context.smoothingAtDraw.every((on) => !on)).toBe(true);
    expect(context.clears).toBe(6);
    expect(canvases).toHaveLength(1);
    expect(new Set(lengths)).toEqual(new Set([7744]));
  });

  it('copies the cells from a cut of their row, closed once the frames are made', async () => {
    const cuts = recordedCuts();
    const { images, context, played, animator } = rig(cuts);
    animator.trigger('tiko', 'walk', found(sheet(48, 6, 6)));
    images.finish();
    await settle();
    expect(cuts.made.map((c) => [c.area, c.closed])).toEqual([[{ x: 0, y: 6 * 208, width: 6 * 192, height: 208 }, true]]);
    expect(context.draws.map((d) => d.args.slice(0, 2))).toEqual([0, 1, 2, 3, 4, 5].map((c) => [c * 192, 0]));
    expect(played).toHaveLength(1);
  });

  it('switches between states of one sheet without loading it again', async () => {
    const { images, played, context, animator, sheets } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 1, 6)));
    images.finish();
    await settle();
    animator.trigger('tiko', 'walk', found(sheet(48, 1, 6)));
    await settle();
    animator.trigger('tiko', 'idle', found(sheet(0, 1, 6)));
    await settle();
    expect(images.pending).toHaveLength(0);
    expect(context.draws.map((d) => d.args[1])).toEqual([0, 6 * 208, 0]);
    expect(played).toHaveLength(3);
    expect(sheets()).toEqual([1, 1, 1]);
  });

  it('keeps the running animation when the lookup finds nothing or the key is unchanged', async () => {
    const { images, played, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.trigger('tiko', 'run', null);
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    await settle();
    expect(played).toHaveLength(1);
  });

  it('ends the animation, keeping the last frame, when the animation has no sprite block', async () => {
    const { images, played, animator, sheets } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.trigger('plain', 'idle', { src: '/skins/plain/pet.gif', config: { file: 'pet.gif' } });
    images.finish();
    await settle();
    expect(sheets()).toEqual([1, -1]);
    // Ended once: a second skin without a sheet has nothing more to end.
    animator.trigger('plain', 'walk', { src: '/skins/plain/pet.gif', config: { file: 'pet.gif' } });
    await settle();
    expect(played).toHaveLength(2);
  });

  it('keeps the previous skin going when a file does not load as a picture, and tries again next time', async () => {
    const { images, played, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    const vector = { src: '/skins/vec/anim.json', config: { file: 'anim.json', loop: true } };
    animator.trigger('vec', 'idle', vector);
    images.fail();
    await settle();
    expect(played).toHaveLength(1);
    animator.trigger('vec', 'idle', vector);
    expect(images.pending.map((p) => p.src)).toEqual(['/skins/vec/anim.json']);
  });

  it('starts only the newest trigger when loads finish out of order', async () => {
    const { images, animator, sheets } = rig();
    animator.trigger('a', 'idle', found(sheet(0, 6, 6), 'a'));
    animator.trigger('b', 'idle', found(sheet(0, 6, 6), 'b'));
    images.finish('/skins/b/sprite.webp');
    await settle();
    images.finish('/skins/a/sprite.webp');
    await settle();
    expect(sheets()).toEqual([1]);
  });

  it('an image already loaded wins over an older load still on its way', async () => {
    const { images, context, animator, sheets } = rig();
    animator.trigger('a', 'idle', found(sheet(0, 6, 6), 'a'));
    images.finish();
    await settle();
    animator.trigger('b', 'idle', found(sheet(0, 6, 6), 'b'));
    animator.trigger('a', 'walk', found(sheet(48, 6, 6), 'a'));
    images.finish();
    await settle();
    expect(sheets()).toEqual([1, 1]);
    expect(context.draws.at(-1)!.args[1]).toBe(6 * 208);
  });

  it('gives a sheet back once the next skin has played, and a late one at once', async () => {
    const { images, animator, sheets } = rig();
    animator.trigger('a', 'idle', found(sheet(0, 6, 6), 'a'));
    images.finish();
    await settle();
    animator.trigger('b', 'idle', found(sheet(0, 6, 6), 'b'));
    animator.trigger('c', 'idle', found(sheet(0, 6, 6), 'c'));
    expect(images.released).toEqual([]);
    images.finish('/skins/b/sprite.webp');
    await settle();
    images.finish('/skins/c/sprite.webp');
    await settle();
    expect(sheets()).toEqual([1, 3]);
    expect(images.released).toEqual(['/skins/b/sprite.webp', '/skins/a/sprite.webp']);
  });

  it('ends the animation once when stopped', async () => {
    const { images, animator, sheets } = rig();
    animator.stop();
    animator.trigger('tiko', 'idle', found(sheet(0, 6, 6)));
    images.finish();
    await settle();
    animator.stop();
    animator.stop();
    expect(sheets()).toEqual([1, -1]);
  });

  it('hands the animation to the core as bytes and ignores a failing answer', async () => {
    const core = fakeCore('pet', (cmd) => {
      if (cmd === 'play_tray_animation') throw 'tray: no icon';
      return null;
    });
    const images = manualImages();
    const animator = createTrayAnimator({ loadImage: images.load as never, createCanvas: () => fakeCanvas() as never });
    animator.trigger('tiko', 'idle', found(sheet(0, 2, 6)));
    images.finish();
    await settle();
    animator.stop();
    await settle();
    const sends = core.commands().filter(([c]) => c === 'play_tray_animation');
    expect(sends).toHaveLength(2);
    // Raw bytes: width, height and the period in microseconds (little-endian, 32 bits), then the
    // two 44 × 44 frames; the end is the header alone.
    const body = sends[0][1] as unknown as Uint8Array;
    expect(body).toBeInstanceOf(Uint8Array);
    expect([...body.slice(0, 12)]).toEqual([44, 0, 0, 0, 44, 0, 0, 0, 0x0b, 0x8b, 0x02, 0]);
    expect(body.length).toBe(12 + 2 * 7744);
    expect([...body.slice(12, 16)]).toEqual([0, 0, 1, 255]);
    expect([...body.slice(12 + 7744, 16 + 7744)]).toEqual([192, 0, 1, 255]);
    expect((sends[1][1] as unknown as Uint8Array).length).toBe(12);
  });

  it('sends at most as many frames as the core takes', async () => {
    const { images, played, animator } = rig();
    animator.trigger('tiko', 'idle', found(sheet(0, TRAY_MAX_FRAMES + 10, 6)));
    images.finish();
    await settle();
    expect(played[0].marks).toHaveLength(TRAY_MAX_FRAMES);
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
    const inner = createTrayAnimator({ loadImage: images.load as never, createCanvas: () => fakeCanvas() as never, play: () => {} });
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

describe('the tray while a tool waits', () => {
  it('plays the waving animation and names the tool and folder, and goes back when the wait ends', async () => {
    const triggers: string[] = [];
    const told: unknown[] = [];
    const animator = { trigger: (_id: string, state: string) => void triggers.push(state), stop: () => {} };
    const skin = { currentManifest: { id: 's' }, getAnimationForState: () => null };
    const pet = reactive({ movementState: 'walk' });
    const state = reactive<{ wait: { tool: string; folder: string | null } | null }>({ wait: null });
    const stop = startTrayAnimation(skin, pet, animator, () => state.wait, (w) => void told.push(w));
    expect([triggers, told]).toEqual([['walk'], []]);
    state.wait = { tool: 'Claude Code', folder: 'shop' };
    await nextTick();
    expect([triggers.at(-1), told]).toEqual(['wave', [{ tool: 'Claude Code', folder: 'shop' }]]);
    // The pet moving on under the wait changes nothing in the tray.
    pet.movementState = 'run';
    await nextTick();
    expect(triggers).toEqual(['walk', 'wave']);
    state.wait = { tool: 'Claude Code', folder: 'blog' };
    await nextTick();
    expect(told.at(-1)).toEqual({ tool: 'Claude Code', folder: 'blog' });
    state.wait = null;
    await nextTick();
    expect([triggers.at(-1), told.at(-1)]).toEqual(['run', null]);
    stop();
    state.wait = { tool: 'Codex CLI', folder: null };
    await nextTick();
    expect(told).toHaveLength(3);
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
    ['pet', [12 + 6 * 7744, 12]],
    ['tasks', []],
    ['social', []],
  ])('the "%s" window hands the tray %j bytes: its animation once, and its end as it goes away', async (label, bodies) => {
    const core = fakeCore(label, answer);
    const wrapper = mount(App, { global: { plugins: [createPinia()] } });
    await settle(40);
    const sent = () =>
      core
        .commands()
        .filter(([c]) => c === 'play_tray_animation' || c === 'update_tray_icon')
        .map(([, body]) => (body as unknown as Uint8Array).length);
    vi.advanceTimersByTime(5000);
    expect(sent()).toEqual(bodies.slice(0, 1));
    wrapper.unmount();
    vi.advanceTimersByTime(5000);
    expect(sent()).toEqual(bodies);
  });
});
