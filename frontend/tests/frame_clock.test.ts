import { describe, expect, it } from 'vitest';
import { AFTER_DISPLAY_FRAME_MS, createFrameClock } from '../src/pet/render/frame_clock';
import { LooksStepper, looksRate } from '../src/pet/render/looks_stepper';
import { SpritePlayer } from '../src/pet/render/sprite_player';
import { spriteFrames } from '../src/pet/render/sprite_geometry';
import { fakeCanvas, manualImages, wholeSheet } from './support/fake_canvas';
import { settle } from './support/fake_core';

// A page's time and timers, moved on by the test. Each run of a timer counts as a frame: the
// clock's timer is the page's frame. `jitter` moves each timer off its time, as real ones are.
// `display`: the display's frames fall at this phase every 1/60 s; an animation frame asked for
// is called back at the next of them with its time.
function page({ jitter = () => 0, display }: { jitter?: () => number; display?: number } = {}) {
  let now = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let nextId = 1;
  const frameTimes: number[] = [];
  const displayAsks: number[] = [];
  let set = 0;
  const deps = {
    now: () => now,
    setTimer: (fn: () => void, ms: number) => {
      set++;
      const id = nextId++;
      timers.push({ at: Math.max(now, now + ms + jitter()), fn, id });
      return id;
    },
    clearTimer: (id: unknown) => {
      timers = timers.filter((t) => t.id !== id);
    },
    ...(display === undefined
      ? {}
      : {
          displayFrame: (cb: (time: number) => void) => {
            const at = display + Math.ceil((now - display) / (1000 / 60)) * (1000 / 60);
            displayAsks.push(now);
            // Not a frame of the clock's: the test tells them apart by id.
            timers.push({ at, fn: () => cb(at), id: -nextId++ });
          },
        }),
  };
  return {
    deps,
    frameTimes,
    displayAsks,
    get timers() {
      return timers.filter((t) => t.id > 0).length;
    },
    // Timers set so far.
    get set() {
      return set;
    },
    // Runs the timers in time order up to `until`.
    advance(until: number) {
      // A clock that sets timers for the moment it is at forever would hang here: it fails instead.
      for (let guard = 0; guard < 100000; guard++) {
        const timer = timers.reduce<(typeof timers)[number] | null>((a, t) => (!a || t.at < a.at ? t : a), null);
        if (!timer || timer.at > until) break;
        now = timer.at;
        timers = timers.filter((t) => t !== timer);
        if (timer.id > 0) frameTimes.push(now);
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

  it.each([0.5, 7, 15.9])(
    'wakes just after the display frames (at %s ms of each 1/60 s) once it has drawn one, asking one a frame',
    (display) => {
      const p = page({ display });
      const clock = createFrameClock(p.deps);
      const step = (t: number) => clock.request(step, t + 1000 / 6);
      clock.request(step, 100);
      p.advance(2100);
      const frameMs = 1000 / 60;
      // From the second frame on, each is the clock's margin after a display frame.
      for (const t of p.frameTimes.slice(1)) {
        const after = (((t - display) % frameMs) + frameMs) % frameMs;
        expect(after).toBeCloseTo(AFTER_DISPLAY_FRAME_MS, 6);
      }
      expect(p.frameTimes).toHaveLength(12);
      // Only from frames that draw: one animation frame each, and one timer each.
      expect(p.displayAsks).toEqual(p.frameTimes);
      expect(p.set).toBeLessThanOrEqual(p.frameTimes.length + 2);
    },
  );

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
// `endTime`: where one ends (ms from its start), as its effect gives it; absent: never.
function held() {
  type Held = { currentTime: number | null; name: string; effect?: { getComputedTiming(): { endTime: number } } };
  const list: Held[] = [];
  let onChange = () => {};
  let lookups = 0;
  const state = {
    held: false,
    visible: true,
    list,
    // How often the stepper looked the page's animations up: each brings the page's style up to date.
    get lookups() {
      return lookups;
    },
  };
  return {
    state,
    add(name: string, endTime?: number) {
      const one: Held = { currentTime: 0, name };
      if (endTime !== undefined) one.effect = { getComputedTiming: () => ({ endTime }) };
      list.push(one);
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
      animations: () => {
        lookups++;
        return [...list];
      },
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

  it('looks the animations up only when the page changed, not at every step', () => {
    const p = page();
    const a = held();
    const looks = new LooksStepper({ clock: createFrameClock(p.deps), now: p.deps.now, ...a.deps });
    looks.setSpriteFps(6);
    a.add('breathing');
    looks.attach();
    p.advance(2010);
    expect(p.frameTimes).toHaveLength(12);
    expect(a.state.lookups).toBe(1);
    a.add('zzz');
    p.advance(3010);
    expect(a.state.lookups).toBe(2);
    // The new one runs from the change on, the old one on its own time.
    expect(a.state.list[0].currentTime).toBeCloseTo(3000, 6);
    expect(a.state.list[1].currentTime).toBeCloseTo(990, 6);
  });

  it('moves one that ends to its end, then asks no more steps for it', () => {
    const p = page();
    const a = held();
    const looks = new LooksStepper({ clock: createFrameClock(p.deps), now: p.deps.now, ...a.deps });
    looks.setSpriteFps(6);
    a.add('happy', 1000);
    looks.attach();
    p.advance(5000);
    // Steps at each sixth of a second up to the one at its end.
    expect(p.frameTimes).toHaveLength(6);
    expect(a.state.list[0].currentTime).toBeCloseTo(1000, 6);
    expect(p.timers).toBe(0);
    expect(looks.stepping).toBe(false);
    // An endless one beside it keeps the steps going; the ended one is not moved on with it.
    a.add('breathing');
    p.advance(6000);
    expect(p.frameTimes).toHaveLength(12);
    expect(a.state.list[1].currentTime).toBeCloseTo(1000, 6);
    expect(a.state.list[0].currentTime).toBeLessThan(5200);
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
    // Its moments moved to just after the display's frames.
    ['timers late, display frames at 9 ms', 6, () => ({ jitter: late(), display: 9 })],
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
    const setBefore = p.set;
    p.advance(3060);
    expect(canvas.context.draws.length - drawnBefore).toBe(2 * fps);
    expect(p.frameTimes.length - framesBefore).toBe(2 * fps);
    // One timer a frame, and no timer that wakes the page without a frame to draw.
    expect(p.set - setBefore).toBe(2 * fps);
  });
});
