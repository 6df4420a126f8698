// Plays the pet's movement in the tray: each frame of the skin's animation for the movement is
// squeezed into a 44 × 44 picture, and the whole animation goes to the core once, as raw bytes,
// with the time between frames. The core plays it over and over on its own clock, so the page
// does not wake for each frame, and a frame it has is shown from what it keeps. The cells are
// copied from a cut of the sheet that is let go as soon as the frames are made.
import { invoke } from '@framework';
import { reportAs } from '../../platform/report';
import type { SkinAnimation } from '../../stores/skin';
import { cutImage, loadImage, releaseImage, type SheetArea, type SheetCut } from '../render/image';
import { framesArea, frameRect, spriteFrames, type SpriteFrames } from '../render/sprite_geometry';

export const TRAY_ICON_SIZE = 44;
// The tray is not redrawn more often than this, whatever the skin's speed.
export const TRAY_MAX_FPS = 6;
// The most frames the core takes for one animation.
export const TRAY_MAX_FRAMES = 256;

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
  // Matches one loadImage: the sheet is no longer drawn from here.
  releaseImage: (src: string) => void;
  // The pixels of one area of a loaded sheet, kept until the cut is closed.
  cutImage: (sheet: CanvasImageSource, area: SheetArea) => Promise<SheetCut>;
  createCanvas: () => TrayCanvas;
  // The core plays the 44 × 44 frames, one every periodMs; no frames ends the animation and
  // leaves the picture shown.
  play: (frames: Uint8Array[], periodMs: number) => void;
}

// The byte body of play_tray_animation: width, height and the period in microseconds as
// unsigned 32-bit little-endian numbers, then the frames' pixels one after the other.
export function trayAnimationBytes(frames: Uint8Array[], width: number, height: number, periodMs: number): Uint8Array {
  const frame = width * height * 4;
  const body = new Uint8Array(12 + frame * frames.length);
  const view = new DataView(body.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint32(8, Math.round(periodMs * 1000), true);
  frames.forEach((f, k) => body.set(f, 12 + k * frame));
  return body;
}

function playInCore(frames: Uint8Array[], periodMs: number): void {
  const body = trayAnimationBytes(frames, TRAY_ICON_SIZE, TRAY_ICON_SIZE, periodMs);
  invoke('play_tray_animation', body).catch(reportAs('animating the tray icon'));
}

const defaultDeps = (): TrayAnimatorDeps => ({
  loadImage,
  releaseImage,
  cutImage,
  createCanvas: () => document.createElement('canvas'),
  play: playInCore,
});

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
  let context: TrayContext | null = null;
  let playing = false;

  function stopPlaying(): void {
    if (playing) deps.play([], 0);
    playing = false;
  }

  // One cell squeezed into the tray's size, read back.
  function render(cut: SheetCut, frames: SpriteFrames, index: number): Uint8Array | null {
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
    if (cut.image) context.drawImage(cut.image, sx - cut.x, sy - cut.y, sw, sh, 0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
    return new Uint8Array(context.getImageData(0, 0, TRAY_ICON_SIZE, TRAY_ICON_SIZE).data);
  }

  async function start(sheet: CanvasImageSource, config: SkinAnimation, mine: number): Promise<void> {
    // Without a sheet layout the tray keeps the last frame it got.
    if (!config.sprite) {
      stopPlaying();
      return;
    }
    const frames = { ...spriteFrames(config.sprite) };
    frames.frameCount = Math.min(frames.frameCount, TRAY_MAX_FRAMES);
    const cut = await deps.cutImage(sheet, framesArea(frames)).catch(() => null);
    // A later trigger has its own animation to start.
    if (mine !== generation || !cut) {
      cut?.close();
      return;
    }
    const pictures: Uint8Array[] = [];
    try {
      for (let i = 0; i < frames.frameCount; i++) {
        const picture = render(cut, frames, i);
        if (!picture) return;
        pictures.push(picture);
      }
    } finally {
      cut.close();
    }
    // The tray always repeats the animation, whatever the skin says about looping.
    deps.play(pictures, 1000 / Math.min(frames.fps, TRAY_MAX_FPS));
    playing = true;
  }

  function trigger(skinId: string, movement: string, found: TrayFoundAnimation | null): void {
    if (!found) return;
    const key = `${skinId}:${movement}`;
    if (key === lastKey) return;
    lastKey = key;
    const mine = ++generation;
    if (image && found.src === imageSrc) {
      void start(image, found.config, mine);
      return;
    }
    deps.loadImage(found.src).then(
      (loaded) => {
        if (mine !== generation) {
          deps.releaseImage(found.src);
          return;
        }
        const before = imageSrc;
        image = loaded;
        imageSrc = found.src;
        void start(loaded, found.config, mine);
        if (before !== null) deps.releaseImage(before);
      },
      () => {
        // Forget the key, so the next trigger tries again; the running animation goes on.
        if (mine === generation) lastKey = '';
      },
    );
  }

  function stop(): void {
    // Nothing on its way starts afterwards.
    generation++;
    stopPlaying();
  }

  return { trigger, stop };
}
