// The pet window's own part of the root set-up: sizing the window after the skin and the peer
// strips, the developer tester's stored flag, and the two keyboard shortcuts.
import { getCurrentWindow, type PhysicalPosition } from '@framework';
import { computed, onMounted, onUnmounted, watch } from 'vue';
import { petClock } from '../../model/pet/clock';
import type { usePetStore } from '../../stores/pet';
import type { useSkinStore } from '../../stores/skin';
import { buildPeerStrip, type useSocialStore } from '../../stores/social';
import type { DevTester } from './dev_tester';
import { startInputRegion } from './input_region';
import { petKeyAction, petWindowSize, setOwnSize, startWindowSizing, toggleTasksWindow, withTesterRoom, type ApplySize } from './window';

export interface PetWindowStores {
  pet: ReturnType<typeof usePetStore>;
  skin: ReturnType<typeof useSkinStore>;
  social: ReturnType<typeof useSocialStore>;
}

export function usePetWindow({ pet, skin, social }: PetWindowStores, tester: DevTester): void {
  const strip = computed(() => buildPeerStrip(social.onlinePeers, pet.dailySteps));
  // The popover's room can push the window off the screen's edge, and the window manager then
  // moves it in; once the window has shrunk again it goes back to where it was. A drag while
  // the popover is open is the user's own move, and stays.
  const win = getCurrentWindow();
  let placeBefore: PhysicalPosition | null = null;
  const stopPlace = watch(
    () => tester.popoverOpen.value,
    (open) => {
      if (!open) return;
      placeBefore = null;
      win.outerPosition().then(
        (p) => void (placeBefore = p),
        () => {},
      );
    },
  );
  const stopDrag = watch(
    () => pet.isDragging,
    (dragging) => {
      if (dragging) placeBefore = null;
    },
  );
  const applySize: ApplySize = async (width, height) => {
    await setOwnSize(width, height);
    if (placeBefore === null) return;
    // The core keeps the window's corner by the tray as its size changes; the popover's room
    // grows from the top left all the same, so the pet stays where it is.
    if (tester.popoverOpen.value) return void (await win.setPosition(placeBefore));
    const back = placeBefore;
    placeBefore = null;
    await win.setPosition(back);
  };
  const stopSizing = startWindowSizing(
    () => withTesterRoom(petWindowSize(skin.currentManifest.size, strip.value), tester.popoverOpen.value),
    petClock(),
    applySize,
  );

  function onKey(event: KeyboardEvent): void {
    const action = petKeyAction(event);
    if (action === 'tester') {
      event.preventDefault();
      // The shortcut is the deliberate switch: only it keeps the tester on for the next start.
      tester.toggle(true);
    } else if (action === 'tasks') {
      toggleTasksWindow();
    }
  }

  let stopRegion = () => {};
  onMounted(() => {
    tester.loadFlag();
    window.addEventListener('keydown', onKey);
    stopRegion = startInputRegion();
  });
  onUnmounted(() => {
    stopRegion();
    stopSizing();
    stopPlace();
    stopDrag();
    window.removeEventListener('keydown', onKey);
  });
}
