// The health of the monitoring sources as the pages hold it. Counts the core left out are
// derived from the source states, so a partial record still reads consistently.
import { asList, asRecord, isFiniteNumber, isRecord, trimmedText } from './read';
import type { MonitorHealth, SourceState } from './types';

export function emptyMonitorHealth(): MonitorHealth {
  return {
    level: 'ok',
    message: '',
    expectedSources: 0,
    loadedSources: 0,
    skippedSources: 0,
    respondingSources: 0,
    degradedSources: 0,
    unavailableSources: 0,
    expectedAdapters: 0,
    respondingAdapters: 0,
    successfulAdapters: 0,
    sourceStates: [],
    disabledSources: [],
  };
}

// A finite number raised to 0 when negative, else undefined.
const count = (value: unknown): number | undefined => (isFiniteNumber(value) ? Math.max(0, value) : undefined);

export function normalizeSourceState(received: unknown): SourceState {
  const s = asRecord(received);
  return {
    ...s,
    sourceId: trimmedText(s.sourceId) ?? '',
    sourceName: trimmedText(s.sourceName) ?? '',
    state: trimmedText(s.state) ?? 'idle',
    expectedAdapters: count(s.expectedAdapters) ?? 0,
    respondingAdapters: count(s.respondingAdapters) ?? 0,
    message: trimmedText(s.message) ?? '',
  };
}

export function normalizeMonitorHealth(received?: unknown): MonitorHealth {
  if (!isRecord(received)) return emptyMonitorHealth();
  const states = asList(received.sourceStates).map(normalizeSourceState);
  const degraded = states.filter((s) => s.state === 'degraded').length;
  const unavailable = states.filter((s) => s.state === 'unavailable').length;
  const responding = states.filter((s) => s.state !== 'unavailable' && s.state !== 'skipped').length;
  const sum = (field: 'expectedAdapters' | 'respondingAdapters') => states.reduce((n, s) => n + s[field], 0);
  const derivedLevel = unavailable > 0 ? 'error' : degraded > 0 ? 'warn' : 'ok';
  return {
    level: trimmedText(received.level) ?? derivedLevel,
    message: trimmedText(received.message) ?? '',
    expectedSources: count(received.expectedSources) ?? states.length,
    loadedSources: count(received.loadedSources) ?? states.length,
    skippedSources: count(received.skippedSources) ?? 0,
    respondingSources: count(received.respondingSources) ?? responding,
    degradedSources: count(received.degradedSources) ?? degraded,
    unavailableSources: count(received.unavailableSources) ?? unavailable,
    expectedAdapters: count(received.expectedAdapters) ?? sum('expectedAdapters'),
    respondingAdapters: count(received.respondingAdapters) ?? sum('respondingAdapters'),
    successfulAdapters: count(received.successfulAdapters) ?? sum('respondingAdapters'),
    sourceStates: states,
    disabledSources: asList(received.disabledSources)
      .map(trimmedText)
      .filter((t): t is string => t !== null),
  };
}
