import { describe, expect, it } from 'vitest';
import { SpritePlayer, type SpriteInputs } from '../src/pet/render/sprite_player';
import { spriteFrames } from '../src/pet/render/sprite_geometry';
import { fakeCanvas, manualImages, recordedCuts, wholeSheet } from './support/fake_canvas';
import { settle } from './support/fake_core';

// Display-frame callbacks that the test runs by hand at the times it chooses; each request's
// earliest time is kept, in order.
function frames() {
  const queue = new Map<number, (t: number) => void>();
  const asked: number[] = [];
  let next = 1;
  return {
    asked,
    request: (cb: (t: number) => void, notBefore: number) => {
      asked.push(notBefore);
      queue.set(next, cb);
      return next++;
    },
    cancel: (handle: number) => void queue.delete(handle),
    get pending() {
      return queue.size;
    },
    // Runs the callbacks waiting now at time t.
    run(t: number) {
      const due = [...queue.values()];
      queue.clear();
      for (const cb of due) cb(t);
    },
  };
}

const inputs = (over: Partial<SpriteInputs> = {}): SpriteInputs => ({
  src: '/skins/a/sprite.webp',
  loop: true,
  ...spriteFrames({ frameWidth: 192, frameHeight: 208, frameCount: 4, columns: 8, fps: 8, startFrame: 0 }),
  ...over,
});

type Cut = (sheet: never, area: never) => Promise<unknown>;

function rig(first: SpriteInputs = inputs(), visible = true, cutImage: Cut = wholeSheet) {
  const images = manualImages();
  const canvas = fakeCanvas();
  const clock = frames();
  const view = { visible };
  const player = new SpritePlayer(
    {
      canvas: canvas as never,
      loadImage: images.load as never,
      releaseImage: images.release,
      cutImage: cutImage as never,
      requestFrame: clock.request,
      cancelFrame: clock.cancel,
      isVisible: () => view.visible,
    },
    first,
  );
  // Source cell (column, row) of each copy made so far, and the sheet it came from.
  const drawn = () =>
    canvas.context.draws.map((d) => `${d.sheet.tag}@${d.args[0] / d.args[2]},${d.args[1] / d.args[3]}`);
  return { images, canvas, clock, view, player, drawn };
}

async function started(first?: SpriteInputs, visible?: boolean, cutImage?: Cut) {
  const r = rig(first, visible, cutImage);
  r.player.mount();
  r.images.finish();
  await settle();
  return r;
}

