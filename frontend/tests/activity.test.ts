import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, reactive } from 'vue';
import { localDateString, msUntilDayCheck } from '../src/model/pet/activity';
import { createMoodEngine } from '../src/model/pet/mood';
import { createStepCounter, useStepCounter, type StepSource } from '../src/model/pet/step_counter';
import { useActivityStore } from '../src/stores/activity';
import { usePetStore } from '../src/stores/pet';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { useFakePetClock } from './support/fake_clock';

// Local times, away from daylight-saving changes.
const at = (day: number, h = 0, m = 0, s = 0, ms = 0) => new Date(2026, 5, day, h, m, s, ms).getTime();

const fake = useFakePetClock(at(10, 9));
afterEach(dropCore);

function counting(start: Partial<StepSource> = {}) {
  const source = reactive({ score: 0, movement: 'idle', activeProviders: [] as { providerId?: unknown }[], ...start });
  const pet = usePetStore();
  const activity = useActivityStore();
  const counter = createStepCounter(source, pet, activity, fake.clock);
  // Each update changes score or movement; the watcher then counts once.
  const update = (score: number, movement: string, providers: string[] = []) => {
    source.score = score;
    source.movement = movement;
    source.activeProviders = providers.map((providerId) => ({ providerId }));
    counter.count();
  };
  return { source, pet, activity, counter, update };
}

describe('dates', () => {
  it('localDateString pads month and day', () => {
    expect(localDateString(new Date(2026, 0, 5))).toBe('2026-01-05');
    expect(localDateString(new Date(987, 11, 31))).toBe('0987-12-31');
  });

  it('the day check falls one second after the next local midnight', () => {
    expect(msUntilDayCheck(at(10, 23, 59, 59))).toBe(2000);
    expect(msUntilDayCheck(at(10, 0, 0, 0))).toBe(24 * 3600_000 + 1000);
  });
});

describe('step counting', () => {
  it.each([
    [57, 'walk', 5],
    [9, 'run', 0],
    [80, 'idle', 0],
    [100, 'sprint', 10],
  ])('score %d while %s adds %d steps to the day and the hour', (score, movement, steps) => {
    const { pet, activity, update } = counting();
    update(score, movement);
    expect(pet.dailySteps).toBe(steps);
    expect(activity.hourlySteps[9]).toBe(steps);
    expect(activity.hourlySteps.reduce((a, b) => a + b, 0)).toBe(steps);
  });

  it('hands the movement and the rounded score to the pet, and keeps the peak with its fraction', () => {
    const { pet, activity, update } = counting();
    update(89.5, 'walk');
    expect(pet.activityScore).toBe(90);
    expect(pet.movementState).toBe('walk');
    update(89.4, 'walk');
    expect(pet.activityScore).toBe(89);
    expect(activity.peakScore).toBe(89.5);
  });

  it('89.5 excites the pet and 89.4 does not', () => {
    for (const [score, mood] of [
      [89.5, 'excited'],
      [89.4, 'normal'],
    ] as const) {
      setActivePinia(createPinia());
      const { pet, update } = counting();
      const engine = createMoodEngine(pet, fake.clock);
      engine.start();
      update(score, 'walk');
      engine.movementChanged('walk');
      expect(pet.moodState).toBe(mood);
      engine.stop();
    }
  });

  it('an active minute needs a score of 20 and a minute since the last one', () => {
    const { activity, update } = counting();
    update(19.9, 'walk', ['codex']);
    expect(activity.activeMinutes).toBe(0);
    update(20, 'walk', ['codex']);
    expect(activity.activeMinutes).toBe(1);
    fake.clock.advance(59_999);
    update(30, 'walk', ['codex']);
    expect(activity.activeMinutes).toBe(1);
    fake.clock.advance(1);
    update(31, 'walk', ['codex']);
    expect(activity.activeMinutes).toBe(2);
    expect(activity.providerMinutes).toEqual({ codex: 2 });
  });

  it('a tool and its process reading give that tool one minute', () => {
    const { activity, update } = counting();
    update(50, 'run', ['claude', 'claude-process', 'cursor-process']);
    expect(activity.providerMinutes).toEqual({ claude: 1, cursor: 1 });
  });

  it('in a component: counts at set-up, then once per change of score or movement', async () => {
    const source = reactive({ score: 40, movement: 'walk', activeProviders: [] as { providerId?: unknown }[] });
    const pet = usePetStore();
    const Host = defineComponent({
      setup() {
        useStepCounter(source, pet, useActivityStore(), fake.clock);
        return () => h('div');
      },
    });
    const wrapper = mount(Host);
    // A restored moving state counts at once.
    expect(pet.dailySteps).toBe(4);
    source.activeProviders = [{ providerId: 'x' }];
    await nextTick();
    expect(pet.dailySteps).toBe(4);
    source.score = 41;
    await nextTick();
    source.score = 41;
    await nextTick();
    expect(pet.dailySteps).toBe(8);
    source.movement = 'run';
    await nextTick();
    expect(pet.dailySteps).toBe(12);
    expect(fake.clock.pending).toBe(1);
    wrapper.unmount();
    expect(fake.clock.pending).toBe(0);
  });
});

