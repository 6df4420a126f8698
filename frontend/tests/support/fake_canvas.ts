// A 2D canvas context without pixels: it records what is drawn, and its read-back gives every
// pixel the marks of the last copy (source x, source y, the sheet's tag), so a test can tell which
// sheet cell a picture came from. A read-back picture put again counts as the copy it was read
// from.
export interface FakeSheet {
  tag: number;
  src: string;
}

export interface DrawCall {
  sheet: FakeSheet;
  args: number[];
}

export function fakeContext() {
  const draws: DrawCall[] = [];
  let clears = 0;
  let puts = 0;
  let last: DrawCall | null = null;
  const context = {
    imageSmoothingEnabled: true,
    filter: 'none',
    smoothingAtDraw: [] as boolean[],
    filterAtDraw: [] as string[],
    clearRect() {
      clears++;
      last = null;
    },
    drawImage(sheet: FakeSheet, ...args: number[]) {
      last = { sheet, args };
      draws.push(last);
      context.smoothingAtDraw.push(context.imageSmoothingEnabled);
      context.filterAtDraw.push(context.filter);
    },
    getImageData(_x: number, _y: number, w: number, h: number) {
      const data = new Uint8ClampedArray(w * h * 4);
      if (last) {
        const [sx, sy] = last.args;
        for (let i = 0; i < data.length; i += 4) {
          data[i] = sx % 256;
          data[i + 1] = sy % 256;
          data[i + 2] = last.sheet.tag;
          data[i + 3] = 255;
        }
      }
      return { data, width: w, height: h, source: last };
    },
    putImageData(image: { source?: DrawCall | null }) {
      last = image.source ?? null;
      if (last) draws.push(last);
      puts++;
    },
    get clears() {
      return clears;
    },
    get puts() {
      return puts;
    },
    draws,
  };
  return context;
}

export type FakeContext = ReturnType<typeof fakeContext>;

export function fakeCanvas(context: FakeContext = fakeContext()) {
  return {
    width: 300,
    height: 150,
    context,
    getContext: () => context,
  };
}

// Image loads that the test settles by hand, in any order.
export function manualImages() {
  const pending: { src: string; resolve: (s: FakeSheet) => void; reject: (e: Error) => void }[] = [];
  let tags = 0;
  const released: string[] = [];
  return {
    pending,
    released,
    release: (src: string) => void released.push(src),
    load: (src: string) =>
      new Promise<FakeSheet>((resolve, reject) => {
        pending.push({ src, resolve, reject });
      }),
    // Settles the oldest load of `src` (or the oldest one), giving a new sheet.
    finish(src?: string): FakeSheet {
      const i = src === undefined ? 0 : pending.findIndex((p) => p.src === src);
      const [p] = pending.splice(i, 1);
      const sheet = { tag: ++tags, src: p.src };
      p.resolve(sheet);
      return sheet;
    },
    fail(src?: string): void {
      const i = src === undefined ? 0 : pending.findIndex((p) => p.src === src);
      const [p] = pending.splice(i, 1);
      p.reject(new Error('no picture'));
    },
  };
}

// A cut that is the whole sheet, so copies keep their sheet coordinates.
export const wholeSheet = async (sheet: unknown, _area?: unknown) => ({ image: sheet as CanvasImageSource, x: 0, y: 0, close: () => {} });

// Cuts that remember their area and whether they were closed; each is a sheet of its own, whose
// tag says which sheet it was cut from. Held: each cut is made only when the test says so.
export function recordedCuts({ held = false } = {}) {
  type Area = { x: number; y: number; width: number; height: number };
  const made: { area: Area; closed: boolean; image: FakeSheet }[] = [];
  const waiting: (() => void)[] = [];
  const cut = (sheet: unknown, area: Area) => {
    const entry = { area, closed: false, image: { ...(sheet as FakeSheet) } };
    made.push(entry);
    const result = { image: entry.image as unknown as CanvasImageSource, x: area.x, y: area.y, close: () => void (entry.closed = true) };
    return held ? new Promise<typeof result>((resolve) => waiting.push(() => resolve(result))) : Promise.resolve(result);
  };
  // Makes the oldest cut still waiting.
  const finish = () => waiting.shift()?.();
  return { made, cut, finish };
}
