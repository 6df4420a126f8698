// The mood engine of every window: the pet gets excited when the tools race, sleepy after ten
// idle minutes, and calms down again when things change.
import { onMounted, onUnmounted, watch } from 'vue';
import { petClock, type Clock, type TimerHandle } from './clock';
import type { Mood } from './situation';

export const MOOD_TICK_MS = 10_000;
export const SLEEPY_AFTER_IDLE_MS = 600_000;
export const EXCITED_SCORE = 90;

// What the engine reads and writes of the pet store.
export interface MoodTarget {
  readonly movementState: string;
  readonly activityScore: number;
  readonly moodState: Mood;
  readonly interactionState: string | null;
  setMood(mood: Mood): void;
}

export interface MoodEngine {
  // When the root component is mounted.
  start(): void;
  // At every change of the pet's movement after the start.
  movementChanged(movement: string): void;
  tick(): void;
  stop(): void;
}

export function createMoodEngine(pet: MoodTarget, clock: Clock): MoodEngine {
  let idleSince: number | null = null;
  let timer: TimerHandle | null = null;

  const stop = () => {
    if (timer !== null) clock.clearInterval(timer);
    timer = null;
  };

  const tick = () => {
    if (pet.interactionState) return;
    if (pet.activityScore >= EXCITED_SCORE) pet.setMood('excited');
    else if (pet.movementState === 'idle' && idleSince !== null && clock.now() - idleSince >= SLEEPY_AFTER_IDLE_MS) pet.setMood('sleepy');
    else if (pet.moodState !== 'happy') pet.setMood('normal');
  };

  return {
    start() {
      if (pet.movementState === 'idle') idleSince = clock.now();
      stop();
      timer = clock.setInterval(tick, MOOD_TICK_MS);
    },
    movementChanged(movement) {
      if (movement === 'idle') {
        idleSince ??= clock.now();
      } else {
        idleSince = null;
        if (pet.moodState === 'sleepy') pet.setMood('normal');
      }
      if (movement === 'sprint' || pet.activityScore >= EXCITED_SCORE) pet.setMood('excited');
      else if (movement !== 'idle' && pet.moodState === 'excited') pet.setMood('normal');
    },
    tick,
    stop,
  };
}

// In the root component's set-up.
export function useMoodEngine(pet: MoodTarget, clock: Clock = petClock()): MoodEngine {
  const engine = createMoodEngine(pet, clock);
  watch(
    () => pet.movementState,
    (movement) => engine.movementChanged(movement),
  );
  onMounted(engine.start);
  onUnmounted(engine.stop);
  return engine;
}