describe('the day', () => {
  it('an update in the first second after midnight still counts into the closing day', () => {
    const { pet, activity, counter, update } = counting();
    counter.start();
    fake.clock.advance(at(10, 23, 58, 59, 500) - fake.clock.now());
    update(50, 'walk', ['codex']);
    fake.clock.advance(61_000);
    // Its steps, peak and minute go to the closing day, whose check follows the counting.
    update(60, 'walk', ['codex']);
    expect(activity.todayDate).toBe('2026-06-11');
    expect(pet.dailySteps).toBe(0);
    expect(activity.peakScore).toBe(0);
    const hours = new Array(24).fill(0);
    hours[23] = 5;
    hours[0] = 6;
    expect(activity.history).toEqual([
      { date: '2026-06-10', steps: 11, peakScore: 60, activeMinutes: 2, hourlySteps: hours, providerMinutes: { codex: 2 } },
    ]);
    // The timer's check a second after midnight finds the day already closed.
    fake.clock.advance(500);
    expect(activity.history).toHaveLength(1);
    expect(fake.clock.pending).toBe(1);
  });

  it('the midnight timer closes the day on its own and sets itself again', () => {
    const { activity, counter, update } = counting();
    counter.start();
    update(30, 'walk');
    fake.clock.advance(at(11, 0, 0, 1) - fake.clock.now() - 1);
    expect(activity.todayDate).toBe('2026-06-10');
    fake.clock.advance(1);
    expect(activity.todayDate).toBe('2026-06-11');
    expect(activity.history.map((r) => r.date)).toEqual(['2026-06-10']);
    update(30, 'run');
    fake.clock.advance(24 * 3600_000);
    expect(activity.history.map((r) => r.date)).toEqual(['2026-06-10', '2026-06-11']);
  });

  it('a day that ends with no steps adds no record but still resets the counters', () => {
    const { activity, counter, update } = counting();
    counter.start();
    update(30, 'idle', ['codex']);
    fake.clock.advance(at(11, 0, 0, 1) - fake.clock.now());
    expect(activity.todayDate).toBe('2026-06-11');
    expect(activity.activeMinutes).toBe(0);
    expect(activity.peakScore).toBe(0);
    expect(activity.providerMinutes).toEqual({});
    expect(activity.history).toEqual([]);
  });

  it('after sleeping across two midnights the record keeps the day its counters belong to', () => {
    const { pet, activity, counter, update } = counting();
    counter.start();
    update(50, 'walk');
    // The timers did not run while the machine slept; the first update after waking checks.
    fake.clock.time = at(12, 8);
    update(70, 'run');
    expect(activity.history.map((r) => [r.date, r.steps])).toEqual([['2026-06-10', 12]]);
    expect(activity.todayDate).toBe('2026-06-12');
    expect(pet.dailySteps).toBe(0);
  });

  it('keeps the newest 90 closed days', () => {
    const activity = useActivityStore();
    for (let i = 1; i <= 91; i++) {
      activity.addHistoryRecord({ date: `d${i}`, steps: i, peakScore: 0, activeMinutes: 0, hourlySteps: [], providerMinutes: {} });
    }
    expect(activity.history).toHaveLength(90);
    expect(activity.history[0]?.date).toBe('d2');
    expect(activity.history[89]?.date).toBe('d91');
  });

  it('a rollover that did not roll reports the current counters as copies', () => {
    const { activity, update } = counting();
    update(40, 'walk', ['codex']);
    const day = activity.tryRollover();
    expect(day).toMatchObject({ rolled: false, previousDate: '2026-06-10', previousPeak: 40, previousMinutes: 1 });
    day.previousHourly[9] = 999;
    day.previousProviders.codex = 999;
    expect(activity.hourlySteps[9]).toBe(4);
    expect(activity.providerMinutes.codex).toBe(1);
  });

  it('restoreToday takes the hourly list and tool minutes that are present', () => {
    const activity = useActivityStore();
    activity.providerMinutes = { a: 1 };
    activity.restoreToday({ hourlySteps: new Array(24).fill(2) });
    expect(activity.hourlySteps[5]).toBe(2);
    expect(activity.providerMinutes).toEqual({ a: 1 });
    activity.restoreToday({ providerMinutes: { b: 3 } });
    expect(activity.providerMinutes).toEqual({ b: 3 });
  });
});

describe('closed days stay in the page', () => {
  it('closing a day calls no command of the core', async () => {
    const core = fakeCore('pet');
    const source = reactive({ score: 50, movement: 'walk', activeProviders: [] });
    const activity = useActivityStore();
    const counter = createStepCounter(source, usePetStore(), activity, fake.clock);
    counter.count();
    fake.clock.time = at(11, 0, 0, 5);
    counter.dayCheck();
    await settle();
    expect(activity.history.map((r) => [r.date, r.steps])).toEqual([['2026-06-10', 5]]);
    expect(core.commands()).toEqual([]);
  });
});
