// The records the three windows share: the deriving window writes them, the others take them in
// and relay their decisions; the records stay bounded however many runs come and go.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AdapterRequest, AdapterResult } from '../src/model/execution/types';
import { createInterventionActions, relayedActions, serveRelayedActions, type RelayChannel } from '../src/model/interventions/actions';
import { createMonitorIntake } from '../src/boot/monitor_intake';
import { syncWorkflowFromStores } from '../src/model/pet/feed';
import { RECORDS } from '../src/persistence/record';
import { setRecordRole } from '../src/persistence/sync';
import { useInterventionStore } from '../src/stores/intervention';
import { useMonitorStore } from '../src/stores/monitor';
import { useSettingsStore } from '../src/stores/settings';
import { useTasksStore } from '../src/stores/tasks';
import { useWorkflowStore } from '../src/stores/workflow';
import { setLang } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { action, item } from './support/interventions';
import { coreTask } from './support/tasks';

const NOW = 1_800_000_000_000;

// What another window's write looks like to this one.
function storedElsewhere(key: string, value: string): void {
  localStorage.setItem(key, value);
  window.dispatchEvent(new StorageEvent('storage', { key, newValue: value }));
}

const envelope = (version: number, payload: unknown) => JSON.stringify({ version, savedAt: NOW, payload });

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  setLang('en');
  setActivePinia(createPinia());
  fakeCore('pet', (cmd) => (cmd === 'plugin:store|get' ? [null, false] : null));
});
afterEach(() => {
  setRecordRole('writer');
  vi.useRealTimers();
  dropCore();
});

describe('a following window', () => {
  it('takes in what the writer stores and writes none of the records itself', () => {
    setRecordRole('follower');
    const tasks = useTasksStore();
    const interventions = useInterventionStore();
    const workflow = useWorkflowStore();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');

    storedElsewhere(RECORDS.intervention.key, envelope(1, { items: [item('a', { status: 'held' })], lastUpdatedAt: 5 }));
    storedElsewhere(RECORDS.tasks.key, envelope(1, { tasks: [coreTask({ name: 'Build', taskId: 'b' })], lastUpdate: 7 }));
    storedElsewhere(RECORDS.workflow.key, envelope(2, { snapshot: { workflow: { id: 'w' }, runs: [], interventions: [], events: [] }, resume: null, lastUpdatedAt: 9 }));
    expect(interventions.items.map((i) => [i.id, i.status])).toEqual([['a', 'held']]);
    expect(tasks.tasks.map((t) => t.name)).toEqual(['Build']);
    expect(workflow.workflow?.id).toBe('w');
    // A text that is no record of this kind changes nothing.
    storedElsewhere(RECORDS.intervention.key, '{"version":7');
    expect(interventions.items).toHaveLength(1);

    setItem.mockClear();
    interventions.dismiss('a');
    tasks.updateTasks([], NOW);
    workflow.rebuildFromStores({ tasks: [], interventions: [] });
    expect(setItem).not.toHaveBeenCalled();
    expect(workflow.workflow?.id).toBe('w');
  });

  it('runs the monitor picture itself but leaves the interventions to the writer', () => {
    setRecordRole('follower');
    const monitor = useMonitorStore();
    const tasks = useTasksStore();
    const intervention = useInterventionStore();
    const reconcile = vi.spyOn(intervention, 'reconcile');
    const intake = createMonitorIntake({ monitor, tasks, intervention, settings: useSettingsStore() }, undefined, undefined, false);
    intake.processMonitorUpdate({ timestamp: NOW, activeTasks: [coreTask({ status: 'waiting', taskId: 't' })], providers: [] });
    expect(tasks.waitingCount).toBe(1);
    expect(tasks.lastUpdate).toBe(NOW);
    expect(reconcile).not.toHaveBeenCalled();
    expect(localStorage.getItem(RECORDS.monitor.key)).toBeNull();
  });
});

describe('settings across windows', () => {
  it('takes in a record another window wrote, privacy switches included, and does not write it back', () => {
    const settings = useSettingsStore();
    const record = { ...JSON.parse(localStorage.getItem('wobbin-settings')!), monitorPrivacy: { ai: true, git: false, process: true }, workspaceMode: 'focus' };
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    storedElsewhere('wobbin-settings', JSON.stringify(record));
    setItem.mockClear();
    window.dispatchEvent(new StorageEvent('storage', { key: 'wobbin-settings', newValue: JSON.stringify(record) }));
    expect(settings.monitorPrivacy).toEqual({ ai: true, git: false, process: true });
    expect(settings.workspaceMode).toBe('focus');
    expect(setItem).not.toHaveBeenCalled();
    // A change made here afterwards is written as usual.
    settings.setMonitorSourceEnabled('ai', false);
    expect(JSON.parse(localStorage.getItem('wobbin-settings')!).monitorPrivacy).toEqual({ ai: false, git: false, process: true });
  });

  it('follows the theme another window chose', () => {
    const settings = useSettingsStore();
    storedElsewhere('wobbin-theme', 'light');
    expect(settings.theme).toBe('light');
    storedElsewhere('wobbin-theme', 'neon');
    expect(settings.theme).toBe('light');
  });
});