describe('sprite player', () => {
  it('draws one frame on a bitmap of one frame, steps on whole intervals and loops', async () => {
    const { clock, canvas, drawn } = await started();
    expect([canvas.width, canvas.height]).toEqual([192, 208]);
    expect(canvas.context.draws[0].args).toEqual([0, 0, 192, 208, 0, 0, 192, 208]);
    expect(canvas.context.smoothingAtDraw[0]).toBe(false);
    // last is 0 after a start, so the first callback already moves on; later ones keep to
    // multiples of 125 ms on the animation clock.
    for (const t of [1010, 1100, 1130, 1240, 1251, 1380, 1500]) clock.run(t);
    expect(drawn()).toEqual(['1@0,0', '1@1,0', '1@2,0', '1@3,0', '1@0,0', '1@1,0']);
    expect(clock.pending).toBe(1);
    // Each callback is wanted only from the next frame's time on, not at every display frame.
    expect(clock.asked).toEqual([125, 1125, 1125, 1250, 1250, 1375, 1500, 1625]);
  });

  it('holds the last frame of an animation that does not loop, and replays it when the page shows again', async () => {
    const { clock, view, player, drawn } = await started(inputs({ loop: false, frameCount: 3 }));
    for (const t of [200, 400, 600, 800]) clock.run(t);
    expect(drawn()).toEqual(['1@0,0', '1@1,0', '1@2,0']);
    expect(clock.pending).toBe(0);
    view.visible = false;
    player.visibilityChanged();
    view.visible = true;
    player.visibilityChanged();
    expect(drawn().at(-1)).toBe('1@0,0');
    expect(clock.pending).toBe(1);
  });

  // A single frame never changes, looping or not: it is drawn once and asks for nothing more.
  it.each([
    [true, ['1@0,0'], 0],
    [false, ['1@0,0'], 0],
  ])('a single frame with loop %s', async (loop, expected, pendingAfter) => {
    const { clock, drawn } = await started(inputs({ frameCount: 1, loop }));
    clock.run(200);
    clock.run(400);
    expect(drawn()).toEqual(expected);
    expect(clock.pending).toBe(pendingAfter);
  });

  it('counts cells from the start frame across the rows', async () => {
    const { clock, drawn } = await started(inputs({ startFrame: 22, frameCount: 4 }));
    for (const t of [200, 400, 600]) clock.run(t);
    expect(drawn()).toEqual(['1@6,2', '1@7,2', '1@0,3', '1@1,3']);
  });

  it('goes on without a restart when a state of the same sheet has the same timing', async () => {
    const { clock, player, drawn, images } = await started(inputs({ startFrame: 24, fps: 8 }));
    clock.run(200);
    player.update(inputs({ startFrame: 24, fps: 8, loop: false }));
    clock.run(400);
    expect(drawn()).toEqual(['1@0,3', '1@1,3', '1@2,3']);
    expect(images.pending).toHaveLength(0);
  });

  it.each([
    ['startFrame', { startFrame: 8 }, '1@0,1'],
    ['frameCount', { frameCount: 6 }, '1@0,0'],
    ['fps', { fps: 12 }, '1@0,0'],
  ])('a change of %s restarts from frame 0 on the loaded sheet', async (_name, change, first) => {
    const { clock, player, drawn, images } = await started();
    clock.run(200);
    clock.run(400);
    player.update(inputs(change));
    // Other cells are cut from the sheet first, which takes a moment.
    await settle();
    expect(drawn().at(-1)).toBe(first);
    expect(player.frame).toBe(0);
    expect(images.pending).toHaveLength(0);
  });

  it('takes a new frame size at the next drawn frame', async () => {
    const { clock, player, canvas } = await started();
    player.update(inputs({ frameWidth: 64, frameHeight: 64 }));
    await settle();
    expect([canvas.width, canvas.height]).toEqual([192, 208]);
    clock.run(200);
    expect([canvas.width, canvas.height]).toEqual([64, 64]);
    expect(canvas.context.draws.at(-1)!.args).toEqual([64, 0, 64, 64, 0, 0, 64, 64]);
  });

  it('keeps the last frame while another skin loads, instead of showing the old sheet under the new settings', async () => {
    const { clock, player, drawn, images } = await started();
    clock.run(200);
    player.update(inputs({ src: '/skins/b/idle.png', frameWidth: 256, frameHeight: 256, frameCount: 8, startFrame: 0, fps: 6 }));
    clock.run(400);
    expect(drawn()).toEqual(['1@0,0', '1@1,0']);
    expect(clock.pending).toBe(0);
    images.finish('/skins/b/idle.png');
    await settle();
    expect(drawn().at(-1)).toBe('2@0,0');
    expect(clock.pending).toBe(1);
  });

  it('lets a sheet go only once the next one is drawn, and every sheet it asked for when unmounted', async () => {
    const { player, images, drawn } = await started();
    player.update(inputs({ src: '/skins/b/sprite.webp' }));
    player.update(inputs({ src: '/skins/c/sprite.webp' }));
    // Until a new sheet is drawn the old one still shows on the canvas.
    expect(images.released).toEqual([]);
    images.finish('/skins/b/sprite.webp');
    await settle();
    // b arrived too late to be drawn: it goes back at once, a still with it.
    expect(images.released).toEqual(['/skins/b/sprite.webp']);
    images.finish('/skins/c/sprite.webp');
    await settle();
    expect(drawn().at(-1)).toBe('3@0,0');
    expect(images.released).toEqual(['/skins/b/sprite.webp', '/skins/a/sprite.webp']);
    player.unmount();
    expect(images.released.at(-1)).toBe('/skins/c/sprite.webp');
  });

  it('lets only the newest load become the sheet', async () => {
    const { player, images, drawn } = rig();
    player.mount();
    player.update(inputs({ src: '/skins/b/sprite.webp' }));
    images.finish('/skins/b/sprite.webp');
    await settle();
    images.finish('/skins/a/sprite.webp');
    await settle();
    expect(drawn()).toEqual(['1@0,0']);
  });

  it('stays stopped on its last frame when a sheet fails to load, and tries again with the next source', async () => {
    const { player, images, clock, drawn, view } = await started();
    player.update(inputs({ src: '/skins/missing/sprite.webp' }));
    images.fail();
    await settle();
    view.visible = false;
    player.visibilityChanged();
    view.visible = true;
    player.visibilityChanged();
    expect(clock.pending).toBe(0);
    expect(drawn()).toEqual(['1@0,0']);
    player.update(inputs({ src: '/skins/c/sprite.webp' }));
    expect(images.pending.map((p) => p.src)).toEqual(['/skins/c/sprite.webp']);
  });

  it('asks for frames only while the page is visible', async () => {
    const { clock, view, player, drawn } = await started(inputs(), false);
    expect(drawn()).toEqual(['1@0,0']);
    expect(clock.pending).toBe(0);
    view.visible = true;
    player.visibilityChanged();
    expect(clock.pending).toBe(1);
    view.visible = false;
    player.visibilityChanged();
    expect(clock.pending).toBe(0);
  });

  it('does nothing after unmounting, not even for a load on its way', async () => {
    const { clock, player, images, drawn } = await started();
    player.update(inputs({ src: '/skins/b/sprite.webp' }));
    player.unmount();
    images.finish();
    await settle();
    expect(clock.pending).toBe(0);
    expect(drawn()).toEqual(['1@0,0']);
  });
});

