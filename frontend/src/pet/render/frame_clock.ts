// One clock for whatever changes a page's picture on its own: sprite cells and the looks' steps.
// Each user says from when on it wants its next callback; the clock sleeps on a timer until the
// earliest of them and then calls all that are due in one task, so their changes share a frame.
// So a page draws only when something changes. The frame is the clock's own timer, not a
// display-frame callback: each one asked of the engine keeps its frame machinery running around
// it, which cost the pet about a fifth of its CPU. A change made from a timer is drawn at the next
// display frame all the same, and the timer's time is on the same clock. Hidden pages stop their
// users themselves.

export type FrameCallback = (time: number) => void;

// Times built by adding up an interval that is no whole number of milliseconds (1000/6) land a
// hair off the multiples the other users compute: within this they count as the same moment.
// Otherwise such a request missed the frame it belongs to by a rounding error and took a frame
// of its own a moment later.
export const FRAME_TOLERANCE_MS = 1e-3;

export interface FrameClockDeps {
  // The page's clock, the time base of the callbacks (ms).
  now: () => number;
  // The length of a display frame (1000/60 ms when absent). Due callbacks run at whole multiples
  // of it, so changes due within one display frame of each other share one.
  frameMs?: number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export interface FrameClock {
  // Calls back once the time is at least notBefore; a handle to cancel.
  request(callback: FrameCallback, notBefore: number): number;
  cancel(handle: number): void;
}

export function createFrameClock(deps: FrameClockDeps): FrameClock {
  const waiting = new Map<number, { callback: FrameCallback; notBefore: number }>();
  let nextHandle = 1;
  let timer: unknown = null;
  const frameMs = deps.frameMs ?? 1000 / 60;

  function schedule(): void {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
    if (waiting.size === 0) return;
    let earliest = Infinity;
    for (const w of waiting.values()) earliest = Math.min(earliest, w.notBefore);
    // The slot the timer is set for.
    const slot = Math.ceil((earliest - FRAME_TOLERANCE_MS) / frameMs) * frameMs;
    timer = deps.setTimer(
      () => {
        timer = null;
        // A timer may fire a little before its time: the frame is the slot at the earliest.
        onFrame(Math.max(deps.now(), slot));
      },
      Math.max(0, slot - deps.now()),
    );
  }

  function onFrame(time: number): void {
    const due: FrameCallback[] = [];
    for (const [handle, w] of waiting)
      if (w.notBefore <= time + FRAME_TOLERANCE_MS) {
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
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (handle) => window.clearTimeout(handle as number),
  });
  return pageClock;
}
