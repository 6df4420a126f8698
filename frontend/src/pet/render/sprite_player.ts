// Plays frames of a sprite sheet on a canvas whose bitmap is exactly one frame. Frames change on
// the page's frame clock, asked for only from the time the next frame is due, so the page draws
// at the sprite's rate and not at the display's; the animation stops while the page is hidden.
import { FRAME_TOLERANCE_MS } from './frame_clock';
import { frameRect, type SpriteFrames } from './sprite_geometry';

export interface SpriteInputs extends SpriteFrames {
  src: string;
  loop: boolean;
}

type SpriteContext = Pick<CanvasRenderingContext2D, 'clearRect' | 'drawImage' | 'imageSmoothingEnabled'>;

export interface SpriteCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): SpriteContext | null;
}

export interface SpritePlayerDeps {
  canvas: SpriteCanvas;
  loadImage: (src: string) => Promise<CanvasImageSource>;
  // Matches one loadImage: the sheet is no longer drawn from here.
  releaseImage: (src: string) => void;
  // A frame callback at or after notBefore (on the callbacks' clock).
  requestFrame: (callback: (time: number) => void, notBefore: number) => number;
  cancelFrame: (handle: number) => void;
  isVisible: () => boolean;
}

export class SpritePlayer {
  private inputs: SpriteInputs;
  private image: CanvasImageSource | null = null;
  private imageSrc: string | null = null;
  private index = 0;
  private last = 0;
  private handle: number | null = null;
  private loads = 0;

  constructor(
    private readonly deps: SpritePlayerDeps,
    inputs: SpriteInputs,
  ) {
    this.inputs = { ...inputs };
  }

  get running(): boolean {
    return this.handle !== null;
  }

  get frame(): number {
    return this.index;
  }

  mount(): void {
    this.load();
  }

  unmount(): void {
    this.stop();
    // A load still on its way must not start anything.
    this.loads++;
    if (this.imageSrc !== null) this.deps.releaseImage(this.imageSrc);
    this.image = null;
    this.imageSrc = null;
  }

  update(next: SpriteInputs): void {
    const before = this.inputs;
    this.inputs = { ...next };
    if (next.src !== before.src) {
      this.load();
      return;
    }
    const timing = next.startFrame !== before.startFrame || next.frameCount !== before.frameCount || next.fps !== before.fps;
    if (timing && this.sheetReady()) this.start();
  }

  visibilityChanged(): void {
    if (!this.deps.isVisible()) this.stop();
    else if (this.sheetReady() && !this.running) this.start();
  }

  // The loaded sheet is the one the inputs name. While another is loading, the old one is not
  // played under the new frame settings: its cells would show the wrong pictures.
  private sheetReady(): boolean {
    return this.image !== null && this.imageSrc === this.inputs.src;
  }

  private load(): void {
    this.stop();
    const mine = ++this.loads;
    const src = this.inputs.src;
    this.deps.loadImage(src).then(
      (image) => {
        if (mine !== this.loads) {
          this.deps.releaseImage(src);
          return;
        }
        // The old sheet is let go only once the new one is drawn, so nothing blank shows between.
        const before = this.imageSrc;
        this.image = image;
        this.imageSrc = src;
        this.start();
        if (before !== null) this.deps.releaseImage(before);
      },
      // The canvas keeps its last frame; the next source tries again.
      () => {},
    );
  }

  private stop(): void {
    if (this.handle !== null) this.deps.cancelFrame(this.handle);
    this.handle = null;
  }

  private start(): void {
    this.stop();
    this.index = 0;
    this.last = 0;
    this.draw();
    if (this.deps.isVisible()) this.request();
  }

  private request(): void {
    this.handle = this.deps.requestFrame((time) => this.tick(time), this.last + 1000 / this.inputs.fps);
  }

  private tick(time: number): void {
    this.handle = null;
    const { frameCount, fps, loop } = this.inputs;
    const interval = 1000 / fps;
    const steps = Math.floor((time - this.last + FRAME_TOLERANCE_MS) / interval);
    if (steps >= 1) {
      // Keep the changes on whole multiples of the interval, however late this callback is.
      this.last += steps * interval;
      if (this.index >= frameCount - 1) {
        if (!loop) return;
        // A single looping frame never changes: drawing it again would only cost a frame.
        if (frameCount <= 1) return;
        this.index = 0;
      } else {
        this.index++;
      }
      this.draw();
    }
    this.request();
  }

  private draw(): void {
    const image = this.image;
    if (!image) return;
    const { canvas } = this.deps;
    const { frameWidth, frameHeight } = this.inputs;
    // Resizing the bitmap clears it, so only when the frame size changed.
    if (canvas.width !== frameWidth) canvas.width = frameWidth;
    if (canvas.height !== frameHeight) canvas.height = frameHeight;
    const context = canvas.getContext('2d');
    if (!context) return;
    context.imageSmoothingEnabled = false;
    const { sx, sy, sw, sh } = frameRect(this.inputs, this.index);
    context.clearRect(0, 0, frameWidth, frameHeight);
    context.drawImage(image, sx, sy, sw, sh, 0, 0, frameWidth, frameHeight);
  }
}
