import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from './support/fake_core';

// Pictures that load (or fail, for names with "missing") on the next turn, and bitmaps that
// remember whether they were closed.
class FakeBitmap {
  closed = false;
  constructor(readonly src: string) {}
  close() {
    this.closed = true;
  }
}

const decoded: FakeBitmap[] = [];

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private source = '';
  get src() {
    return this.source;
  }
  set src(value: string) {
    this.source = value;
    queueMicrotask(() => (value.includes('missing') ? this.onerror?.() : this.onload?.()));
  }
}

let cache: typeof import('../src/pet/render/image');

beforeEach(async () => {
  decoded.length = 0;
  vi.stubGlobal('Image', FakeImage);
  vi.stubGlobal('ImageBitmap', FakeBitmap);
  vi.stubGlobal('createImageBitmap', async (image: FakeImage) => {
    const bitmap = new FakeBitmap(image.src);
    decoded.push(bitmap);
    return bitmap;
  });
  vi.resetModules();
  cache = await import('../src/pet/render/image');
});

afterEach(() => vi.unstubAllGlobals());

describe('decoded sheets', () => {
  it('are decoded once for all who draw from them and closed when the last lets go', async () => {
    const pet = await cache.loadImage('/skins/a/sprite.webp');
    const tray = await cache.loadImage('/skins/a/sprite.webp');
    expect(tray).toBe(pet);
    expect(decoded).toHaveLength(1);
    cache.releaseImage('/skins/a/sprite.webp');
    await settle();
    expect(decoded[0].closed).toBe(false);
    cache.releaseImage('/skins/a/sprite.webp');
    await settle();
    expect(decoded[0].closed).toBe(true);
    expect(cache.heldImages()).toBe(0);
    // Asked for again, it is decoded afresh, never handed out closed.
    const again = (await cache.loadImage('/skins/a/sprite.webp')) as unknown as FakeBitmap;
    expect(again.closed).toBe(false);
    expect(decoded).toHaveLength(2);
  });

  it('of skins no longer shown are not kept', async () => {
    for (const skin of ['a', 'b', 'c']) {
      await cache.loadImage(`/skins/${skin}/sprite.webp`);
      if (skin !== 'a') cache.releaseImage(`/skins/${String.fromCharCode(skin.charCodeAt(0) - 1)}/sprite.webp`);
    }
    await settle();
    expect(decoded.map((b) => b.closed)).toEqual([true, true, false]);
    expect(cache.heldImages()).toBe(1);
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
