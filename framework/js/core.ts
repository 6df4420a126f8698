// The page side of the framework's IPC. The framework injects window.__FRAMEWORK__ into every
// page at document creation: the window label and the transport to the core.

export interface Transport {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  // Messages for one handler (events, channel data): (name, payload already parsed).
  registerHandler(fn: (name: string, payload: unknown) => void): number;
  unregisterHandler(id: number): void;
}

declare global {
  interface Window {
    __FRAMEWORK__?: Transport;
  }
}

let override: Transport | null = null;

// Tests put a fake transport here; null goes back to the injected one.
export function setTransport(t: Transport | null): void {
  override = t;
}

export function transport(): Transport {
  const t = override ?? (globalThis as { __FRAMEWORK__?: Transport }).__FRAMEWORK__;
  if (!t) throw new Error('framework transport is not available in this page');
  return t;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

// Calls a command of the core. Resolves with its JSON answer, rejects with its error string.
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let t: Transport;
  try {
    t = transport();
  } catch (e) {
    return Promise.reject(String((e as Error).message));
  }
  const payload = args instanceof ArrayBuffer ? new Uint8Array(args) : args;
  return t.invoke(cmd, payload) as Promise<T>;
}

// A stream of messages from a running command to the page (e.g. download progress).
// Pass it as an argument; the core sends messages to it while the command runs.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = transport().registerHandler((_name, payload) => this.onmessage(payload as T));
  }

  close(): void {
    transport().unregisterHandler(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}
