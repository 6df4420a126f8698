// Skin sheets for drawing on a canvas. A whole sheet decoded costs tens of MiB (1536 × 1872 is
// 11 MiB of pixels, and the engine keeps a decoded copy of every image drawn from), while its
// image element holds the file as loaded, a few hundred KiB. So the element is what is kept, and
// each user cuts from it a bitmap of only the area it plays: copying cells out of a bitmap is a
// plain copy, and a row of cells is a MiB or so.
// A cut is made from the file's bytes where they can be read: the engine decodes a file on a
// worker thread, where a cut from the element decodes the whole sheet on the page's own thread
// and holds the page still for a moment at every change of pace.
// The pet and the tray draw from the same sheets, so an element is shared while either uses it,
// and let go as the last one does.
interface Held {
  image: Promise<HTMLImageElement>;
  users: number;
}

const held = new Map<string, Held>();
const fileOf = new WeakMap<object, Promise<Blob | null>>();

function loadElement(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${src}`));
    image.src = src;
  });
}

// The file as it was served, or null where it cannot be read (the cut then comes from the element).
// fetch() cannot reach the pages' own scheme in this web view; XMLHttpRequest can.
function readFile(src: string): Promise<Blob | null> {
  if (typeof XMLHttpRequest === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.responseType = 'blob';
    xhr.onload = () => resolve(xhr.response instanceof Blob && xhr.response.size > 0 ? xhr.response : null);
    xhr.onerror = () => resolve(null);
    try {
      xhr.open('GET', src);
      xhr.send();
    } catch {
      resolve(null);
    }
  });
}

// Each call is one more user of the sheet, until the matching releaseImage.
export function loadImage(src: string): Promise<CanvasImageSource> {
  const known = held.get(src);
  if (known) {
    known.users++;
    return known.image;
  }
  const image = loadElement(src).then((element) => {
    fileOf.set(element, readFile(src));
    return element;
  });
  const entry: Held = { image, users: 1 };
  held.set(src, entry);
  // A failed load is not kept: the next request tries again.
  image.catch(() => {
    if (held.get(src) === entry) held.delete(src);
  });
  return image;
}

// One user of the sheet no longer draws from it.
export function releaseImage(src: string): void {
  const entry = held.get(src);
  if (!entry || --entry.users > 0) return;
  held.delete(src);
}

// How many sheets are held now (for tests).
export function heldImages(): number {
  return held.size;
}

export interface SheetArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

// What is drawn from: `image` holds the sheet's pixels from (x, y) on, so the sheet point (sx, sy)
// is (sx − x, sy − y) in it. No image: the area lies outside the sheet, and nothing is drawn.
export interface SheetCut {
  image: CanvasImageSource | null;
  x: number;
  y: number;
  // Lets the decoded pixels go; the cut is not drawn from afterwards.
  close(): void;
}

const sizeOf = (image: CanvasImageSource): { width: number; height: number } | null => {
  if (typeof HTMLImageElement !== 'undefined' && image instanceof HTMLImageElement)
    return { width: image.naturalWidth, height: image.naturalHeight };
  const { width, height } = image as { width?: unknown; height?: unknown };
  return typeof width === 'number' && typeof height === 'number' ? { width, height } : null;
};

// The area within the sheet, in whole pixels (a skin may give any numbers, and nothing outside
// the sheet is worth decoding); null when nothing of it lies on the sheet.
export function areaOnSheet(area: SheetArea, sheet: { width: number; height: number }): SheetArea | null {
  const x = Math.max(0, Math.floor(area.x));
  const y = Math.max(0, Math.floor(area.y));
  const right = Math.min(sheet.width, Math.ceil(area.x + area.width));
  const bottom = Math.min(sheet.height, Math.ceil(area.y + area.height));
  if (!(right > x && bottom > y)) return null;
  return { x, y, width: right - x, height: bottom - y };
}

// A bitmap of the part of the sheet within `area`. Copying from it gives the very pixels a copy
// from the whole sheet gives: the same decoding, only less of it kept. Where no bitmap can be
// made, the sheet itself is drawn from.
export async function cutImage(sheet: CanvasImageSource, area: SheetArea): Promise<SheetCut> {
  const whole: SheetCut = { image: sheet, x: 0, y: 0, close: () => {} };
  const size = sizeOf(sheet);
  // A picture without a size of its own (an SVG may have none) is drawn as it is.
  if (typeof createImageBitmap !== 'function' || !size || size.width <= 0 || size.height <= 0) return whole;
  const part = areaOnSheet(area, size);
  if (!part) return { image: null, x: 0, y: 0, close: () => {} };
  const cutFrom = (source: ImageBitmapSource) => createImageBitmap(source, part.x, part.y, part.width, part.height);
  let bitmap: ImageBitmap;
  try {
    const file = await (fileOf.get(sheet) ?? null);
    // A file the engine cannot decode on its own (an SVG) is cut from the element.
    bitmap = file ? await cutFrom(file).catch(() => cutFrom(sheet as ImageBitmapSource)) : await cutFrom(sheet as ImageBitmapSource);
  } catch {
    return whole;
  }
  return { image: bitmap, x: part.x, y: part.y, close: () => bitmap.close() };
}
