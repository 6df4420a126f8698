// The day's activity beside the step count: peak score, active minutes, steps per hour and
// minutes per tool, and the closed days of this page's life.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import {
  ACTIVE_MINUTE_MS,
  ACTIVE_SCORE,
  emptyHours,
  HISTORY_LIMIT,
  localDateString,
  providerKeys,
  type DailyRecord,
  type RolloverResult,
} from '../model/pet/activity';
import { petClock } from '../model/pet/clock';

export const useActivityStore = defineStore('activity', () => {
  const clock = petClock();
  const today = () => localDateString(new Date(clock.now()));

  const todayDate = ref(today());
  const peakScore = ref(0);
  const activeMinutes = ref(0);
  const hourlySteps = ref<number[]>(emptyHours());
  const providerMinutes = ref<Record<string, number>>({});
  const history = ref<DailyRecord[]>([]);
  let lastActiveMinuteAt = 0;
  let countedAny = false;

  function trackActiveMinute(score: number, providerIds: readonly unknown[]): void {
    if (!(score >= ACTIVE_SCORE)) return;
    const now = clock.now();
    if (countedAny && now - lastActiveMinuteAt < ACTIVE_MINUTE_MS) return;
    countedAny = true;
    lastActiveMinuteAt = now;
    activeMinutes.value += 1;
    const minutes = { ...providerMinutes.value };
    for (const key of providerKeys(providerIds)) minutes[key] = (minutes[key] ?? 0) + 1;
    providerMinutes.value = minutes;
  }

  function addHourlySteps(n: number): void {
    const hour = new Date(clock.now()).getHours();
    const hours = [...hourlySteps.value];
    hours[hour] = (hours[hour] ?? 0) + n;
    hourlySteps.value = hours;
  }

  function updatePeak(score: number): void {
    if (score > peakScore.value) peakScore.value = score;
  }

  function tryRollover(): RolloverResult {
    const captured = {
      previousDate: todayDate.value,
      previousPeak: peakScore.value,
      previousMinutes: activeMinutes.value,
      previousHourly: [...hourlySteps.value],
      previousProviders: { ...providerMinutes.value },
    };
    const now = today();
    if (now === todayDate.value) return { rolled: false, ...captured };
    todayDate.value = now;
    peakScore.value = 0;
    activeMinutes.value = 0;
    hourlySteps.value = emptyHours();
    providerMinutes.value = {};
    return { rolled: true, ...captured };
  }

  function addHistoryRecord(record: DailyRecord): void {
    const next = [...history.value, record];
    history.value = next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
  }

  function restoreToday(record: Partial<Pick<DailyRecord, 'hourlySteps' | 'providerMinutes'>>): void {
    if (Array.isArray(record.hourlySteps)) hourlySteps.value = [...record.hourlySteps];
    if (record.providerMinutes && typeof record.providerMinutes === 'object') providerMinutes.value = { ...record.providerMinutes };
  }

  return {
    todayDate,
    peakScore,
    activeMinutes,
    hourlySteps,
    providerMinutes,
    history,
    trackActiveMinute,
    addHourlySteps,
    updatePeak,
    tryRollover,
    addHistoryRecord,
    restoreToday,
  };
});
