// The page side of "monitor-update": one intake per window. Each update is normalised, filtered
// by the privacy settings and handed to the stores in a fixed order, all in one synchronous run,
// so no view sees one store updated and the next not yet.
import { listen, type UnlistenFn } from '@framework';
import { getCurrentInstance, inject, onMounted, onUnmounted, provide, watch, type InjectionKey, type WatchStopHandle } from 'vue';
import { useMonitorStore } from '../stores/monitor';
import { useSettingsStore, type MonitorPrivacy } from '../stores/settings';
import { useInterventionStore } from '../stores/intervention';
import { useTasksStore } from '../stores/tasks';
import type { InterventionItemInput } from '../model/interventions';
import { deriveInterventions } from '../model/interventions/derive';
import { normalizeMonitorUpdate } from '../model/monitor/normalize';
import { withoutDismissedErrors } from '../model/monitor/privacy';
import { isFiniteNumber } from '../model/monitor/read';
import type { NormalizedMonitorUpdate } from '../model/monitor/types';
import {
  createInterventionActions,
  listenToActionEvents,
  openRelayChannel,
  relayedActions,
  serveRelayedActions,
  type InterventionActions,
} from '../model/interventions/actions';
import { isRecordWriter } from '../persistence/sync';

export const MONITOR_UPDATE_EVENT = 'monitor-update';

// The stores an update feeds, in the order it feeds them.
export interface IntakeTargets {
  monitor: { updateFromEvent(update: NormalizedMonitorUpdate): void };
  tasks: { updateTasks(list: readonly unknown[], time: number): void };
  intervention: {
    // The tools whose error the user dismissed; none when absent.
    readonly dismissedErrorSources?: ReadonlySet<string>;
    expireStale(now: number): void;
    reconcile(items: InterventionItemInput[], now: number): void;
  };
  settings: { monitorPrivacy: MonitorPrivacy };
}

export type Subscribe = (event: string, handler: (payload: unknown) => void) => Promise<UnlistenFn>;

const subscribeWithFramework: Subscribe = (event, handler) => listen(event, (e) => handler(e.payload));

export interface MonitorIntake {
  processMonitorUpdate(raw: unknown): void;
  start(): void;
  stop(): void;
  readonly lastUpdate: unknown;
}

// Puts the intake's listeners on the page window and answers how to take them off again.
export type WindowListeners = () => () => void;

// `derives`: this window derives the interventions; the others take them in from it.
export function createMonitorIntake(
  targets: IntakeTargets,
  subscribe: Subscribe = subscribeWithFramework,
  windowListeners: WindowListeners = () => () => {},
  derives: boolean = true,
): MonitorIntake {
  let lastUpdate: unknown = undefined;
  let hasUpdate = false;
  let active = true;
  let subscription: UnlistenFn | null = null;
  let privacyWatch: WatchStopHandle | null = null;
  let dismissWatch: WatchStopHandle | null = null;
  let removeWindowListeners: (() => void) | null = null;

  function processMonitorUpdate(raw: unknown): void {
    lastUpdate = raw;
    hasUpdate = true;
    const update = normalizeMonitorUpdate(raw, targets.settings);
    // The interventions are derived from the whole update, so a dismissed one stays dismissed.
    const shown = withoutDismissedErrors(update, targets.intervention.dismissedErrorSources ?? new Set());
    targets.monitor.updateFromEvent(shown);
    // The core always stamps its updates; an unstamped one counts as received now.
    const time = isFiniteNumber(update.timestamp) ? update.timestamp : Date.now();
    targets.tasks.updateTasks(shown.activeTasks ?? [], time);
    if (!derives) return;
    targets.intervention.expireStale(time);
    targets.intervention.reconcile(deriveInterventions(update.activeTasks, time, update.monitorHealth), time);
  }

  // A privacy change in this window shows at once on what the window already received.
  privacyWatch = watch(
    () => targets.settings.monitorPrivacy,
    () => {
      if (hasUpdate) processMonitorUpdate(lastUpdate);
    },
    { deep: true, flush: 'sync' },
  );

  // So does a dismissed error.
  dismissWatch = watch(
    () => [...(targets.intervention.dismissedErrorSources ?? [])].join('\n'),
    () => {
      if (hasUpdate) processMonitorUpdate(lastUpdate);
    },
    { flush: 'sync' },
  );

  function start(): void {
    removeWindowListeners?.();
    removeWindowListeners = windowListeners();
    subscribe(MONITOR_UPDATE_EVENT, (payload) => {
      if (active) processMonitorUpdate(payload);
    }).then(
      (off) => {
        if (active) subscription = off;
        else off();
      },
      // Without the subscription the window keeps showing what it restored.
      () => {},
    );
  }

  function stop(): void {
    active = false;
    subscription?.();
    subscription = null;
    privacyWatch?.();
    privacyWatch = null;
    dismissWatch?.();
    dismissWatch = null;
    removeWindowListeners?.();
    removeWindowListeners = null;
  }

  return {
    processMonitorUpdate,
    start,
    stop,
    get lastUpdate() {
      return lastUpdate;
    },
  };
}

export type MonitorBridge = Pick<
  InterventionActions,
  'presentInterventions' | 'handleInterventionAction' | 'applyProviderReplyCompletionPatch'
> & { processMonitorUpdate(raw: unknown): void };

const MONITOR_BRIDGE: InjectionKey<MonitorBridge> = Symbol('monitor-bridge');

// The window's intake, made while the root component is set up: it listens from mount to unmount.
// The components below the root reach its action operations through `useMonitorBridge`. In the
// deriving window they run here; in the others they are relayed to it.
export function createMonitorBridge(): MonitorBridge {
  const tasks = useTasksStore();
  const intervention = useInterventionStore();
  const derives = isRecordWriter();
  const actions = createInterventionActions({ interventions: intervention, tasks });
  const channel = openRelayChannel();
  const relayed = derives ? null : relayedActions(channel);
  const intake = createMonitorIntake(
    { monitor: useMonitorStore(), tasks, intervention, settings: useSettingsStore() },
    subscribeWithFramework,
    () => {
      if (!derives) return () => {};
      const stopEvents = listenToActionEvents(actions.applyProviderReplyCompletionPatch);
      const stopServing = serveRelayedActions(actions, channel);
      return () => {
        stopEvents();
        stopServing();
      };
    },
    derives,
  );
  onMounted(intake.start);
  onUnmounted(() => {
    intake.stop();
    relayed?.stop();
    channel?.close?.();
  });
  const bridge: MonitorBridge = {
    presentInterventions: relayed?.presentInterventions ?? actions.presentInterventions,
    handleInterventionAction: relayed?.handleInterventionAction ?? actions.handleInterventionAction,
    applyProviderReplyCompletionPatch: actions.applyProviderReplyCompletionPatch,
    processMonitorUpdate: intake.processMonitorUpdate,
  };
  if (getCurrentInstance()) provide(MONITOR_BRIDGE, bridge);
  return bridge;
}

export const useMonitorBridge = (): MonitorBridge | null => inject(MONITOR_BRIDGE, null);
