// What the pet view asks of the windows: its own size, the task bubble and the control panel.
// A window call or command that fails is reported; the pet stays as it was.
import { getCurrentWindow, invoke, LogicalSize, Window } from '@framework';
import { computed, watch } from 'vue';
import type { Clock, TimerHandle } from '../../model/pet/clock';
import { report, reportAs } from '../../platform/report';

export const SIZE_DEBOUNCE_MS = 100;

export function toggleTasksWindow(): void {
  void invoke('toggle_tasks_window').catch(reportAs('toggling the task bubble'));
}

export async function toggleControlPanel(): Promise<void> {
  try {
    const social = await Window.getByLabel('social');
    if (!social) return;
    if (await social.isVisible()) {
      await social.hide();
    } else {
      await social.show();
      await social.setFocus();
    }
  } catch (error) {
    // the panel stays as it was
    report('toggling the control panel', error);
  }
}

export interface SkinSize {
  width: number;
  height: number;
}

export interface StripWidths {
  behindWidth: number;
  aheadWidth: number;
}

// Room for the pet and the peer strips on both sides, plus the window's margins.
export function petWindowSize(skin: SkinSize | null | undefined, strip: StripWidths): { width: number; height: number } | null {
  if (!skin || !Number.isFinite(skin.width) || !Number.isFinite(skin.height)) return null;
  return { width: strip.behindWidth + skin.width + strip.aheadWidth + 16, height: skin.height + 22 };
}

// While the tester's popover is open the window grows right and down to hold it (it lies beside
// the pet, 150 px beyond the view's right edge); the pet keeps its place at the top left.
export const TESTER_ROOM = { right: 154, height: 164 } as const;

export function withTesterRoom<S extends { width: number; height: number }>(size: S | null, open: boolean): S | { width: number; height: number } | null {
  if (!size || !open) return size;
  return { width: size.width + TESTER_ROOM.right, height: Math.max(size.height, TESTER_ROOM.height) };
}

export type ApplySize = (width: number, height: number) => Promise<unknown>;

export const setOwnSize: ApplySize = (width, height) => getCurrentWindow().setSize(new LogicalSize(width, height));

// Follows the wanted size: each change restarts a short debounce, and only a size that differs
// from the last one applied is sent. Returns the stop.
export function startWindowSizing(
  wanted: () => { width: number; height: number } | null,
  clock: Clock,
  apply: ApplySize = setOwnSize,
): () => void {
  let last = { width: 0, height: 0 };
  let timer: TimerHandle | null = null;
  const size = computed(() => wanted());
  const key = computed(() => (size.value ? `${size.value.width}x${size.value.height}` : ''));
  const stopWatch = watch(
    key,
    () => {
      if (timer !== null) clock.clearTimeout(timer);
      timer = clock.setTimeout(() => {
        timer = null;
        const next = size.value;
        if (!next || (next.width === last.width && next.height === last.height)) return;
        // Remembered before the call: a failed change is tried again only on the next change.
        last = { ...next };
        try {
          void apply(next.width, next.height).catch(reportAs('sizing the pet window'));
        } catch (error) {
          report('sizing the pet window', error);
        }
      }, SIZE_DEBOUNCE_MS);
    },
    { immediate: true },
  );
  return () => {
    stopWatch();
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
}

export type PetKeyAction = 'tester' | 'tasks' | null;

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function petKeyAction(e: KeyPress): PetKeyAction {
  const key = typeof e.key === 'string' ? e.key.toLowerCase() : '';
  if ((e.ctrlKey || e.metaKey) && e.shiftKey && key === 'd') return 'tester';
  if (!e.ctrlKey && !e.metaKey && !e.altKey && key === 't') return 'tasks';
  return null;
}