// Two ends of one channel, as two windows' BroadcastChannels are.
function channelPair(): [RelayChannel, RelayChannel] {
  const listeners: [Set<(e: MessageEvent) => void>, Set<(e: MessageEvent) => void>] = [new Set(), new Set()];
  const end = (mine: number): RelayChannel => ({
    postMessage: (data) => queueMicrotask(() => listeners[1 - mine].forEach((l) => l({ data } as MessageEvent))),
    addEventListener: (_t, l) => void listeners[mine].add(l),
    removeEventListener: (_t, l) => void listeners[mine].delete(l),
  });
  return [end(0), end(1)];
}

describe('decisions relayed to the writer', () => {
  function writerWith(run: (r: AdapterRequest) => Promise<AdapterResult>) {
    const tasks = useTasksStore();
    const interventions = useInterventionStore();
    tasks.updateTasks([coreTask({ taskId: 't1', status: 'waiting' })], NOW);
    interventions.upsert(
      item('i1', {
        taskId: 't1',
        actions: [action('approve', { executionMode: 'provider_reply', payload: { sessionKey: 'S', idempotencyKey: 'k' } })],
      }),
    );
    return { interventions, ops: createInterventionActions({ interventions, tasks, runAdapter: run }) };
  }

  it('runs the bubble\'s approval in the writer once, however many clicks and windows ask', async () => {
    const run = vi.fn(async (): Promise<AdapterResult> => ({ ok: true, mode: 'provider_reply', summary: 'sent', adapterStatus: 'succeeded', metadata: {} }));
    const { interventions, ops } = writerWith(run);
    const [writerEnd, bubbleEnd] = channelPair();
    serveRelayedActions(ops, writerEnd);
    const bubble = relayedActions(bubbleEnd);

    const answers = await Promise.all([
      bubble.handleInterventionAction('i1', 'approve'),
      bubble.handleInterventionAction('i1', 'approve'),
      ops.handleInterventionAction('i1', 'approve'),
    ]);
    await settle();
    expect(run).toHaveBeenCalledTimes(1);
    expect(answers.filter((a) => a?.status === 'approved')).toHaveLength(1);
    // A later click gets the approval that went out, not a second one.
    expect(await bubble.handleInterventionAction('i1', 'approve')).toMatchObject({ status: 'approved' });
    expect(run).toHaveBeenCalledTimes(1);
    expect(interventions.findItem('i1')?.status).toBe('approved');
    bubble.stop();
  });

  it('settles as nothing done when no writer answers in time', async () => {
    vi.useFakeTimers();
    const [, lonely] = channelPair();
    const bubble = relayedActions(lonely, 1000);
    const answer = bubble.handleInterventionAction('i1', 'approve');
    vi.advanceTimersByTime(1000);
    expect(await answer).toBeNull();
  });
});

describe('records after many runs', () => {
  it('1,000 waiting runs, one after the other, keep every record under a fixed size', { timeout: 240_000 }, () => {
    const monitor = useMonitorStore();
    const tasks = useTasksStore();
    const intervention = useInterventionStore();
    const workflow = useWorkflowStore();
    const intake = createMonitorIntake({ monitor, tasks, intervention, settings: useSettingsStore() });
    const pet = { syncWorkflow: () => {} };
    for (let i = 0; i < 1000; i++) {
      const at = NOW + i * 60_000;
      vi.setSystemTime(at);
      const waiting = coreTask({ tool: 'claude', name: `Run ${i}`, taskId: 'shop', taskRunId: `run-${i}`, status: 'waiting', waitingFor: `step ${i}` });
      intake.processMonitorUpdate({ timestamp: at, providers: [{ providerId: 'claude', providerName: 'Claude', activity: 'active_high' }], activeTasks: [waiting] });
      // The workflow rebuilds with every tenth update here, which still fills its timeline.
      if (i % 10 === 9) syncWorkflowFromStores({ monitor, tasks, intervention, pet, workflow });
    }
    const size = (key: string) => (localStorage.getItem(key) ?? '').length;
    const sizes = Object.fromEntries(Object.values(RECORDS).map((r) => [r.key, size(r.key)]));
    console.log(`record sizes after 1,000 runs: ${JSON.stringify(sizes)}`);
    expect(intervention.items.length).toBeLessThanOrEqual(20);
    expect(intervention.activeInterventions).toHaveLength(1);
    expect(sizes[RECORDS.intervention.key]).toBeLessThan(80_000);
    // The timeline's 200 events are most of it.
    expect(sizes[RECORDS.workflow.key]).toBeLessThan(400_000);
    expect(sizes[RECORDS.tasks.key]).toBeLessThan(10_000);
    expect(sizes[RECORDS.monitor.key]).toBeLessThan(10_000);
  });
});
