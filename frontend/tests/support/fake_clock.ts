// A clock the test moves by hand: timers fire in due order as time advances.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach } from 'vitest';
import { setPetClock, type Clock, type TimerHandle } from '../../src/model/pet/clock';

interface Timer {
  id: number;
  due: number;
  fn: () => void;
  every: number | null;
}

export class FakeClock implements Clock {
  private timers: Timer[] = [];
  private nextId = 1;

  constructor(public time = 0) {}

  now = () => this.time;

  setTimeout = (fn: () => void, ms: number): TimerHandle => this.schedule(fn, ms, null);
  setInterval = (fn: () => void, ms: number): TimerHandle => this.schedule(fn, ms, ms);
  clearTimeout = (handle: TimerHandle) => this.cancel(handle);
  clearInterval = (handle: TimerHandle) => this.cancel(handle);

  get pending(): number {
    return this.timers.length;
  }

  // Moves time forward by `ms`, running every timer that falls due on the way.
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const next = this.timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due || a.id - b.id)[0];
      if (!next) break;
      this.time = Math.max(this.time, next.due);
      if (next.every === null) this.cancel(next.id);
      else next.due += next.every;
      next.fn();
    }
    this.time = end;
  }

  private schedule(fn: () => void, ms: number, every: number | null): number {
    const id = this.nextId++;
    this.timers.push({ id, due: this.time + Math.max(0, ms), fn, every });
    return id;
  }

  private cancel(handle: TimerHandle): void {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }
}

// For a test file: each test gets a fresh store library and a fake clock starting at `start`,
// installed as the pet's clock. Read the clock through the returned holder.
export function useFakePetClock(start = 0): { clock: FakeClock } {
  const holder = { clock: new FakeClock(start) };
  let restore = () => {};
  beforeEach(() => {
    holder.clock = new FakeClock(start);
    restore = setPetClock(holder.clock);
    setActivePinia(createPinia());
  });
  afterEach(() => restore());
  return holder;
}
