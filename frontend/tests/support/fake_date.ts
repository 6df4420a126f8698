// For a test file: an empty local storage and the system time set to `now` before each test.
import { afterEach, beforeEach, vi } from 'vitest';

export function useFakeDate(now: number): void {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}
