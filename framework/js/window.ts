import { invoke, transport } from './core';
import { listen, WINDOW_CLOSE_REQUESTED, WINDOW_MOVED, WINDOW_RESIZED } from './event';
import type { EventCallback, UnlistenFn } from './event';
import { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize } from './dpi';

export type Theme = 'light' | 'dark';

export interface WorkArea {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  workArea: WorkArea;
}

interface RawMonitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
  workArea: WorkArea;
}

function toMonitor(m: RawMonitor | null): Monitor | null {
  if (!m) return null;
  return {
    name: m.name,
    position: new PhysicalPosition(m.position.x, m.position.y),
    size: new PhysicalSize(m.size.width, m.size.height),
    scaleFactor: m.scaleFactor,
    workArea: m.workArea,
  };
}

export class CloseRequestedEvent {
  private prevented = false;
  constructor(readonly windowLabel: string) {}
  preventDefault(): void {
    this.prevented = true;
  }
  isPreventDefault(): boolean {
    return this.prevented;
  }
}

export class Window {
  constructor(readonly label: string) {}

  // The window with this label, or null when there is none.
  static async getByLabel(label: string): Promise<Window | null> {
    const labels = await invoke<string[]>('plugin:window|get_all_windows');
    return labels.includes(label) ? new Window(label) : null;
  }

  static async getAll(): Promise<Window[]> {
    const labels = await invoke<string[]>('plugin:window|get_all_windows');
    return labels.map((l) => new Window(l));
  }

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${cmd}`, { label: this.label, ...args });
  }

  show(): Promise<void> { return this.call('show'); }
  hide(): Promise<void> { return this.call('hide'); }
  close(): Promise<void> { return this.call('close'); }
  isVisible(): Promise<boolean> { return this.call('is_visible'); }
  isFocused(): Promise<boolean> { return this.call('is_focused'); }
  setFocus(): Promise<void> { return this.call('set_focus'); }
  startDragging(): Promise<void> { return this.call('start_dragging'); }
  // Where the window takes pointer input (logical pixels from its corner); null: everywhere.
  setInputRegion(rects: { x: number; y: number; width: number; height: number }[] | null): Promise<void> {
    return this.call('set_input_region', { rects });
  }
  setTitle(title: string): Promise<void> { return this.call('set_title', { value: title }); }
  title(): Promise<string> { return this.call('title'); }
  // null follows the system. The page's own prefers-color-scheme is not changed.
  setTheme(theme: Theme | null): Promise<void> { return this.call('set_theme', { value: theme }); }
  theme(): Promise<Theme> { return this.call('theme'); }
  setAlwaysOnTop(on: boolean): Promise<void> { return this.call('set_always_on_top', { value: on }); }
  isAlwaysOnTop(): Promise<boolean> { return this.call('is_always_on_top'); }
  scaleFactor(): Promise<number> { return this.call('scale_factor'); }

  setSize(size: LogicalSize | PhysicalSize): Promise<void> {
    return this.call('set_size', { value: { type: size.type, width: size.width, height: size.height } });
  }

  setPosition(position: LogicalPosition | PhysicalPosition): Promise<void> {
    return this.call('set_position', { value: { type: position.type, x: position.x, y: position.y } });
  }

  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>('outer_position');
    return new PhysicalPosition(p.x, p.y);
  }

  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>('inner_position');
    return new PhysicalPosition(p.x, p.y);
  }

  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>('outer_size');
    return new PhysicalSize(s.width, s.height);
  }

  async innerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>('inner_size');
    return new PhysicalSize(s.width, s.height);
  }

  async currentMonitor(): Promise<Monitor | null> {
    return toMonitor(await this.call<RawMonitor | null>('current_monitor'));
  }

  // Events of this window, delivered to this window's page.
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen<T>(event, handler);
  }

  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return listen<{ x: number; y: number }>(WINDOW_MOVED, (e) =>
      handler({ ...e, payload: new PhysicalPosition(e.payload.x, e.payload.y) }),
    );
  }

  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return listen<{ width: number; height: number }>(WINDOW_RESIZED, (e) =>
      handler({ ...e, payload: new PhysicalSize(e.payload.width, e.payload.height) }),
    );
  }

  // While a handler is registered the core holds system close requests and asks the page.
  // A handler that does not call preventDefault() lets the window close.
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen(WINDOW_CLOSE_REQUESTED, async () => {
      const evt = new CloseRequestedEvent(this.label);
      await handler(evt);
      if (!evt.isPreventDefault()) {
        await this.call('close', { confirmed: true }).catch(() => {});
      }
    });
  }
}

let current: Window | null = null;

// This page's window; its label is known synchronously from the first line of page code.
export function getCurrentWindow(): Window {
  const label = transport().label;
  if (!current || current.label !== label) current = new Window(label);
  return current;
}

export function getAllWindows(): Promise<Window[]> {
  return Window.getAll();
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return toMonitor(await invoke<RawMonitor | null>('plugin:window|primary_monitor'));
}

export async function availableMonitors(): Promise<Monitor[]> {
  const list = await invoke<RawMonitor[]>('plugin:window|available_monitors');
  return list.map((m) => toMonitor(m)!);
}

// The monitor at a physical point (or the nearest one).
export async function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return toMonitor(await invoke<RawMonitor | null>('plugin:window|monitor_from_point', { x, y }));
}

// The work area at a physical point (the nearest monitor's when none is under it).
export async function workAreaAt(x: number, y: number): Promise<WorkArea | null> {
  const m = await monitorFromPoint(x, y);
  return m ? m.workArea : null;
}

export async function cursorPosition(): Promise<PhysicalPosition> {
  const p = await invoke<{ x: number; y: number }>('plugin:window|cursor_position');
  return new PhysicalPosition(p.x, p.y);
}
