import { enableAutoUnmount, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { bakedFilter, beaconFor, chooseRenderer, rendererClasses, SLEEPY_FILTER, type LookInput } from '../src/pet/render/choice';
import ImageRenderer from '../src/pet/render/ImageRenderer.vue';
import LottieRenderer from '../src/pet/render/LottieRenderer.vue';
import PetRenderer from '../src/pet/render/PetRenderer.vue';
import SpriteRenderer from '../src/pet/render/SpriteRenderer.vue';
import { usePetStore } from '../src/stores/pet';
import { useSettingsStore } from '../src/stores/settings';
import { useSkinStore, type SkinManifest } from '../src/stores/skin';
import { fakeContext, manualImages } from './support/fake_canvas';
import { useFakePetClock } from './support/fake_clock';
import { dropCore, fakeCore, settle } from './support/fake_core';

const descriptions = new Map<string, unknown>();
vi.mock('../src/platform/same_origin', () => ({
  readJson: async (path: string) => {
    if (!descriptions.has(path)) throw new Error(`${path}: status 404`);
    return structuredClone(descriptions.get(path));
  },
}));

const images = vi.hoisted(() => ({ load: (_src: string): Promise<unknown> => new Promise(() => {}) }));
vi.mock('../src/pet/render/image', () => ({
  loadImage: (src: string) => images.load(src),
  releaseImage: () => {},
  cutImage: async (sheet: unknown) => ({ image: sheet, x: 0, y: 0, close: () => {} }),
}));

const vector = vi.hoisted(() => ({ log: [] as string[] }));
vi.mock('../src/platform/vector_player', () => ({
  loadVectorAnimation: (container: Element, url: string, loop: boolean) => {
    vector.log.push(`load ${url} loop=${loop} in ${container.className}`);
    return { play: () => vector.log.push(`play ${url}`), destroy: () => vector.log.push(`destroy ${url}`) };
  },
}));

const cell = (startFrame: number, frameCount = 4, fps = 8, file = 'sprite.webp') => ({
  file,
  loop: true,
  sprite: { frameWidth: 192, frameHeight: 208, frameCount, columns: 8, fps, startFrame },
});

const spriteSkin: Omit<SkinManifest, 'id'> = {
  name: 'Fixture',
  format: 'sprite',
  size: { width: 82, height: 100 },
  animations: {
    idle: cell(0, 6, 6),
    walk: cell(48, 6, 6),
    happy: cell(24, 4, 8),
    wave: cell(24, 4, 8),
    sleepy: cell(40, 8, 8),
  },
  fallback: { pat: 'happy', poke: 'happy' },
};

const look = (over: Partial<LookInput> = {}): LookInput => ({
  state: 'idle',
  movement: 'idle',
  expression: 'idle',
  tone: 'calm',
  miniPulse: 'idle',
  attentionLevel: 0,
  format: 'sprite',
  ...over,
});

describe('renderer choice', () => {
  const found = (config: object) => ({ state: 'idle', config: { file: 'x', ...config }, src: '/skins/s/x' });

  it.each([
    [
      'sprite',
      { loop: true, sprite: { frameWidth: 192, fps: 12 } },
      { kind: 'sprite', props: { src: '/skins/s/x', loop: true, frameWidth: 192, frameHeight: 128, frameCount: 1, columns: 1, fps: 12, startFrame: 0 } },
    ],
    ['sprite', {}, { kind: 'sprite', props: { src: '/skins/s/x', loop: false, frameWidth: 128, frameHeight: 128, frameCount: 1, columns: 1, fps: 8, startFrame: 0 } }],
    ['lottie', { loop: true }, { kind: 'lottie', props: { src: '/skins/s/x', loop: true } }],
    ['gif', { loop: true }, { kind: 'image', props: { src: '/skins/s/x' } }],
    [undefined, {}, { kind: 'image', props: { src: '/skins/s/x' } }],
  ])('format %s', (format, config, expected) => {
    expect(chooseRenderer(format, found(config))).toEqual(expected);
  });

  it('has nothing to draw when the lookup found nothing', () => {
    expect(chooseRenderer('sprite', null)).toBeNull();
  });
});

describe('state classes', () => {
  it.each([
    ['idle standing still breathes', look(), ['pet-renderer', 'breathing']],
    ['a walk is only marked', look({ state: 'walk', movement: 'walk', tone: 'working', expression: 'busy', miniPulse: 'active', attentionLevel: 1 }), ['pet-renderer', 'workflow-busy', 'mini-pulse-active', 'moving-walk', 'tone-working']],
    // A poke while blocked: the poke move, the urgent pulse and the blocked shadow.
    ['a poke while blocked', look({ state: 'poke', expression: 'blocked', tone: 'blocked', miniPulse: 'urgent', attentionLevel: 3 }), ['pet-renderer', 'interact-poke', 'workflow-blocked', 'mini-pulse-urgent', 'attention-high', 'tone-blocked']],
    ['sleepy once the poke ended', look({ state: 'sleepy', expression: 'blocked', tone: 'blocked', miniPulse: 'urgent', attentionLevel: 3 }), ['pet-renderer', 'mood-sleepy', 'workflow-blocked', 'mini-pulse-urgent', 'attention-high', 'tone-blocked']],
    ['single art of a picture skin', look({ format: 'gif', expression: 'busy', state: 'excited' }), ['pet-renderer', 'mood-excited', 'workflow-busy', 'single-art-demo', 'single-art-busy']],
  ])('%s', (_name, input, expected) => {
    expect(rendererClasses(input)).toEqual(expected);
  });

  // The sleepy dimming goes into a sprite's cells only where no other look filters the box.
  it.each([
    ['sleepy sprite alone', look({ state: 'sleepy' }), SLEEPY_FILTER],
    ['sleepy while blocked', look({ state: 'sleepy', expression: 'blocked' }), null],
    ['sleepy under a pulse', look({ state: 'sleepy', miniPulse: 'watch' }), null],
    ['sleepy single art', look({ state: 'sleepy', format: 'gif' }), null],
    ['idle sprite', look(), null],
  ])('baked filter: %s', (_name, input, expected) => {
    expect(bakedFilter(input)).toBe(expected);
    expect(rendererClasses(input).includes('filter-baked')).toBe(expected !== null);
  });

  it('leaves the interaction moves off while restarting, and nothing else', () => {
    const input = look({ state: 'celebrate', expression: 'celebrating', miniPulse: 'success', tone: 'success' });
    expect(rendererClasses(input)).toContain('interact-celebrate');
    expect(rendererClasses(input, true)).toEqual(rendererClasses(input).filter((c) => c !== 'interact-celebrate'));
  });

  it.each([
    ['idle', 'calm', null],
    ['urgent', 'blocked', { classes: ['mini-beacon', 'tone-blocked', 'pulse-urgent'], glyph: '!' }],
    ['prompt', 'waiting', { classes: ['mini-beacon', 'tone-waiting', 'pulse-prompt'], glyph: '·' }],
    ['watch', 'warning', { classes: ['mini-beacon', 'tone-warning', 'pulse-watch'], glyph: '…' }],
    ['success', 'success', { classes: ['mini-beacon', 'tone-success', 'pulse-success'], glyph: '✓' }],
    ['active', 'working', { classes: ['mini-beacon', 'tone-working', 'pulse-active'], glyph: '' }],
  ])('beacon for pulse %s', (pulse, tone, expected) => {
    expect(beaconFor(pulse, tone)).toEqual(expected);
  });
});

describe('pet renderer', () => {
  // An unmounted renderer leaves nothing on the page's frame clock to run after the test.
  enableAutoUnmount(afterEach);
  const time = useFakePetClock(1_000_000);

  beforeEach(() => {
    localStorage.clear();
    descriptions.clear();
    vector.log.length = 0;
    images.load = () => new Promise(() => {});
    fakeCore('pet');
    // The vector player's frames stay still.
    vi.stubGlobal('requestAnimationFrame', vi.fn(() => 1));
    vi.stubGlobal('cancelAnimationFrame', vi.fn());
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    dropCore();
  });

  async function showing(manifest: Omit<SkinManifest, 'id'>) {
    descriptions.set('/skins/fixture/skin.json', manifest);
    const skin = useSkinStore();
    useSettingsStore().currentSkinId = 'fixture';
    await settle(20);
    expect(skin.currentManifest.id).toBe('fixture');
    const wrapper = mount(PetRenderer);
    await nextTick();
    return { wrapper, pet: usePetStore() };
  }

  const boxClasses = (wrapper: VueWrapper) => wrapper.find('.pet-renderer').classes();
  // A new interaction renders once without its move class, then with it.
  const rendered = async () => {
    await nextTick();
    await settle();
    await nextTick();
  };

  it('draws a sprite skin on a canvas in a box of the skin size', async () => {
    const context = fakeContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never);
    const sheets = manualImages();
    images.load = sheets.load;
    const { wrapper, pet } = await showing(spriteSkin);
    // Waiting for the user: the alert mode with the prompt pulse, and the wave.
    pet.syncWorkflow({ workflowState: 'waiting_input' });
    await nextTick();
    expect(wrapper.find('.pet-canvas').classes()).toEqual(['pet-canvas', 'mini-alert', 'bubble-waiting']);
    const box = wrapper.find('.pet-renderer').element as HTMLElement;
    expect([box.style.width, box.style.height]).toEqual(['82px', '100px']);
    expect(box.style.getPropertyValue('--pulse-cycle-ms')).toBe('1800ms');
    expect(wrapper.findComponent(SpriteRenderer).props()).toMatchObject({ startFrame: 24, frameCount: 4, fps: 8 });
    expect(sheets.pending.map((p) => p.src)).toEqual(['/skins/fixture/sprite.webp']);
    sheets.finish();
    await settle();
    expect(context.draws.at(-1)!.args).toEqual([0, 3 * 208, 192, 208, 0, 0, 192, 208]);
    // The next cell follows on the page's frame clock.
    const drawn = context.draws.length;
    await vi.waitFor(() => expect(context.draws.length).toBeGreaterThan(drawn), { timeout: 2000 });
  });

  it('keeps one sprite renderer across states and shows the fallback of a state the skin lacks', async () => {
    const { wrapper, pet } = await showing(spriteSkin);
    const canvas = wrapper.find('canvas').element;
    expect(boxClasses(wrapper)).toContain('breathing');
    pet.playInteraction('pat');
    await rendered();
    // "pat" falls back to "happy": its cells, and the pat move on the box.
    expect(wrapper.find('canvas').element).toBe(canvas);
    expect(wrapper.findComponent(SpriteRenderer).props()).toMatchObject({ startFrame: 24, frameCount: 4, fps: 8, src: '/skins/fixture/sprite.webp' });
    expect(boxClasses(wrapper)).toContain('interact-pat');
  });

  it('shows a poke while blocked, then the sleepy cells with the urgent pulse', async () => {
    const { wrapper, pet } = await showing(spriteSkin);
    pet.syncWorkflow({ workflowState: 'blocked' });
    pet.playInteraction('poke');
    await rendered();
    expect(boxClasses(wrapper)).toEqual(expect.arrayContaining(['interact-poke', 'mini-pulse-urgent', 'workflow-blocked']));
    time.clock.advance(1000);
    await nextTick();
    expect(boxClasses(wrapper)).toEqual(expect.arrayContaining(['mood-sleepy', 'mini-pulse-urgent']));
    expect(boxClasses(wrapper)).not.toContain('interact-poke');
    expect(wrapper.findComponent(SpriteRenderer).props()).toMatchObject({ startFrame: 40, frameCount: 8 });
  });

  it('takes the interaction move off for one render when the same interaction starts again', async () => {
    const { wrapper, pet } = await showing(spriteSkin);
    pet.playInteraction('pat');
    await rendered();
    const box = wrapper.find('.pet-renderer').element;
    expect(box.classList.contains('interact-pat')).toBe(true);
    // Whether the class was there before each change of the box's classes.
    const before: boolean[] = [];
    const watcher = new MutationObserver((records) => {
      for (const r of records) before.push((r.oldValue ?? '').split(' ').includes('interact-pat'));
    });
    watcher.observe(box, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
    pet.playInteraction('pat');
    await rendered();
    watcher.disconnect();
    expect(before).toEqual([true, false]);
    expect(box.classList.contains('interact-pat')).toBe(true);
  });

  it('shows a picture skin in an image element with the single-art looks', async () => {
    const { wrapper } = await showing({ ...spriteSkin, format: 'gif', animations: { idle: { file: 'pet.gif' } } });
    const image = wrapper.findComponent(ImageRenderer);
    expect(image.find('img').attributes()).toMatchObject({ src: '/skins/fixture/pet.gif', alt: 'pet.gif' });
    expect(boxClasses(wrapper)).toEqual(expect.arrayContaining(['single-art-demo', 'single-art-idle']));
  });

  it('plays a vector skin, and replaces the player when the file or the loop flag changes', async () => {
    const manifest = { ...spriteSkin, format: 'lottie', animations: { idle: { file: 'idle.json', loop: true }, walk: { file: 'walk.json', loop: false } } };
    const { wrapper, pet } = await showing(manifest);
    expect(wrapper.findComponent(LottieRenderer).exists()).toBe(true);
    pet.setMovement('walk', 40);
    await nextTick();
    wrapper.unmount();
    expect(vector.log).toEqual([
      'load /skins/fixture/idle.json loop=true in lottie-renderer',
      'play /skins/fixture/idle.json',
      'destroy /skins/fixture/idle.json',
      'load /skins/fixture/walk.json loop=false in lottie-renderer',
      'play /skins/fixture/walk.json',
      'destroy /skins/fixture/walk.json',
    ]);
  });

  it('leaves the box empty when the skin has nothing for the state, not even "idle"', async () => {
    const { wrapper } = await showing({ ...spriteSkin, animations: { walk: cell(48) } });
    expect(wrapper.find('.pet-renderer').element.children).toHaveLength(0);
  });

  it('puts the beacon in the corner only while there is a pulse', async () => {
    const { wrapper, pet } = await showing(spriteSkin);
    expect(wrapper.find('.mini-beacon').exists()).toBe(false);
    pet.syncWorkflow({ workflowState: 'blocked' });
    await nextTick();
    const beacon = wrapper.find('.mini-beacon');
    expect(beacon.classes()).toEqual(['mini-beacon', 'tone-blocked', 'pulse-urgent']);
    expect(beacon.attributes('aria-hidden')).toBe('true');
    expect(beacon.find('.beacon-dot').text()).toBe('!');
  });
});

describe('image renderer', () => {
  it.each([
    ['/skins/a/pet.gif', 'pet.gif'],
    ['/skins/a/', 'pet animation'],
  ])('%s has the alternative text %s', (src, alt) => {
    expect(mount(ImageRenderer, { props: { src } }).find('img').attributes('alt')).toBe(alt);
  });
});
