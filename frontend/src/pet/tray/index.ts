// Starts the tray animation of a page: it follows the current skin and the pet's movement.
import { watch } from 'vue';
import { createTrayAnimator, type TrayAnimator, type TrayFoundAnimation } from './animator';

export { createTrayAnimator, trayAnimationBytes, TRAY_ICON_SIZE, TRAY_MAX_FPS, TRAY_MAX_FRAMES } from './animator';
export type { TrayAnimator, TrayAnimatorDeps, TrayFoundAnimation } from './animator';

export interface TraySkinSource {
  currentManifest: { id: string };
  getAnimationForState(state: string): TrayFoundAnimation | null;
}

export interface TrayPetSource {
  movementState: string;
}

// Runs once at once, then whenever the description or the movement changes. A new description of
// the same skin counts too: the first one replaces a placeholder that has no animations under the
// same id, and waiting for an id change would leave the tray still until the pet next moves.
export function startTrayAnimation(skin: TraySkinSource, pet: TrayPetSource, animator: TrayAnimator = createTrayAnimator()): () => void {
  const stopWatching = watch(
    () => [skin.currentManifest, pet.movementState] as const,
    ([manifest, movement]) => animator.trigger(manifest.id, movement, skin.getAnimationForState(movement)),
    { immediate: true },
  );
  return () => {
    stopWatching();
    animator.stop();
  };
}