describe('sprite player cuts', () => {
  // Only the cells of the animation are decoded: the columns it uses within one row, else whole rows.
  it.each([
    ['within one row', { startFrame: 24, frameCount: 4 }, { x: 0, y: 624, width: 768, height: 208 }, [[0, 0], [192, 0], [384, 0]]],
    ['within one row, from its middle', { startFrame: 3, frameCount: 2 }, { x: 576, y: 0, width: 384, height: 208 }, [[0, 0], [192, 0], [0, 0]]],
    ['across two rows', { startFrame: 22, frameCount: 4 }, { x: 0, y: 416, width: 1536, height: 416 }, [[1152, 0], [1344, 0], [0, 208]]],
  ])('%s', async (_name, cells, area, copies) => {
    const cuts = recordedCuts();
    const { clock, canvas } = await started(inputs(cells), true, cuts.cut);
    clock.run(200);
    clock.run(400);
    expect(cuts.made.map((c) => c.area)).toEqual([area]);
    // The same cells as from the whole sheet, at their place in the cut.
    expect(canvas.context.draws.map((d) => d.args.slice(0, 2))).toEqual(copies);
    expect(canvas.context.draws.every((d) => d.sheet === cuts.made[0].image)).toBe(true);
  });

  it('cuts other cells of the loaded sheet for another animation and closes each cut it is done with', async () => {
    const cuts = recordedCuts({ held: true });
    const { player, images, drawn } = rig(inputs(), true, cuts.cut);
    player.mount();
    images.finish();
    await settle();
    cuts.finish();
    await settle();
    player.update(inputs({ startFrame: 8 }));
    await settle();
    player.update(inputs({ startFrame: 16 }));
    await settle();
    // The cut of row 1 arrives after row 2 was asked for: it is closed at once, and row 0 stays
    // on the canvas until row 2 is there.
    cuts.finish();
    await settle();
    expect(cuts.made.map((c) => [c.area.y, c.closed])).toEqual([[0, false], [208, true], [416, false]]);
    cuts.finish();
    await settle();
    // No new load: the cells come from the sheet already loaded.
    expect(images.pending).toHaveLength(0);
    expect(cuts.made.map((c) => [c.area.y, c.closed])).toEqual([[0, true], [208, true], [416, false]]);
    expect(drawn()).toEqual(['1@0,0', '1@0,0']);
    player.unmount();
    expect(cuts.made[2].closed).toBe(true);
  });
});

