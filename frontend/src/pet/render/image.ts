// Loads a picture of the page origin for drawing on a canvas, decoded once: copying cells out
// of a bitmap is a plain copy, where an image element may be decoded again for every copy.
// The pet and the tray draw from the same sheets, so the latest few are shared.
const RECENT = 3;
const recent = new Map<string, Promise<CanvasImageSource>>();

function loadElement(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${src}`));
    image.src = src;
  });
}

export function loadImage(src: string): Promise<CanvasImageSource> {
  const known = recent.get(src);
  if (known) {
    recent.delete(src);
    recent.set(src, known);
    return known;
  }
  const loading = loadElement(src).then((image) =>
    typeof createImageBitmap === 'function' ? createImageBitmap(image).catch(() => image) : image,
  );
  recent.set(src, loading);
  // A failed load is not kept: the next request tries again.
  loading.catch(() => recent.delete(src));
  while (recent.size > RECENT) recent.delete(recent.keys().next().value as string);
  return loading;
}
