// Starts the tray animation of a page: it follows the current skin and the pet's movement, and
// while a tool waits for the user it plays the waving animation and the tooltip names the tool.
import { invoke } from '@framework';
import { watch } from 'vue';
import { reportAs } from '../../platform/report';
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

// A tool that waits for the user: its name and, when known, the folder of its session.
export interface TrayWait {
  tool: string;
  folder: string | null;
}

const WAITING_ANIMATION = 'wave';

function tellTrayWait(wait: TrayWait | null): void {
  invoke('set_tray_waiting', { tool: wait?.tool ?? null, folder: wait?.folder ?? null }).catch(reportAs('showing the wait in the tray'));
}

// Runs once at once, then whenever the description, the movement or the wait changes. A new
// description of the same skin counts too: the first one replaces a placeholder that has no
// animations under the same id, and waiting for an id change would leave the tray still until
// the pet next moves. The tooltip is told only of changes; it starts plain.
export function startTrayAnimation(
  skin: TraySkinSource,
  pet: TrayPetSource,
  animator: TrayAnimator = createTrayAnimator(),
  waiting: () => TrayWait | null = () => null,
  tell: (wait: TrayWait | null) => void = tellTrayWait,
): () => void {
  const stopWatching = watch(
    () => [skin.currentManifest, waiting() ? WAITING_ANIMATION : pet.movementState] as const,
    ([manifest, state]) => animator.trigger(manifest.id, state, skin.getAnimationForState(state)),
    { immediate: true },
  );
  const stopTelling = watch(
    () => {
      const wait = waiting();
      return wait ? `${wait.tool}\u0000${wait.folder ?? ''}` : '';
    },
    () => tell(waiting()),
  );
  return () => {
    stopWatching();
    stopTelling();
    animator.stop();
  };
}
