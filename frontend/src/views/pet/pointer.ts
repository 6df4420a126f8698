// The pet window's pointer: a press held 150 ms drags the window, a click on the pet pats it, two
// within 250 ms poke it, and a right click toggles the control panel.
import { ref } from 'vue';
import type { Clock, TimerHandle } from '../../model/pet/clock';
import type { InteractionKind } from '../../model/pet/situation';

export const DRAG_DELAY_MS = 150;
export const CLICK_WINDOW_MS = 250;
export const DRAG_FLAG_RESET_MS = 50;

export interface PointerDeps {
  clock: Clock;
  startDragging(): Promise<unknown>;
  setDragging(on: boolean): void;
  play(kind: InteractionKind): void;
  toggleControlPanel(): void;
}

// A release counts as a click on the pet only over an HTML element of the pet's canvas box; the
// shapes a vector animation draws are not HTML elements.
export function isOnPet(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && target.closest('.pet-canvas') !== null;
}

export function createPetPointer(deps: PointerDeps) {
  const { clock } = deps;
  const isHovering = ref(false);
  const pressing = ref(false);
  let clickCandidate = true;
  let clickCount = 0;
  let dragTimer: TimerHandle | null = null;
  let clickTimer: TimerHandle | null = null;
  let flagTimer: TimerHandle | null = null;

  const cancel = (handle: TimerHandle | null): null => {
    if (handle !== null) clock.clearTimeout(handle);
    return null;
  };

  function enter(): void {
    isHovering.value = true;
  }

  function leave(): void {
    isHovering.value = false;
    pressing.value = false;
    dragTimer = cancel(dragTimer);
    clickCandidate = false;
  }

  function press(button: number): void {
    if (button !== 0) return;
    clickCandidate = true;
    pressing.value = true;
    dragTimer = cancel(dragTimer);
    dragTimer = clock.setTimeout(() => {
      dragTimer = null;
      clickCandidate = false;
      pressing.value = false;
      deps.setDragging(true);
      const off = () => deps.setDragging(false);
      try {
        deps.startDragging().then(off, off);
      } catch {
        off();
      }
    }, DRAG_DELAY_MS);
  }

  function release(onPet: boolean): void {
    pressing.value = false;
    dragTimer = cancel(dragTimer);
    if (clickCandidate && onPet) {
      clickCount += 1;
      clickTimer = cancel(clickTimer);
      if (clickCount >= 2) {
        clickCount = 0;
        deps.play('poke');
      } else {
        clickTimer = clock.setTimeout(() => {
          clickTimer = null;
          clickCount = 0;
          deps.play('pat');
        }, CLICK_WINDOW_MS);
      }
    }
    flagTimer = cancel(flagTimer);
    flagTimer = clock.setTimeout(() => {
      flagTimer = null;
      deps.setDragging(false);
    }, DRAG_FLAG_RESET_MS);
  }

  function dispose(): void {
    dragTimer = cancel(dragTimer);
    clickTimer = cancel(clickTimer);
    flagTimer = cancel(flagTimer);
  }

  return { isHovering, pressing, enter, leave, press, release, contextMenu: () => deps.toggleControlPanel(), dispose };
}

export type PetPointer = ReturnType<typeof createPetPointer>;
