// Plays the pet's movement in the tray: each frame of the skin's animation for the movement is
// squeezed into a 44 × 44 picture and handed to the core as the tray icon, as raw bytes. A
// picture equal to the one the tray shows already is not sent.
import { invoke } from '@framework';
import type { SkinAnimation } from '../../stores/skin';
import { loadImage } from '../render/image';
import { frameRect, spriteFrames, type SpriteFrames } from '../render/sprite_geometry';

export const TRAY_ICON_SIZE = 44;
// The tray is not redrawn more often than this, whatever the skin's speed.
export const TRAY_MAX_FPS = 6;

export interface TrayFoundAnimation {
  src: string;
  config: SkinAnimation;
}

interface TrayCanvas {
  width: number;
  height: number;
  getContext(kind: '2d', options?: CanvasRenderingContext2DSettings): TrayContext | null;
}

type TrayContext = Pick<CanvasRenderingContext2D, 'clearRect' | 'drawImage' | 'getImageData' | 'imageSmoothingEnabled'>;

export interface TrayAnimatorDeps {
  loadImage: (src: string) => Promise<CanvasImageSource>;
  createCanvas: () => TrayCanvas;
  send: (rgba: Uint8Array, width: number, height: number) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

// The byte body of update_tray_icon: width and height as unsigned 32-bit little-endian
// numbers, then the pixels.
export function trayFrameBytes(rgba: Uint8Array, width: number, height: number): Uint8Array {
  const body = new Uint8Array(8 + rgba.length);
  const view = new DataView(body.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  body.set(rgba, 8);
  return body;
}

function sendToCore(rgba: Uint8Array, width: number, height: number): void {
  invoke('update_tray_icon', trayFrameBytes(rgba, width, height)).catch(() => {});
}

const defaultDeps = (): TrayAnimatorDeps => ({
  loadImage,
  createCanvas: () => document.createElement('canvas'),
  send: sendToCore,
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
});

function sameBytes(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export interface TrayAnimator {
  // The skin's id, the pet's movement and what the skin has for that movement (null: nothing).
  trigger(skinId: string, movement: string, found: TrayFoundAnimation | null): void;
  stop(): void;
}

export function createTrayAnimator(overrides: Partial<TrayAnimatorDeps> = {}): TrayAnimator {
  const deps = { ...defaultDeps(), ...overrides };
  let image: CanvasImageSource | null = null;
  let imageSrc: string | null = null;
  let lastKey = '';
  // Raised by every accepted trigger, so only the newest one's image may start an animation.
  let generation = 0;
  let timer: unknown = null;
  let context: TrayContext | null = null;
  // The picture sent last.
  let shown: Uint8Array | null = null;

  function stopTimer(): void {
    if (timer !== null) deps.clearInterval(timer);
    timer = null;
  }

  // One cell squeezed into the tray's size, read back.
  function render(sheet: CanvasImageSource, frames: SpriteFrames, index: number): Uint8Array | null {
    if (!context) {
      const canvas = deps.createCanvas();
      canvas.width = TRAY_ICON_SIZE;
      canvas.height = TRAY_ICON_SIZE;
      context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) return null;
    }
    context.imageSmoothingEnabled = false;
    const { sx, sy, sw, sh } = frameRect(frames, index);
    context.clearRect(0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
    context.drawImage(sheet, sx, sy, sw, sh, 0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
    return new Uint8Array(context.getImageData(0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE).data);
  }

  function show(picture: Uint8Array | null): void {
    if (!picture || (shown && sameBytes(shown, picture))) return;
    shown = picture;
    deps.send(picture, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
  }

  function start(sheet: CanvasImageSource, config: SkinAnimation): void {
    stopTimer();
    // Without a sheet layout the tray keeps the last frame it got.
    if (!config.sprite) return;
    const frames = spriteFrames(config.sprite);
    // Each cell is drawn and read back once; the later rounds send what the first one read.
    const pictures: (Uint8Array | null)[] = [];
    const picture = (i: number) => (pictures[i] ??= render(sheet, frames, i));
    let index = 0;
    show(picture(index));
    // The tray always repeats the animation, whatever the skin says about looping.
    timer = deps.setInterval(() => {
      index = (index + 1) % frames.frameCount;
      show(picture(index));
    }, 1000 / Math.min(frames.fps, TRAY_MAX_FPS));
  }

  function trigger(skinId: string, movement: string, found: TrayFoundAnimation | null): void {
    if (!found) return;
    const key = `${skinId}:${movement}`;
    if (key === lastKey) return;
    lastKey = key;
    const mine = ++generation;
    if (image && found.src === imageSrc) {
      start(image, found.config);
      return;
    }
    deps.loadImage(found.src).then(
      (loaded) => {
        if (mine !== generation) return;
        image = loaded;
        imageSrc = found.src;
        start(loaded, found.config);
      },
      () => {
        // Forget the key, so the next trigger tries again; the running animation goes on.
        if (mine === generation) lastKey = '';
      },
    );
  }

  return { trigger, stop: stopTimer };
}
