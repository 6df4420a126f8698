// The pet window's own part of the root set-up: sizing the window after the skin and the peer
// strips, the developer tester's stored flag, and the two keyboard shortcuts.
import { computed, onMounted, onUnmounted } from 'vue';
import { petClock } from '../../model/pet/clock';
import type { usePetStore } from '../../stores/pet';
import type { useSkinStore } from '../../stores/skin';
import { buildPeerStrip, type useSocialStore } from '../../stores/social';
import type { DevTester } from './dev_tester';
import { petKeyAction, petWindowSize, startWindowSizing, toggleTasksWindow, withTesterRoom } from './window';

export interface PetWindowStores {
  pet: ReturnType<typeof usePetStore>;
  skin: ReturnType<typeof useSkinStore>;
  social: ReturnType<typeof useSocialStore>;
}

export function usePetWindow({ pet, skin, social }: PetWindowStores, tester: DevTester): void {
  const strip = computed(() => buildPeerStrip(social.onlinePeers, pet.dailySteps));
  const stopSizing = startWindowSizing(
    () => withTesterRoom(petWindowSize(skin.currentManifest.size, strip.value), tester.popoverOpen.value),
    petClock(),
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

  onMounted(() => {
    tester.loadFlag();
    window.addEventListener('keydown', onKey);
  });
  onUnmounted(() => {
    stopSizing();
    window.removeEventListener('keydown', onKey);
  });
}
