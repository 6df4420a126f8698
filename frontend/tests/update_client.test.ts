// The update client's states over a scripted updater and a hand-moved clock.
import { describe, expect, it } from 'vitest';
import type { DownloadEvent } from '@framework';
import {
  createUpdateClient,
  PERIODIC_CHECK_MS,
  startSilentUpdates,
  type PendingUpdate,
  type UpdateServices,
} from '../src/updates/client';
import { FakeClock } from './support/fake_clock';
import { settle } from './support/fake_core';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Each check answers from the queue: an update, null, or an error to throw.
function updater(answers: (PendingUpdate | null | Error)[] = []) {
  const calls = { check: 0, restart: 0 };
  const gate: { next: Deferred<PendingUpdate | null> | null } = { next: null };
  const services: UpdateServices = {
    configured: true,
    check: async () => {
      calls.check++;
      if (gate.next) return gate.next.promise;
      const a = answers.shift() ?? null;
      if (a instanceof Error) throw a;
      return a;
    },
    restart: async () => {
      calls.restart++;
    },
  };
  return { services, calls, gate };
}

// An update whose download plays the given events, then finishes or fails.
// An update found by a check; its download is not run by these tests.
const update = (version: string): PendingUpdate => ({ version, downloadAndInstall: async () => {} });

describe('update check', () => {
  it('a found update becomes available with its version', async () => {
    const { services } = updater([update('1.2.0')]);
    const client = createUpdateClient(services, new FakeClock());
    expect(client.status).toBe('idle');
    await client.checkForUpdate(false);
    expect(client.status).toBe('available');
    expect(client.newVersion).toBe('1.2.0');
  });

  it.each([
    { silent: true, none: 'idle', failed: 'idle', message: '' },
    { silent: false, none: 'up-to-date', failed: 'error', message: 'network down' },
  ])('silent=$silent: nothing found gives $none, a failure gives $failed', async ({ silent, none, failed, message }) => {
    const { services } = updater([null, new Error('network down')]);
    const client = createUpdateClient(services, new FakeClock());
    await client.checkForUpdate(silent);
    expect(client.status).toBe(none);
    if (none === 'up-to-date') client.checkForUpdate(false); // a second loud check within 3000 ms starts at once
    else await client.checkForUpdate(silent);
    await settle();
    expect(client.status).toBe(failed);
    expect(client.errorMessage).toBe(message);
  });

  it('a failure given as text is shown as that text; the next check clears it', async () => {
    const { services } = updater();
    services.check = () => Promise.reject('the update manifest is not valid JSON');
    const client = createUpdateClient(services, new FakeClock());
    await client.checkForUpdate(false);
    expect(client.errorMessage).toBe('the update manifest is not valid JSON');
    services.check = async () => null;
    await client.checkForUpdate(false);
    expect(client.errorMessage).toBe('');
    expect(client.status).toBe('up-to-date');
  });

  it('up-to-date returns to idle after 3000 ms, and an older reset never cuts a newer one short', async () => {
    const clock = new FakeClock();
    const { services } = updater([null, null]);
    const client = createUpdateClient(services, clock);
    await client.checkForUpdate(false);
    clock.advance(2000);
    await client.checkForUpdate(false);
    expect(client.status).toBe('up-to-date');
    clock.advance(1500); // the first check's 3000 ms are over
    expect(client.status).toBe('up-to-date');
    clock.advance(1500);
    expect(client.status).toBe('idle');
  });

  it('a check while one is running does nothing', async () => {
    const { services, calls, gate } = updater();
    gate.next = deferred();
    const client = createUpdateClient(services, new FakeClock());
    const first = client.checkForUpdate(false);
    await client.checkForUpdate(false);
    await client.checkForUpdate(true);
    expect(calls.check).toBe(1);
    expect(client.status).toBe('checking');
    gate.next.resolve(null);
    await first;
    expect(client.status).toBe('up-to-date');
  });

  it('after "available" silent checks leave it alone, a loud check asks again and forgets the old update', async () => {
    const { services, calls } = updater([update('1.2.0'), new Error('offline')]);
    const client = createUpdateClient(services, new FakeClock());
    await client.checkForUpdate(true);
    await client.checkForUpdate(true);
    expect(calls.check).toBe(1);
    expect(client.status).toBe('available');
    await client.checkForUpdate(false);
    expect(calls.check).toBe(2);
    expect(client.status).toBe('error');
    await client.downloadAndInstall(); // nothing pending any more
    expect(client.status).toBe('error');
  });
});

