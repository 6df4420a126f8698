import { invoke, transport } from './core';

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

// Window events raised by the framework for the window's own page.
export const WINDOW_MOVED = 'window:moved';
export const WINDOW_RESIZED = 'window:resized';
export const WINDOW_CLOSE_REQUESTED = 'window:close-requested';

// Listens for an event sent to every window or to this page's window. Resolves once the core
// has registered the listener; the returned function removes it.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const t = transport();
  const id = t.registerHandler((name, payload) => handler({ event: name, id, payload: payload as T }));
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (e) {
    t.unregisterHandler(id);
    throw e;
  }
  return () => {
    void unlisten(event, id);
  };
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let off: UnlistenFn | null = null;
  let fired = false;
  off = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    off?.();
    handler(e);
  });
  return off;
}

export async function unlisten(event: string, id: number): Promise<void> {
  transport().unregisterHandler(id);
  await invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
}

// Sends an event to every window.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

// Sends an event to the window with this label.
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
