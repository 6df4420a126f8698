// Where the frames of a sprite sheet lie, with the values a skin may leave out.
import type { SpriteGeometry } from '../../stores/skin';

export interface SpriteFrames {
  frameWidth: number;
  frameHeight: number;
  frameCount: number;
  columns: number;
  fps: number;
  startFrame: number;
}

export const SPRITE_DEFAULTS: SpriteFrames = {
  frameWidth: 128,
  frameHeight: 128,
  frameCount: 1,
  columns: 1,
  fps: 8,
  startFrame: 0,
};

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

// A value that is missing, or one no sheet can have (zero columns, a negative fps), takes the
// default: a zero fps or column count would otherwise turn into endless timers or NaN cells.
export function spriteFrames(sprite: SpriteGeometry | undefined): SpriteFrames {
  const s = sprite ?? {};
  const pick = (key: keyof SpriteFrames, whole: boolean) => {
    const v = s[key];
    if (!positive(v)) return SPRITE_DEFAULTS[key];
    return whole ? Math.max(1, Math.floor(v)) : v;
  };
  const start = s.startFrame;
  return {
    frameWidth: pick('frameWidth', false),
    frameHeight: pick('frameHeight', false),
    frameCount: pick('frameCount', true),
    columns: pick('columns', true),
    fps: pick('fps', false),
    startFrame: typeof start === 'number' && Number.isFinite(start) && start > 0 ? Math.floor(start) : 0,
  };
}

// The sheet rectangle of frame `index` (0 is the animation's first frame).
export function frameRect(frames: SpriteFrames, index: number): { sx: number; sy: number; sw: number; sh: number } {
  const cell = frames.startFrame + index;
  return {
    sx: (cell % frames.columns) * frames.frameWidth,
    sy: Math.floor(cell / frames.columns) * frames.frameHeight,
    sw: frames.frameWidth,
    sh: frames.frameHeight,
  };
}

// The sheet area that holds an animation's cells: the columns it uses when they lie in one row,
// else the whole rows from its first cell's to its last's.
export function framesArea(frames: SpriteFrames): { x: number; y: number; width: number; height: number } {
  const first = frames.startFrame;
  const last = first + frames.frameCount - 1;
  const top = Math.floor(first / frames.columns);
  const bottom = Math.floor(last / frames.columns);
  if (top === bottom)
    return { x: (first % frames.columns) * frames.frameWidth, y: top * frames.frameHeight, width: frames.frameCount * frames.frameWidth, height: frames.frameHeight };
  return { x: 0, y: top * frames.frameHeight, width: frames.columns * frames.frameWidth, height: (bottom - top + 1) * frames.frameHeight };
}