describe('periodic check', () => {
  it('the pet window checks at start and every six hours, silently, with one timer however often started', async () => {
    const clock = new FakeClock();
    const { services, calls } = updater([null, new Error('offline'), null]);
    const client = createUpdateClient(services, clock);
    startSilentUpdates(client);
    client.startPeriodicCheck();
    await settle();
    expect(calls.check).toBe(1);
    clock.advance(PERIODIC_CHECK_MS - 1);
    expect(calls.check).toBe(1);
    clock.advance(1);
    await settle();
    expect(calls.check).toBe(2);
    expect(client.status).toBe('idle');
    expect(client.errorMessage).toBe('');
    client.stopPeriodicCheck();
    clock.advance(PERIODIC_CHECK_MS * 3);
    expect(calls.check).toBe(2);
    expect(clock.pending).toBe(0);
  });
});

describe('a build without updates', () => {
  it('never asks the updater: silent checks stay idle, a manual check says not configured and can be repeated', async () => {
    const clock = new FakeClock();
    const { services, calls } = updater([update('1.2.0')]);
    services.configured = false;
    const client = createUpdateClient(services, clock);
    startSilentUpdates(client);
    clock.advance(PERIODIC_CHECK_MS);
    await settle();
    expect(client.status).toBe('idle');
    await client.checkForUpdate(false);
    expect(client.status).toBe('not-configured');
    expect(client.errorMessage).toBe('');
    clock.advance(PERIODIC_CHECK_MS);
    await settle();
    expect(client.status).toBe('not-configured');
    await client.checkForUpdate(false);
    expect(client.status).toBe('not-configured');
    expect(calls.check).toBe(0);
    client.stopPeriodicCheck();
  });
});

describe('download and install', () => {
  const started = (contentLength?: number): DownloadEvent => ({
    event: 'Started',
    data: contentLength === undefined ? {} : { contentLength },
  });
  const piece = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });

  function tracking(client: ReturnType<typeof createUpdateClient>, events: DownloadEvent[]) {
    const seen: number[] = [];
    return {
      seen,
      update: {
        version: '1.2.0',
        downloadAndInstall: async (onEvent: (e: DownloadEvent) => void) => {
          for (const e of events) {
            onEvent(e);
            seen.push(client.downloadProgress);
          }
        },
      } satisfies PendingUpdate,
    };
  }

  it.each([
    { name: 'announced 1000 bytes', events: [started(1000), piece(333), piece(333), piece(334)], progress: [0, 33, 67, 99, 100] },
    { name: 'no announced size', events: [started(), piece(10), piece(10), piece(10)], progress: [0, 1, 2, 3, 100] },
  ])('$name: progress goes $progress and the update is ready', async ({ events, progress }) => {
    const { services } = updater();
    const client = createUpdateClient(services, new FakeClock());
    const t = tracking(client, [...events, { event: 'Finished' }]);
    services.check = async () => t.update;
    await client.checkForUpdate(false);
    await client.downloadAndInstall();
    expect(t.seen).toEqual(progress);
    expect(client.status).toBe('ready');
  });

  it('progress without a size stops at 90 until the end', async () => {
    const { services } = updater();
    const client = createUpdateClient(services, new FakeClock());
    const t = tracking(client, [started(), ...Array.from({ length: 120 }, () => piece(1))]);
    services.check = async () => t.update;
    await client.checkForUpdate(false);
    await client.downloadAndInstall();
    expect(Math.max(...t.seen)).toBe(90);
  });

  it('a failed download shows its text and offers the check again; no second download runs meanwhile', async () => {
    const gate = deferred<void>();
    const { services } = updater();
    let downloads = 0;
    services.check = async () => ({
      version: '1.2.0',
      downloadAndInstall: () => {
        downloads++;
        return gate.promise;
      },
    });
    const client = createUpdateClient(services, new FakeClock());
    await client.checkForUpdate(false);
    const running = client.downloadAndInstall();
    expect(client.status).toBe('downloading');
    await client.downloadAndInstall();
    await client.checkForUpdate(false);
    expect(downloads).toBe(1);
    expect(client.status).toBe('downloading');
    gate.reject('the update package\'s signature does not verify against the configured key');
    await running;
    expect(client.status).toBe('error');
    expect(client.errorMessage).toBe("the update package's signature does not verify against the configured key");
  });

  it('restart asks the process service and swallows its failure', async () => {
    const { services, calls } = updater();
    const client = createUpdateClient(services, new FakeClock());
    await client.installAndRelaunch();
    expect(calls.restart).toBe(1);
    services.restart = async () => Promise.reject('no');
    await expect(client.installAndRelaunch()).resolves.toBeUndefined();
  });
});
