// The update client: one per page, shared by everything in that page. It asks the updater for a
// newer version, downloads and installs it with progress, and restarts the program.
import { reactive } from 'vue';
import { checkUpdate, relaunch, type DownloadEvent } from '@framework';
import { systemClock, type Clock, type TimerHandle } from '../model/pet/clock';

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'up-to-date'
  | 'downloading'
  | 'ready'
  | 'error'
  | 'not-configured';

export const PERIODIC_CHECK_MS = 21_600_000;
export const UP_TO_DATE_SHOWN_MS = 3000;
// The version compiled into the pages; the about view shows it.
export const APP_VERSION = '1.0.0';

// What the client keeps of a found update.
export interface PendingUpdate {
  version: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdateServices {
  // False when the build has no update endpoint and key: nothing is asked, a manual check says so.
  configured: boolean;
  check(): Promise<PendingUpdate | null>;
  restart(): Promise<void>;
}

// Whether the build was given an update endpoint and key (WOBBIN_UPDATE_ENDPOINT and
// WOBBIN_UPDATER_PUBKEY, passed on as VITE_WOBBIN_UPDATES=1); the core's updater has the same values.
export const updatesConfigured = (import.meta.env as Record<string, unknown>).VITE_WOBBIN_UPDATES === '1';

export const frameworkUpdateServices: UpdateServices = {
  configured: updatesConfigured,
  check: () => checkUpdate(),
  restart: () => relaunch(),
};

export interface UpdateClient {
  readonly status: UpdateStatus;
  readonly newVersion: string;
  readonly errorMessage: string;
  readonly downloadProgress: number;
  checkForUpdate(silent?: boolean): Promise<void>;
  downloadAndInstall(): Promise<void>;
  installAndRelaunch(): Promise<void>;
  startPeriodicCheck(): void;
  stopPeriodicCheck(): void;
}

const failureText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function createUpdateClient(services: UpdateServices = frameworkUpdateServices, clock: Clock = systemClock): UpdateClient {
  const state = reactive({
    status: 'idle' as UpdateStatus,
    newVersion: '',
    errorMessage: '',
    downloadProgress: 0,
  });
  let pending: PendingUpdate | null = null;
  let total = 0;
  let downloaded = 0;
  let periodic: TimerHandle | null = null;
  let upToDateReset: TimerHandle | null = null;

  // A newer check owns the status; an older reset must not cut its "up-to-date" short.
  const cancelReset = () => {
    if (upToDateReset !== null) clock.clearTimeout(upToDateReset);
    upToDateReset = null;
  };

  async function checkForUpdate(silent = true): Promise<void> {
    if (state.status === 'checking' || state.status === 'downloading') return;
    if (silent && (state.status === 'available' || state.status === 'ready')) return;
    cancelReset();
    if (!services.configured) {
      pending = null;
      state.errorMessage = '';
      if (!silent) state.status = 'not-configured';
      return;
    }
    state.status = 'checking';
    state.errorMessage = '';
    pending = null;
    try {
      const update = await services.check();
      if (update) {
        pending = update;
        state.newVersion = update.version;
        state.status = 'available';
      } else if (silent) {
        state.status = 'idle';
      } else {
        state.status = 'up-to-date';
        upToDateReset = clock.setTimeout(() => {
          upToDateReset = null;
          if (state.status === 'up-to-date') state.status = 'idle';
        }, UP_TO_DATE_SHOWN_MS);
      }
    } catch (error) {
      pending = null;
      if (silent) {
        state.status = 'idle';
      } else {
        state.errorMessage = failureText(error);
        state.status = 'error';
      }
    }
  }

  function onDownloadEvent(event: DownloadEvent): void {
    if (event.event === 'Started') {
      total = event.data.contentLength ?? 0;
      downloaded = 0;
      state.downloadProgress = 0;
    } else if (event.event === 'Progress') {
      downloaded += event.data.chunkLength;
      state.downloadProgress =
        total > 0 ? Math.min(99, Math.round((downloaded / total) * 100)) : Math.min(state.downloadProgress + 1, 90);
    } else if (event.event === 'Finished') {
      state.downloadProgress = 100;
    }
  }

  async function downloadAndInstall(): Promise<void> {
    const update = pending;
    if (!update || state.status === 'downloading') return;
    cancelReset();
    state.status = 'downloading';
    state.downloadProgress = 0;
    total = 0;
    downloaded = 0;
    try {
      await update.downloadAndInstall(onDownloadEvent);
      state.status = 'ready';
    } catch (error) {
      state.errorMessage = failureText(error);
      state.status = 'error';
    }
  }

  async function installAndRelaunch(): Promise<void> {
    try {
      await services.restart();
    } catch {
      // the page stays as it is
    }
  }

  function startPeriodicCheck(): void {
    if (periodic !== null) return;
    periodic = clock.setInterval(() => void checkForUpdate(true), PERIODIC_CHECK_MS);
  }

  function stopPeriodicCheck(): void {
    if (periodic === null) return;
    clock.clearInterval(periodic);
    periodic = null;
  }

  return {
    get status() {
      return state.status;
    },
    get newVersion() {
      return state.newVersion;
    },
    get errorMessage() {
      return state.errorMessage;
    },
    get downloadProgress() {
      return state.downloadProgress;
    },
    checkForUpdate,
    downloadAndInstall,
    installAndRelaunch,
    startPeriodicCheck,
    stopPeriodicCheck,
  };
}

let pageClient: UpdateClient | null = null;

// This page's client, made on first use.
export function useUpdateClient(): UpdateClient {
  pageClient ??= createUpdateClient();
  return pageClient;
}

// Tests: the next useUpdateClient() makes a fresh client from these.
export function resetUpdateClient(services?: UpdateServices, clock?: Clock): void {
  pageClient = services ? createUpdateClient(services, clock) : null;
}

// The pet window: one silent check now, then one every six hours; it shows none of the results.
export function startSilentUpdates(client: UpdateClient = useUpdateClient()): void {
  void client.checkForUpdate(true);
  client.startPeriodicCheck();
}
