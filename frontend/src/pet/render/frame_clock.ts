// One clock for whatever changes a page's picture on its own: sprite cells and the looks' steps.
// Each user says from when on it wants its next callback; the clock sleeps on a timer until the
// earliest of them and then calls all that are due in one task, so their changes share a frame.
// So a page draws only when something changes. The frame is the clock's own timer, not a
// display-frame callback: each one asked of the engine keeps its frame machinery running around
// it, which cost the pet about a fifth of its CPU. A change made from a timer is drawn at the next
// display frame all the same, and the timer's time is on the same clock. Hidden pages stop their
// users themselves.
//
// A change made between two display frames is drawn at the next one; the engine, starting to
// listen for display frames again, is first handed the one just gone by, and that one still
// draws the change when the change came early enough after it, else it is dropped and a third
// display frame a drawn frame is asked for (one third more than a bare page asks). So the clock
// learns when the display's frames fall, from the frames it draws, and wakes just after one.

export type FrameCallback = (time: number) => void;

// Times built by adding up an interval that is no whole number of milliseconds (1000/6) land a
// hair off the multiples the other users compute: within this they count as the same moment.
// Otherwise such a request missed the frame it belongs to by a rounding error and took a frame
// of its own a moment later.
export const FRAME_TOLERANCE_MS = 1e-3;

// How long after a display frame the clock wakes: room for a timer that is late.
export const AFTER_DISPLAY_FRAME_MS = 2;
// A display frame seen this far off the clock's moments moves them; nearer, they stay, so that a
// timer already set is not set again at every frame.
const REPHASE_MS = 1;

export interface FrameClockDeps {
  // The page's clock, the time base of the callbacks (ms).
  now: () => number;
  // The length of a display frame (1000/60 ms when absent). Due callbacks run at whole multiples
  // of it, so changes due within one display frame of each other share one.
  frameMs?: number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  // Calls back with the time of the display frame that draws what was changed now (the page's
  // animation frame). Asked only in frames that change the picture, so it costs no frame of its own.
  displayFrame?: (callback: (time: number) => void) => void;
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

  // The slot the timer is set for, and whether due callbacks are being run: what they ask for
  // then is scheduled once, after the last of them. Each timer set and cleared costs the page
  // script time, and a frame's users each ask for their next frame in turn.
  let timerSlot = NaN;
  let running = false;
  // One of the moments the clock wakes at, every frameMs: just after a display frame once one
  // was seen; and whether a display frame's time is asked for.
  let phase = 0;
  let learning = false;

  const slotFor = (time: number) => phase + Math.ceil((time - FRAME_TOLERANCE_MS - phase) / frameMs) * frameMs;

  function learn(displayTime: number): void {
    learning = false;
    const next = displayTime + AFTER_DISPLAY_FRAME_MS;
    const off = Math.abs(next - slotFor(next));
    if (Math.min(off, frameMs - off) <= REPHASE_MS) return;
    phase = next;
    schedule();
  }

  function schedule(): void {
    if (running) return;
    let earliest = Infinity;
    for (const w of waiting.values()) earliest = Math.min(earliest, w.notBefore);
    const slot = waiting.size === 0 ? NaN : slotFor(earliest);
    // The timer set already wakes the clock at the slot asked for.
    if (timer !== null && slot === timerSlot) return;
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
    timerSlot = slot;
    if (waiting.size === 0) return;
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
    running = true;
    for (const callback of due) {
      try {
        callback(time);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
    running = false;
    if (due.length > 0 && deps.displayFrame && !learning) {
      learning = true;
      deps.displayFrame(learn);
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
    displayFrame: (callback) => window.requestAnimationFrame(callback),
  });
  return pageClock;
}
