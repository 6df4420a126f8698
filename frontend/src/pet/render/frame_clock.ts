// One clock for whatever changes a page's picture on its own: sprite cells and the looks' steps.
// Each user says from when on it wants its next display-frame callback; the clock sleeps on a
// timer until the earliest of them and then asks for one display frame for all that are due.
// So a page draws only when something changes, and changes due at the same moment share a frame.
// Asking for every display frame instead would keep the engine producing frames at the
// display's rate, with or without anything new.

export type FrameCallback = (time: number) => void;

export interface FrameClockDeps {
  // The page's animation clock, the time base of display-frame callbacks (ms).
  now: () => number;
  requestFrame: (callback: FrameCallback) => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export interface FrameClock {
  // Calls back at the first display frame whose time is at least notBefore; a handle to cancel.
  request(callback: FrameCallback, notBefore: number): number;
  cancel(handle: number): void;
}

export function createFrameClock(deps: FrameClockDeps): FrameClock {
  const waiting = new Map<number, { callback: FrameCallback; notBefore: number }>();
  let nextHandle = 1;
  let timer: unknown = null;
  let frameAsked = false;

  function schedule(): void {
    if (frameAsked) return;
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
    if (waiting.size === 0) return;
    let earliest = Infinity;
    for (const w of waiting.values()) earliest = Math.min(earliest, w.notBefore);
    const wait = earliest - deps.now();
    if (wait <= 0) askFrame();
    else
      timer = deps.setTimer(() => {
        timer = null;
        askFrame();
      }, wait);
  }

  function askFrame(): void {
    frameAsked = true;
    deps.requestFrame(onFrame);
  }

  function onFrame(time: number): void {
    frameAsked = false;
    const due: FrameCallback[] = [];
    for (const [handle, w] of waiting)
      if (w.notBefore <= time) {
        due.push(w.callback);
        waiting.delete(handle);
      }
    for (const callback of due) {
      try {
        callback(time);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
    schedule();
  }

  return {
    request(callback, notBefore) {
      const handle = nextHandle++;
      waiting.set(handle, { callback, notBefore });
      schedule();
      return handle;
    },
    cancel(handle) {
      if (waiting.delete(handle)) schedule();
    },
  };
}

let pageClock: FrameClock | null = null;

// The clock of this page: every renderer of the page shares it, so their changes share frames.
export function pageFrameClock(): FrameClock {
  pageClock ??= createFrameClock({
    now: () => performance.now(),
    requestFrame: (cb) => window.requestAnimationFrame(cb),
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (handle) => window.clearTimeout(handle as number),
  });
  return pageClock;
}
