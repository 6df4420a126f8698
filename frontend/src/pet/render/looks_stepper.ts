// Moves the CSS animations of a page (the pet's looks and effects) on the page's frame clock
// instead of on their own: a style rule holds them all, and at each step every one of them is
// set to the time it has been running. The curves stay exactly as written; they are sampled at
// the step rate, on the same moments as the sprite's frames, so one frame carries both. Left to
// themselves they would have the engine draw a frame at the display's rate for as long as one
// of them runs. The page's animations are looked up only after its elements changed: the
// lookup brings the page's style up to date, a second style pass in each frame otherwise.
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
  // Where it ends, after its delay and every iteration (absent or Infinity: never).
  effect?: { getComputedTiming(): { endTime?: CSSNumberish } } | null;
}

export interface LooksStepperDeps {
  clock: FrameClock;
  now: () => number;
  // The page's running CSS animations (not its transitions). It brings the page's style up to
  // date, so it is called only once the page changed.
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
  // What the page ran when it last changed, each with its end on the clock's time base.
  private held: { animation: HeldAnimation; end: number }[] = [];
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
    this.held = [];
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

  // The page changed: new animations start now; with any running, the steps go on.
  private wake(): void {
    if (!this.stopObserving) return;
    const now = this.deps.now();
    this.held = this.deps.animations().map((animation) => {
      let start = this.starts.get(animation);
      if (start === undefined) {
        start = now;
        this.starts.set(animation, start);
      }
      const end = Number(animation.effect?.getComputedTiming().endTime ?? Infinity);
      return { animation, end: start + (Number.isNaN(end) ? Infinity : end) };
    });
    if (this.held.length > 0 && this.deps.isVisible()) this.schedule();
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
    for (const { animation } of this.held) animation.currentTime = Math.max(0, time - this.starts.get(animation)!);
    // One that has run its course shows its end from now on and needs no more steps; with
    // nothing left to move, the stepper sleeps until the page changes.
    this.held = this.held.filter((h) => h.end > time + FRAME_TOLERANCE_MS);
    if (this.held.length > 0 && this.deps.isVisible()) this.schedule(time);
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
