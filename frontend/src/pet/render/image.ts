// Loads a picture of the page origin for drawing on a canvas, decoded once: copying cells out
// of a bitmap is a plain copy, where an image element may be decoded again for every copy.
// The pet and the tray draw from the same sheets, so a sheet is shared while either draws from
// it. A decoded sheet costs tens of MiB, so one nobody draws from is closed at once instead of
// being kept for a skin that may come back.
interface Held {
  image: Promise<CanvasImageSource>;
  users: number;
}

const held = new Map<string, Held>();

function loadElement(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${src}`));
    image.src = src;
  });
}

function close(image: CanvasImageSource): void {
  if (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap) image.close();
}

// Each call is one more user of the sheet, until the matching releaseImage.
export function loadImage(src: string): Promise<CanvasImageSource> {
  const known = held.get(src);
  if (known) {
    known.users++;
    return known.image;
  }
  const image = loadElement(src).then((element) =>
    typeof createImageBitmap === 'function' ? createImageBitmap(element).catch(() => element) : element,
  );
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
  entry.image.then(close, () => {});
}

// How many sheets are held now (for tests).
export function heldImages(): number {
  return held.size;
}