describe('sprite player kept cells', () => {
  // Four cells over six turns: each is copied from the cut once, read back, and put again later.
  it('puts a cell read back at later turns, and lets the cut go once every cell is kept', async () => {
    const cuts = recordedCuts();
    const { clock, canvas, drawn } = await started(inputs(), true, cuts.cut);
    for (const t of [200, 400]) clock.run(t);
    expect(cuts.made[0].closed).toBe(false);
    clock.run(600);
    expect(cuts.made[0].closed).toBe(true);
    for (const t of [800, 1000]) clock.run(t);
    expect(drawn()).toEqual(['1@0,0', '1@1,0', '1@2,0', '1@3,0', '1@0,0', '1@1,0']);
    expect(canvas.context.puts).toBe(2);
    expect(canvas.context.draws.length - canvas.context.puts).toBe(4);
  });

  it('copies from the cut at every turn, and keeps it, where the picture cannot be read back', async () => {
    const cuts = recordedCuts();
    const r = rig(inputs(), true, cuts.cut);
    r.canvas.context.getImageData = () => {
      throw new DOMException('tainted', 'SecurityError');
    };
    r.player.mount();
    r.images.finish();
    await settle();
    for (const t of [200, 400, 600, 800, 1000]) r.clock.run(t);
    expect(r.drawn()).toEqual(['1@0,0', '1@1,0', '1@2,0', '1@3,0', '1@0,0', '1@1,0']);
    expect(r.canvas.context.puts).toBe(0);
    expect(cuts.made[0].closed).toBe(false);
  });

  it('reads the cells of a new cut again', async () => {
    const cuts = recordedCuts();
    const { clock, player, canvas, drawn } = await started(inputs({ frameCount: 2 }), true, cuts.cut);
    for (const t of [200, 400]) clock.run(t);
    player.update(inputs({ frameCount: 2, startFrame: 8 }));
    await settle();
    clock.run(1000);
    expect(drawn()).toEqual(['1@0,0', '1@1,0', '1@0,0', '1@0,0', '1@1,0']);
    // The first cut's cells were put once; the second cut's are copied from it, not put.
    expect(canvas.context.puts).toBe(1);
    expect(canvas.context.draws.slice(3).every((d) => d.sheet === cuts.made[1].image)).toBe(true);
    expect(cuts.made.map((c) => c.closed)).toEqual([true, true]);
  });
});

describe('sprite player filter', () => {
  // The sleepy dimming: each cell goes through the filter once, as it is copied and kept; a
  // change of filter cuts and reads the cells again, and the canvas draws unfiltered after.
  it('draws each cell through the filter once, and reads the cells again when it changes', async () => {
    const cuts = recordedCuts();
    const dim = 'brightness(0.65) saturate(0.4)';
    const { clock, player, canvas, drawn } = await started(inputs({ frameCount: 2, filter: dim }), true, cuts.cut);
    for (const t of [200, 400, 600]) clock.run(t);
    expect(drawn()).toEqual(['1@0,0', '1@1,0', '1@0,0', '1@1,0']);
    expect(canvas.context.filterAtDraw).toEqual([dim, dim]);
    expect(canvas.context.filter).toBe('none');
    player.update(inputs({ frameCount: 2 }));
    await settle();
    for (const t of [1000, 1200]) clock.run(t);
    expect(cuts.made).toHaveLength(2);
    expect(canvas.context.filterAtDraw).toEqual([dim, dim, 'none', 'none']);
    expect(canvas.context.draws.slice(4).every((d) => d.sheet === cuts.made[1].image)).toBe(true);
  });
});

describe('sprite defaults', () => {
  it.each([
    [undefined, { frameWidth: 128, frameHeight: 128, frameCount: 1, columns: 1, fps: 8, startFrame: 0 }],
    [{ frameWidth: 192, fps: 12 }, { frameWidth: 192, frameHeight: 128, frameCount: 1, columns: 1, fps: 12, startFrame: 0 }],
    // Values no sheet can have count as missing: a zero fps or column count would stall or break.
    [{ fps: 0, columns: 0, frameCount: -2, startFrame: -1 }, { frameWidth: 128, frameHeight: 128, frameCount: 1, columns: 1, fps: 8, startFrame: 0 }],
    [{ fps: '6' as unknown as number, columns: 8.5, startFrame: 24 }, { frameWidth: 128, frameHeight: 128, frameCount: 1, columns: 8, fps: 8, startFrame: 24 }],
  ])('%j', (sprite, expected) => {
    expect(spriteFrames(sprite)).toEqual(expected);
  });
});
