// The framework's page API: commands, events and windows.
export { invoke, Channel, setTransport, transport } from './core';
export type { Transport, InvokeArgs } from './core';
export { listen, once, unlisten, emit, emitTo, WINDOW_MOVED, WINDOW_RESIZED, WINDOW_CLOSE_REQUESTED } from './event';
export type { Event, EventCallback, UnlistenFn } from './event';
export { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition } from './dpi';
export {
  Window,
  CloseRequestedEvent,
  getCurrentWindow,
  getAllWindows,
  primaryMonitor,
  availableMonitors,
  monitorFromPoint,
  workAreaAt,
  cursorPosition,
} from './window';
export type { Monitor, Theme, WorkArea } from './window';
export { Store, load as loadStore, getStore } from './store';
export type { StoreOptions } from './store';
export * as autostart from './autostart';
export { check as checkUpdate, Update } from './updater';
export type { DownloadEvent } from './updater';
export { relaunch } from './process';
export { openUrl } from './opener';
export * as fs from './fs';
export { open as openDialog } from './dialog';
export type { OpenDialogOptions, DialogFilter } from './dialog';
