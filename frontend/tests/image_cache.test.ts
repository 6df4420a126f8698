import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from './support/fake_core';

// Pictures of 1536 × 1872 that load (or fail, for names with "missing") on the next turn, and
// bitmaps that remember what they were cut from and whether they were closed.
class FakeBitmap {
  closed = false;
  constructor(
    readonly src: string,
    readonly rect: number[],
  ) {}
  close() {
    this.closed = true;
  }
}

const decoded: FakeBitmap[] = [];
const loads: string[] = [];

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 1536;
  naturalHeight = 1872;
  private source = '';
  get src() {
    return this.source;
  }
  set src(value: string) {
    this.source = value;
    loads.push(value);
    queueMicrotask(() => (value.includes('missing') ? this.onerror?.() : this.onload?.()));
  }
}

let cache: typeof import('../src/pet/render/image');

beforeEach(async () => {
  decoded.length = 0;
  loads.length = 0;
  vi.stubGlobal('Image', FakeImage);
  vi.stubGlobal('HTMLImageElement', FakeImage);
  vi.stubGlobal('createImageBitmap', async (image: FakeImage, ...rect: number[]) => {
    const bitmap = new FakeBitmap(image.src, rect);
    decoded.push(bitmap);
    return bitmap;
  });
  vi.resetModules();
  cache = await import('../src/pet/render/image');
});

afterEach(() => vi.unstubAllGlobals());

describe('skin sheets', () => {
  it('are loaded once for all who draw from them and let go when the last does, never decoded whole', async () => {
    const pet = await cache.loadImage('/skins/a/sprite.webp');
    const tray = await cache.loadImage('/skins/a/sprite.webp');
    expect(tray).toBe(pet);
    expect(loads).toHaveLength(1);
    cache.releaseImage('/skins/a/sprite.webp');
    expect(cache.heldImages()).toBe(1);
    cache.releaseImage('/skins/a/sprite.webp');
    expect(cache.heldImages()).toBe(0);
    await cache.loadImage('/skins/a/sprite.webp');
    expect(loads).toHaveLength(2);
    expect(decoded).toHaveLength(0);
  });

  it('that fail to load are not kept, and a release of a sheet not held does nothing', async () => {
    await expect(cache.loadImage('/skins/missing/sprite.webp')).rejects.toThrow('cannot load');
    await settle();
    expect(cache.heldImages()).toBe(0);
    cache.releaseImage('/skins/missing/sprite.webp');
    cache.releaseImage('/skins/never/sprite.webp');
    await expect(cache.loadImage('/skins/missing/sprite.webp')).rejects.toThrow('cannot load');
  });
});

describe('cuts of a sheet', () => {
  // Only what lies on the sheet is decoded, in whole pixels: a skin may give any numbers.
  it.each([
    ['a row', { x: 0, y: 208, width: 1536, height: 208 }, [0, 208, 1536, 208]],
    ['part of a row', { x: 576, y: 0, width: 384, height: 208 }, [576, 0, 384, 208]],
    ['past the right and bottom edges', { x: 1344, y: 1664, width: 384, height: 416 }, [1344, 1664, 192, 208]],
    ['huge', { x: 0, y: 0, width: 1e12, height: 1e12 }, [0, 0, 1536, 1872]],
    ['between pixels', { x: 0.5, y: 10.25, width: 100, height: 20.5 }, [0, 10, 101, 21]],
  ])('%s', async (_name, area, rect) => {
    const sheet = await cache.loadImage('/skins/a/sprite.webp');
    const cut = await cache.cutImage(sheet, area);
    expect(decoded.map((b) => b.rect)).toEqual([rect]);
    expect([cut.image, cut.x, cut.y]).toEqual([decoded[0], rect[0], rect[1]]);
    cut.close();
    expect(decoded[0].closed).toBe(true);
  });

  it('outside the sheet decode nothing and draw nothing', async () => {
    const sheet = await cache.loadImage('/skins/a/sprite.webp');
    for (const area of [{ x: 0, y: 1872, width: 192, height: 208 }, { x: 1536, y: 0, width: 192, height: 208 }]) {
      expect((await cache.cutImage(sheet, area)).image).toBeNull();
    }
    expect(decoded).toHaveLength(0);
  });

  it('are the sheet itself where no bitmap can be made', async () => {
    const sheet = await cache.loadImage('/skins/a/sprite.webp');
    vi.stubGlobal('createImageBitmap', async () => {
      throw new Error('not decodable');
    });
    expect(await cache.cutImage(sheet, { x: 0, y: 208, width: 1536, height: 208 })).toMatchObject({ image: sheet, x: 0, y: 0 });
    vi.stubGlobal('createImageBitmap', undefined);
    expect(await cache.cutImage(sheet, { x: 0, y: 208, width: 1536, height: 208 })).toMatchObject({ image: sheet, x: 0, y: 0 });
  });
});

describe('cuts made off the page thread', () => {
  // The file as served (a Blob, decoded by the engine on a worker thread) where it can be read;
  // the element otherwise, or where the engine cannot decode the file on its own.
  class FakeRequest {
    responseType = '';
    response: unknown = null;
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    private url = '';
    open(_method: string, url: string) {
      this.url = url;
    }
    send() {
      queueMicrotask(() => {
        if (this.url.includes('unreadable')) return this.onerror?.();
        this.response = new Blob([this.url.includes('empty') ? '' : 'RIFF....WEBP'], { type: 'image/webp' });
        this.onload?.();
      });
    }
  }

  it.each([
    ['a readable file', '/skins/a/sprite.webp', false, 'file'],
    ['a file that cannot be read', '/skins/unreadable/sprite.webp', false, 'element'],
    ['an empty reply', '/skins/empty/sprite.webp', false, 'element'],
    ['a file the engine cannot decode alone', '/skins/a/sprite.svg', true, 'element'],
  ])('%s', async (_name, src, fileFails, from) => {
    const sources: string[] = [];
    vi.stubGlobal('XMLHttpRequest', FakeRequest);
    vi.stubGlobal('createImageBitmap', async (source: unknown, ...rect: number[]) => {
      const kind = source instanceof Blob ? 'file' : 'element';
      if (kind === 'file' && fileFails) throw new Error('not decodable');
      sources.push(kind);
      return new FakeBitmap(src, rect);
    });
    const sheet = await cache.loadImage(src);
    const cut = await cache.cutImage(sheet, { x: 0, y: 208, width: 1536, height: 208 });
    expect(sources).toEqual([from]);
    expect(cut).toMatchObject({ x: 0, y: 208 });
    expect((cut.image as unknown as FakeBitmap).rect).toEqual([0, 208, 1536, 208]);
  });
});
