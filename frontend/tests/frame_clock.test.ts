import { describe, expect, it } from 'vitest';
import { createFrameClock } from '../src/pet/render/frame_clock';
import { LooksStepper, looksRate } from '../src/pet/render/looks_stepper';
import { SpritePlayer } from '../src/pet/render/sprite_player';
import { spriteFrames } from '../src/pet/render/sprite_geometry';
import { fakeCanvas, manualImages, wholeSheet } from './support/fake_canvas';
import { settle } from './support/fake_core';

// A page's time and timers, moved on by the test. Each run of a timer counts as a frame: the
// clock's timer is the page's frame. `jitter` moves each timer off its time, as real ones are.
function page({ jitter = () => 0 }: { jitter?: () => number } = {}) {
  let now = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let nextId = 1;
  const frameTimes: number[] = [];
  const deps = {
    now: () => now,
    setTimer: (fn: () => void, ms: number) => {
      const id = nextId++;
      timers.push({ at: Math.max(now, now + ms + jitter()), fn, id });
      return id;
    },
    clearTimer: (id: unknown) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  return {
    deps,
    frameTimes,
    get timers() {
      return timers.length;
    },
    // Runs the timers in time order up to `until`.
    advance(until: number) {
      // A clock that sets timers for the moment it is at forever would hang here: it fails instead.
      for (let guard = 0; guard < 100000; guard++) {
        const timer = timers.reduce<(typeof timers)[number] | null>((a, t) => (!a || t.at < a.at ? t : a), null);
        if (!timer || timer.at > until) break;
        now = timer.at;
        timers = timers.filter((t) => t !== timer);
        frameTimes.push(now);
        timer.fn();
      }
      now = until;
    },
  };
}

describe('frame clock', () => {
  it('sleeps on a timer until a request is due, then runs it in one frame', () => {
    const p = page();
    const clock = createFrameClock(p.deps);
    const times: number[] = [];
    clock.request((t) => times.push(t), 500);
    expect(p.timers).toBe(1);
    p.advance(499);
    expect(p.frameTimes).toEqual([]);
    p.advance(1000);
    expect(times).toHaveLength(1);
    expect(times[0]).toBeGreaterThanOrEqual(500);
    expect(p.frameTimes).toEqual(times);
  });

  it('gives requests due at the same moment one frame, and keeps a later one waiting', () => {
    const p = page();
    const clock = createFrameClock(p.deps);
    const log: string[] = [];
    clock.request(() => log.push('a'), 250);
    clock.request(() => log.push('b'), 250);
    clock.request(() => log.push('c'), 400);
    p.advance(300);
    expect(log).toEqual(['a', 'b']);
    expect(p.frameTimes).toHaveLength(1);
    p.advance(500);
    expect(log).toEqual(['a', 'b', 'c']);
    expect(p.frameTimes).toHaveLength(2);
  });

  it('asks for nothing once every request is cancelled', () => {
    const p = page();
    const clock = createFrameClock(p.deps);
    const h = clock.request(() => {}, 300);
    clock.cancel(h);
    expect(p.timers).toBe(0);
    p.advance(1000);
    expect(p.frameTimes).toEqual([]);
  });
});

// CSS animations as the stepper sees them.
function held() {
  const list: { currentTime: number | null; name: string }[] = [];
  let onChange = () => {};
  const state = { held: false, visible: true, list };
  return {
    state,
    add(name: string) {
      list.push({ currentTime: 0, name });
      onChange();
    },
    remove(name: string) {
      list.splice(
        list.findIndex((a) => a.name === name),
        1,
      );
      onChange();
    },
    deps: {
      animations: () => list,
      setHeld: (on: boolean) => void (state.held = on),
      observe: (cb: () => void) => {
        onChange = cb;
        return () => (onChange = () => {});
      },
      isVisible: () => state.visible,
    },
  };
}

describe('looks stepper', () => {
  it.each([
    [8, 8],
    [6, 6],
    [7, 7],
    [12, 12],
    [4, 8],
    [1, 6],
    [null, 12],
    [0, 12],
  ])('steps a sprite at %s fps %s times a second', (fps, rate) => {
    expect(looksRate(fps)).toBe(rate);
  });

  it('holds the animations and sets each to the time it has run, on whole steps', () => {
    const p = page();
    const a = held();
    const looks = new LooksStepper({ clock: createFrameClock(p.deps), now: p.deps.now, ...a.deps });
    looks.setSpriteFps(8);
    p.advance(1010);
    a.add('breathing');
    looks.attach();
    expect(a.state.held).toBe(true);
    p.advance(2010);
    // Started at 1010, moved at 1125, 1250, ... 2000: eight frames in the second.
    expect(p.frameTimes).toHaveLength(8);
    for (const t of p.frameTimes) expect(t % 125).toBeLessThanOrEqual(1000 / 60 + 1e-6);
    expect(a.state.list[0].currentTime).toBeCloseTo(p.frameTimes.at(-1)! - 1010);
    looks.detach();
    expect(a.state.held).toBe(false);
  });

  it('sleeps while nothing runs and wakes when the page changes', () => {
    const p = page();
    const a = held();
    const looks = new LooksStepper({ clock: createFrameClock(p.deps), now: p.deps.now, ...a.deps });
    looks.attach();
    p.advance(1000);
    expect(p.frameTimes).toEqual([]);
    a.add('pat');
    p.advance(1500);
    const moved = p.frameTimes.length;
    expect(moved).toBeGreaterThan(3);
    a.remove('pat');
    p.advance(3000);
    // One last step finds nothing and asks for no more.
    expect(p.frameTimes.length).toBeLessThanOrEqual(moved + 1);
    expect(p.timers).toBe(0);
  });

  it('stops while the page is hidden and goes on when it shows again', () => {
    const p = page();
    const a = held();
    const looks = new LooksStepper({ clock: createFrameClock(p.deps), now: p.deps.now, ...a.deps });
    a.add('bob');
    looks.attach();
    a.state.visible = false;
    looks.visibilityChanged();
    p.advance(1000);
    expect(p.frameTimes).toEqual([]);
    a.state.visible = true;
    looks.visibilityChanged();
    p.advance(2000);
    expect(p.frameTimes.length).toBeGreaterThan(5);
  });

  const offTime = () => {
    let k = 0;
    return () => (k++ % 2 ? 0.7 : -0.4);
  };
  // Late by a varying part of a millisecond, as a busy page's timers are.
  const late = () => {
    let k = 0;
    return () => ((k++ * 0.37) % 1) * 1.3;
  };
  it.each([
    ['timers on time', 8, () => ({})],
    // Timers a little early and a little late in turn.
    ['timers off their time', 8, () => ({ jitter: offTime() })],
    // An interval that is no whole number of milliseconds: its sums come out a hair off the
    // steps' own multiples, and must still fall in the same frame.
    ['timers on time', 6, () => ({})],
    ['timers late', 6, () => ({ jitter: late() })],
    ['timers off their time', 12, () => ({ jitter: offTime() })],
  ])('shares every frame with a sprite at the same rate (%s, %i fps)', async (_name, fps, options) => {
    const p = page(options());
    const clock = createFrameClock(p.deps);
    const a = held();
    const looks = new LooksStepper({ clock, now: p.deps.now, ...a.deps });
    const images = manualImages();
    const canvas = fakeCanvas();
    const sprite = new SpritePlayer(
      {
        canvas: canvas as never,
        loadImage: images.load as never,
        releaseImage: images.release,
        cutImage: wholeSheet,
        requestFrame: (cb, notBefore) => clock.request(cb, notBefore),
        cancelFrame: (h) => clock.cancel(h),
        isVisible: () => true,
      },
      { src: '/skins/a/idle.png', loop: true, ...spriteFrames({ frameCount: 8, columns: 8, fps }) },
    );
    a.add('breathing');
    a.add('beacon-ring');
    looks.setSpriteFps(fps);
    looks.attach();
    sprite.mount();
    images.finish();
    await settle();
    p.advance(1060);
    const drawnBefore = canvas.context.draws.length;
    const framesBefore = p.frameTimes.length;
    p.advance(3060);
    expect(canvas.context.draws.length - drawnBefore).toBe(2 * fps);
    expect(p.frameTimes.length - framesBefore).toBe(2 * fps);
  });
});
