// Plays frames of a sprite sheet on a canvas whose bitmap is exactly one frame. Frames change on
// the page's frame clock, asked for only from the time the next frame is due, so the page draws
// at the sprite's rate and not at the display's; the animation stops while the page is hidden.
// Frames are copied from a cut of the sheet holding only the current animation's cells. Each
// cell's picture is read back once drawn and put again at later turns: putting pixels costs a
// fraction of copying from an image at every turn, and gives the very same pixels. Once every
// cell is kept the cut is let go, so the pixels are held once.
import { FRAME_TOLERANCE_MS } from './frame_clock';
import type { SheetArea, SheetCut } from './image';
import { framesArea, frameRect, type SpriteFrames } from './sprite_geometry';

export interface SpriteInputs extends SpriteFrames {
  src: string;
  loop: boolean;
  // A CSS filter the cells are drawn through, once each as they are kept; a filter on the page
  // would filter every frame anew.
  filter?: string;
}

type SpriteContext = Pick<
  CanvasRenderingContext2D,
  'clearRect' | 'drawImage' | 'imageSmoothingEnabled' | 'getImageData' | 'putImageData' | 'filter'
>;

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
  // The pixels of one area of a loaded sheet, kept until the cut is closed.
  cutImage: (sheet: CanvasImageSource, area: SheetArea) => Promise<SheetCut>;
  // A frame callback at or after notBefore (on the callbacks' clock).
  requestFrame: (callback: (time: number) => void, notBefore: number) => number;
  cancelFrame: (handle: number) => void;
  isVisible: () => boolean;
}

const areaKey = (inputs: SpriteInputs): string => {
  const a = framesArea(inputs);
  // Cells kept through one filter are no cells of another.
  return `${inputs.src}|${a.x},${a.y},${a.width},${a.height}|${inputs.filter ?? 'none'}`;
};

export class SpritePlayer {
  private inputs: SpriteInputs;
  private sheet: CanvasImageSource | null = null;
  private sheetSrc: string | null = null;
  private cut: SheetCut | null = null;
  private cutKey: string | null = null;
  // The cells of the cut read back so far, by their place on the sheet; null once reading failed.
  private cells: Map<string, ImageData> | null = new Map();
  private loading: { src: string; sheet: Promise<CanvasImageSource>; owner: number } | null = null;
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
    this.cut?.close();
    if (this.sheetSrc !== null) this.deps.releaseImage(this.sheetSrc);
    this.sheet = null;
    this.sheetSrc = null;
    this.cut = null;
    this.cutKey = null;
    this.cells = new Map();
  }

  update(next: SpriteInputs): void {
    const before = this.inputs;
    this.inputs = { ...next };
    if (next.src !== before.src) {
      this.load();
      return;
    }
    const timing = next.startFrame !== before.startFrame || next.frameCount !== before.frameCount || next.fps !== before.fps;
    // Other cells of the same sheet: they are cut from the sheet the player has, and a restart
    // waits for them. Without one the animation runs on and draws again once they are there.
    if (areaKey(next) !== areaKey(before)) {
      if (timing) this.stop();
      this.load(timing);
      return;
    }
    if (timing && this.sheetReady()) this.start();
  }

  visibilityChanged(): void {
    if (!this.deps.isVisible()) this.stop();
    else if (this.sheetReady() && !this.running) this.start();
  }

  // The cut the player has holds the cells the inputs name. While another is on its way, the
  // old one is not played under the new frame settings: its cells would show the wrong pictures.
  private sheetReady(): boolean {
    return this.cut !== null && this.cutKey === areaKey(this.inputs);
  }

  // A new sheet (stopped until it is there), or new cells of the sheet the player has: started
  // when `restart`, else taken at the next frame of the running animation.
  private load(restart = true): void {
    const src = this.inputs.src;
    const key = areaKey(this.inputs);
    const area = framesArea(this.inputs);
    const same = this.sheet !== null && this.sheetSrc === src;
    if (!same) this.stop();
    const mine = ++this.loads;
    // A sheet on its way is not asked for twice: the newest load takes it over.
    let ticket: { src: string; sheet: Promise<CanvasImageSource>; owner: number } | null = null;
    if (!same) {
      ticket = this.loading?.src === src ? this.loading : { src, sheet: this.deps.loadImage(src), owner: mine };
      ticket.owner = mine;
      this.loading = ticket;
    }
    const ours = () => ticket !== null && ticket.owner === mine;
    const letGo = () => {
      if (!ours()) return;
      if (this.loading === ticket) this.loading = null;
      this.deps.releaseImage(src);
    };
    (ticket ? ticket.sheet : Promise.resolve(this.sheet!))
      .then(async (image) => {
        const cut = mine === this.loads ? await this.deps.cutImage(image, area).catch(() => null) : null;
        if (mine !== this.loads || !cut) {
          cut?.close();
          letGo();
          return;
        }
        if (this.loading === ticket) this.loading = null;
        // What was drawn from goes only once the new cut is in place: the canvas keeps its picture.
        const before = { src: this.sheetSrc, cut: this.cut };
        this.sheet = image;
        this.sheetSrc = src;
        this.cut = cut;
        this.cutKey = key;
        this.cells = new Map();
        if (!same || restart) this.start();
        before.cut?.close();
        if (!same && before.src !== null) this.deps.releaseImage(before.src);
      })
      // The canvas keeps its last frame; the next source tries again. A sheet that failed was
      // never held.
      .catch(() => {
        if (ours() && this.loading === ticket) this.loading = null;
      });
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
    if (!this.sheetReady()) return;
    const { image, x, y } = this.cut!;
    const { canvas } = this.deps;
    const { frameWidth, frameHeight } = this.inputs;
    // Resizing the bitmap clears it, so only when the frame size changed.
    if (canvas.width !== frameWidth) canvas.width = frameWidth;
    if (canvas.height !== frameHeight) canvas.height = frameHeight;
    const context = canvas.getContext('2d');
    if (!context) return;
    context.imageSmoothingEnabled = false;
    const { sx, sy, sw, sh } = frameRect(this.inputs, this.index);
    const place = `${sx},${sy},${sw},${sh}`;
    const kept = this.cells?.get(place);
    // Putting replaces every pixel, the transparent ones too, so nothing needs clearing first.
    if (kept) return context.putImageData(kept, 0, 0);
    context.clearRect(0, 0, frameWidth, frameHeight);
    if (!image) return;
    context.filter = this.inputs.filter ?? 'none';
    context.drawImage(image, sx - x, sy - y, sw, sh, 0, 0, frameWidth, frameHeight);
    context.filter = 'none';
    if (!this.cells) return;
    try {
      this.cells.set(place, context.getImageData(0, 0, frameWidth, frameHeight));
    } catch {
      // A picture that may not be read (from elsewhere) is copied at every turn.
      this.cells = null;
      return;
    }
    if (this.cells.size >= this.inputs.frameCount) {
      this.cut!.close();
      this.cut = { image: null, x, y, close: () => {} };
    }
  }
}
