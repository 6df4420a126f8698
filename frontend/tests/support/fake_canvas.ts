// A 2D canvas context without pixels: it records what is drawn, and its read-back gives every
// pixel the marks of the last copy (source x, source y, the sheet's tag), so a test can tell which
// sheet cell a picture came from.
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
  let last: DrawCall | null = null;
  const context = {
    imageSmoothingEnabled: true,
    smoothingAtDraw: [] as boolean[],
    clearRect() {
      clears++;
      last = null;
    },
    drawImage(sheet: FakeSheet, ...args: number[]) {
      last = { sheet, args };
      draws.push(last);
      context.smoothingAtDraw.push(context.imageSmoothingEnabled);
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
      return { data, width: w, height: h };
    },
    get clears() {
      return clears;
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
