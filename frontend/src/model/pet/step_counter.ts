// Follows the monitor's score and movement: hands them to the pet, counts steps, minutes and the
// peak, and closes the day a second after local midnight.
import { onMounted, onUnmounted, watch } from 'vue';
import { msUntilDayCheck, stepsFor, type DailyRecord, type RolloverResult } from './activity';
import { petClock, type Clock, type TimerHandle } from './clock';

// What the counter reads of the monitor store.
export interface StepSource {
  readonly score: number;
  readonly movement: string;
  readonly activeProviders: readonly { providerId?: unknown; [key: string]: unknown }[];
}

export interface StepPet {
  readonly dailySteps: number;
  setMovement(movement: string, score: number): void;
  addSteps(n: number): void;
  resetDailySteps(): void;
}

export interface StepActivity {
  trackActiveMinute(score: number, providerIds: readonly unknown[]): void;
  addHourlySteps(n: number): void;
  updatePeak(score: number): void;
  tryRollover(): RolloverResult;
  addHistoryRecord(record: DailyRecord): void;
}

export interface StepCounter {
  count(): void;
  dayCheck(): void;
  // The midnight timer.
  start(): void;
  stop(): void;
}

export function createStepCounter(
  source: StepSource,
  pet: StepPet,
  activity: StepActivity,
  clock: Clock,
): StepCounter {
  let timer: TimerHandle | null = null;

  const dayCheck = () => {
    const day = activity.tryRollover();
    if (!day.rolled) return;
    if (pet.dailySteps > 0) {
      // Dated by the day the counters belong to: after a sleep across midnights the check runs
      // days later, and "yesterday" would be the wrong day.
      const record: DailyRecord = {
        date: day.previousDate,
        steps: pet.dailySteps,
        peakScore: day.previousPeak,
        activeMinutes: day.previousMinutes,
        hourlySteps: day.previousHourly,
        providerMinutes: day.previousProviders,
      };
      activity.addHistoryRecord(record);
    }
    pet.resetDailySteps();
  };

  const count = () => {
    const { score, movement } = source;
    pet.setMovement(movement, Math.round(score));
    activity.updatePeak(score);
    activity.trackActiveMinute(
      score,
      source.activeProviders.map((p) => p.providerId),
    );
    const n = stepsFor(movement, score);
    if (n > 0) {
      pet.addSteps(n);
      activity.addHourlySteps(n);
    }
    dayCheck();
  };

  const stop = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };

  const arm = () => {
    timer = clock.setTimeout(() => {
      dayCheck();
      arm();
    }, msUntilDayCheck(clock.now()));
  };

  return {
    count,
    dayCheck,
    start() {
      stop();
      arm();
    },
    stop,
  };
}

// In the root component's set-up: counts once now, again at every change of score or movement.
export function useStepCounter(source: StepSource, pet: StepPet, activity: StepActivity, clock: Clock = petClock()): StepCounter {
  const counter = createStepCounter(source, pet, activity, clock);
  counter.count();
  watch(
    () => [source.score, source.movement],
    () => counter.count(),
  );
  onMounted(counter.start);
  onUnmounted(counter.stop);
  return counter;
}
