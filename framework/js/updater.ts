// The page API of the updater: ask the configured endpoint for a newer version, then download
// and install it. The core verifies the package's signature before it installs anything.
import { Channel, invoke } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
    this.rawJson = meta.rawJson;
  }

  // Fetches and verifies the package; install() then puts it in place.
  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('download', this.rid, onEvent);
  }

  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('download_and_install', this.rid, onEvent);
  }
}

async function withProgress(command: string, rid: number, onEvent?: (event: DownloadEvent) => void) {
  const channel = new Channel<DownloadEvent>(onEvent);
  try {
    await invoke(`plugin:updater|${command}`, { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

// The newer version the endpoint offers, or null when this one is current.
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return meta ? new Update(meta) : null;
}
