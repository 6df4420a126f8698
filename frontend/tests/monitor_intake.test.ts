import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createMonitorIntake, type IntakeTargets, type Subscribe } from '../src/boot/monitor_intake';
import type { NormalizedMonitorUpdate } from '../src/model/monitor/types';
import { useInterventionStore } from '../src/stores/intervention';
import { useMonitorStore } from '../src/stores/monitor';
import { useSettingsStore } from '../src/stores/settings';
import { useTasksStore } from '../src/stores/tasks';
import { setLang } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';

const raw = (timestamp: number) => ({
  timestamp,
  providers: [
    { providerId: 'codex', providerName: 'Codex', activity: 'active_high' },
    { providerId: 'git-status', providerName: 'Git', activity: 'active_low' },
  ],
  activeTasks: [
    { tool: 'codex', name: 'Codex', status: 'running' },
    { tool: 'git-status', name: 'Git', status: 'running' },
  ],
});

function targets() {
  const log: string[] = [];
  const seen: NormalizedMonitorUpdate[] = [];
  const t: IntakeTargets = {
    monitor: {
      updateFromEvent: (u) => {
        log.push(`monitor ${String(u.timestamp)}`);
        seen.push(u);
      },
    },
    tasks: {
      updateTasks: (list, time) => void log.push(`tasks ${time} ${list.map((t) => (t as { tool: string }).tool).join(',')}`),
    },
    intervention: {
      expireStale: (now) => void log.push(`expire ${now}`),
      reconcile: (items, now) => void log.push(`reconcile ${items.length} ${now}`),
    },
    settings: reactive({ monitorPrivacy: { ai: true, git: true, process: true } }),
  };
  return { t, log, seen };
}

// A subscription whose handler the test drives, and whose completion it controls.
function manualSubscribe() {
  let handler: ((payload: unknown) => void) | null = null;
  let complete: (() => void) | null = null;
  const off = vi.fn();
  const subscribe: Subscribe = vi.fn((_event, h) => {
    handler = h;
    return new Promise<() => void>((resolve) => (complete = () => resolve(off)));
  });
  return { subscribe, off, emit: (p: unknown) => handler?.(p), complete: () => complete?.() };
}

beforeEach(() => setLang('zh'));

describe('intake', () => {
  it('hands each update to the stores in arrival order, normalised and filtered', async () => {
    const { t, log, seen } = targets();
    const s = manualSubscribe();
    const intake = createMonitorIntake(t, s.subscribe);
    intake.start();
    expect(s.subscribe).toHaveBeenCalledWith('monitor-update', expect.any(Function));
    s.emit(raw(1));
    s.emit(raw(2));
    expect(log).toEqual(['monitor 1', 'tasks 1 codex,git-status', 'expire 1', 'reconcile 0 1', 'monitor 2', 'tasks 2 codex,git-status', 'expire 2', 'reconcile 0 2']);
    expect(seen[1].activeProviderCount).toBe(2);
    expect(intake.lastUpdate).toEqual(raw(2));
  });

  it('re-processes the last update when a privacy flag changes', () => {
    const { t, log, seen } = targets();
    const intake = createMonitorIntake(t, manualSubscribe().subscribe);
    intake.processMonitorUpdate(raw(5));
    t.settings.monitorPrivacy.git = false;
    expect(log).toEqual(['monitor 5', 'tasks 5 codex,git-status', 'expire 5', 'reconcile 0 5', 'monitor 5', 'tasks 5 codex', 'expire 5', 'reconcile 0 5']);
    expect(seen[1].providers.map((p) => p.providerId)).toEqual(['codex']);
    expect(seen[1].monitorHealth.disabledSources).toEqual(['Git 改动']);
    // A whole new record, as a workspace mode writes it, counts too.
    t.settings.monitorPrivacy = { ai: false, git: false, process: false };
    expect(seen[2].monitorHealth.level).toBe('muted');
  });

  it('does nothing on a privacy change before the first update', () => {
    const { t, log } = targets();
    createMonitorIntake(t, manualSubscribe().subscribe);
    t.settings.monitorPrivacy.ai = false;
    expect(log).toEqual([]);
  });

  it('after stop, ends a subscription that completes late and ignores privacy changes', async () => {
    const { t, log } = targets();
    const s = manualSubscribe();
    const intake = createMonitorIntake(t, s.subscribe);
    intake.start();
    intake.processMonitorUpdate(raw(1));
    intake.stop();
    s.complete();
    await settle();
    expect(s.off).toHaveBeenCalledTimes(1);
    s.emit(raw(2));
    t.settings.monitorPrivacy.ai = false;
    expect(log).toEqual(['monitor 1', 'tasks 1 codex,git-status', 'expire 1', 'reconcile 0 1']);
  });

  it('stop ends a subscription that is in place', async () => {
    const s = manualSubscribe();
    const intake = createMonitorIntake(targets().t, s.subscribe);
    intake.start();
    s.complete();
    await settle();
    expect(s.off).not.toHaveBeenCalled();
    intake.stop();
    expect(s.off).toHaveBeenCalledTimes(1);
  });

  it('a failed subscription leaves the window working on what it already has', async () => {
    const { t, log } = targets();
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const intake = createMonitorIntake(t, () => Promise.reject(new Error('no events')));
      intake.processMonitorUpdate(raw(3));
      intake.start();
      await settle();
      // The privacy switch still re-reads the update the window holds.
      t.settings.monitorPrivacy.git = false;
      expect(log).toEqual(['monitor 3', 'tasks 3 codex,git-status', 'expire 3', 'reconcile 0 3', 'monitor 3', 'tasks 3 codex', 'expire 3', 'reconcile 0 3']);
      expect(intake.lastUpdate).toEqual(raw(3));
      intake.stop();
      await settle();
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('intake in a page', () => {
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
  });
  afterEach(dropCore);

  it('feeds the monitor store from "monitor-update" and saves its record', async () => {
    const core = fakeCore('pet');
    const monitor = useMonitorStore();
    const tasks = useTasksStore();
    const intervention = useInterventionStore();
    const expire = vi.spyOn(intervention, 'expireStale');
    const intake = createMonitorIntake({ monitor, tasks, intervention, settings: useSettingsStore() });
    intake.start();
    await settle();
    expect(core.listens('monitor-update')).toBe(true);
    const monitorHealth = { sourceStates: [{ sourceId: 'cursor', sourceName: 'Cursor', state: 'unavailable', message: 'gone' }] };
    core.emit('monitor-update', { ...raw(9), score: 30, movement: 'walk', monitorHealth });
    expect([monitor.score, monitor.movement, monitor.activeProviderCount]).toEqual([30, 'walk', 2]);
    expect(tasks.tasks.map((t) => [t.tool, t.monitorConfidence])).toEqual([
      ['codex', 0],
      ['git-status', 0],
    ]);
    expect(tasks.lastUpdate).toBe(9);
    expect(expire).toHaveBeenCalledWith(9);
    // The source's trouble becomes an intervention, derived from the normalised health.
    expect(intervention.items.filter((i) => i.sourceType === 'monitor-health').map((i) => [i.sourceRef, i.createdAt])).toEqual([['cursor', 9]]);
    expect(JSON.parse(localStorage.getItem('wobbin.monitor.v1') ?? '{}')).toMatchObject({ version: 1, payload: { score: 30 } });
    intake.stop();
    await settle();
    expect(core.listens('monitor-update')).toBe(false);
  });
});
