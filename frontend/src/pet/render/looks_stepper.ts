// Moves the CSS animations of a page (the pet's looks and effects) on the page's frame clock
// instead of on their own: a style rule holds them all, and at each step every one of them is
// set to the time it has been running. The curves stay exactly as written; they are sampled at
// the step rate, on the same moments as the sprite's frames, so one frame carries both. Left to
// themselves they would have the engine draw a frame at the display's rate for as long as one
// of them runs.
import { FRAME_TOLERANCE_MS, type FrameClock } from './frame_clock';

// The class on the root element that holds every CSS animation of the page.
export const LOOKS_HELD_CLASS = 'looks-held';
// Steps per second: the sprite's rate, or a multiple of it when that is slower than this...
export const LOOKS_MIN_RATE = 6;
// ...and this with no sprite to keep in step with.
export const LOOKS_RATE_WITHOUT_SPRITE = 12;

// The step rate for a sprite at fps (null: no sprite).
export function looksRate(spriteFps: number | null): number {
  if (!spriteFps || !Number.isFinite(spriteFps) || spriteFps <= 0) return LOOKS_RATE_WITHOUT_SPRITE;
  return spriteFps * Math.ceil(LOOKS_MIN_RATE / spriteFps);
}

interface HeldAnimation {
  currentTime: CSSNumberish | null;
}

export interface LooksStepperDeps {
  clock: FrameClock;
  now: () => number;
  // The page's running CSS animations (not its transitions).
  animations: () => HeldAnimation[];
  setHeld: (held: boolean) => void;
  // Calls onChange after the page's elements or their classes or styles changed; gives a stop.
  observe: (onChange: () => void) => () => void;
  isVisible: () => boolean;
}

export class LooksStepper {
  private step = 1000 / LOOKS_RATE_WITHOUT_SPRITE;
  // When each animation began, on the clock's time base.
  private starts = new WeakMap<HeldAnimation, number>();
  private handle: number | null = null;
  private stopObserving: (() => void) | null = null;

  constructor(private readonly deps: LooksStepperDeps) {}

  attach(): void {
    if (this.stopObserving) return;
    this.deps.setHeld(true);
    this.stopObserving = this.deps.observe(() => this.wake());
    this.wake();
  }

  detach(): void {
    this.cancel();
    this.stopObserving?.();
    this.stopObserving = null;
    this.deps.setHeld(false);
  }

  setSpriteFps(fps: number | null): void {
    const step = 1000 / looksRate(fps);
    if (step === this.step) return;
    this.step = step;
    if (this.handle !== null) {
      this.cancel();
      this.schedule();
    }
  }

  visibilityChanged(): void {
    if (!this.deps.isVisible()) this.cancel();
    else if (this.stopObserving) this.wake();
  }

  get stepping(): boolean {
    return this.handle !== null;
  }

  // New animations start now; with any running, the steps go on.
  private wake(): void {
    if (!this.stopObserving) return;
    const now = this.deps.now();
    let any = false;
    for (const a of this.deps.animations()) {
      any = true;
      if (!this.starts.has(a)) this.starts.set(a, now);
    }
    if (any && this.deps.isVisible()) this.schedule();
  }

  private cancel(): void {
    if (this.handle !== null) this.deps.clock.cancel(this.handle);
    this.handle = null;
  }

  // The next step falls on a whole multiple of the step on the clock, where the sprite's
  // frames fall too.
  private schedule(from = this.deps.now()): void {
    if (this.handle !== null) return;
    const notBefore = Math.floor((from + FRAME_TOLERANCE_MS) / this.step + 1) * this.step;
    this.handle = this.deps.clock.request((t) => this.tick(t), notBefore);
  }

  private tick(time: number): void {
    this.handle = null;
    const running = this.deps.animations();
    // Nothing left to move: sleep until the page changes.
    if (running.length === 0) return;
    for (const a of running) {
      let start = this.starts.get(a);
      if (start === undefined) {
        start = time;
        this.starts.set(a, start);
      }
      a.currentTime = Math.max(0, time - start);
    }
    if (this.deps.isVisible()) this.schedule(time);
  }
}

// The stepper of this document's CSS animations.
export function documentLooksStepper(doc: Document, clock: FrameClock): LooksStepper {
  return new LooksStepper({
    clock,
    now: () => performance.now(),
    animations: () => (doc.getAnimations?.() ?? []).filter((a) => 'animationName' in a) as HeldAnimation[],
    setHeld: (held) => doc.documentElement.classList.toggle(LOOKS_HELD_CLASS, held),
    observe: (onChange) => {
      const observer = new MutationObserver(onChange);
      observer.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'style'] });
      return () => observer.disconnect();
    },
    isVisible: () => doc.visibilityState === 'visible',
  });
}
