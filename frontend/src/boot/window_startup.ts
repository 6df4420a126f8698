// The window handling the root component does for its window: close-to-hide for the control
// panel and the bubble, and the pet window's own start-up. A window operation or command that
// fails is reported and the page goes on as it was.
import { getCurrentWindow, invoke, listen, Window, type UnlistenFn } from '@framework';
import { watch } from 'vue';
import { reportAs } from '../platform/report';
import { usePetStore } from '../stores/pet';
import { useSettingsStore } from '../stores/settings';

// The core's word that Wobbin was started again while it runs: the pet waves back.
export const SECOND_LAUNCH_EVENT = 'second-launch';

// Focus is a wish the window manager may refuse; the window shows all the same.
const bestEffort = () => {};

async function subscribe(pending: Promise<UnlistenFn>, into: UnlistenFn[]): Promise<void> {
  try {
    into.push(await pending);
  } catch {
    // no notifications then
  }
}

// "social" and "tasks": a close request only hides the window, so its page stays loaded.
export async function hideOnClose(into: UnlistenFn[]): Promise<void> {
  const win = getCurrentWindow();
  await subscribe(
    win.onCloseRequested((event) => {
      event.preventDefault();
      void win.hide().catch(reportAs('hiding the window on close'));
    }),
    into,
  );
}

export async function startPetWindow(into: UnlistenFn[]): Promise<void> {
  const settings = useSettingsStore();
  const win = getCurrentWindow();
  const sendFullscreen = (visible: boolean) => invoke('set_show_over_fullscreen', { visible }).catch(reportAs('setting the pet over full-screen windows'));
  // Asked before the first show: changing it later makes the window anew, and a window made anew
  // in the middle of its first show could stay unseen.
  await sendFullscreen(settings.showOverFullscreen);
  await win.show().catch(reportAs('showing the pet'));
  if (!settings.initialSetupCompleted) {
    try {
      const social = await Window.getByLabel('social');
      if (social) {
        await social.show().catch(reportAs('showing the control panel for the first-run setup'));
        await social.setFocus().catch(bestEffort);
      }
    } catch {
      // no control panel to show
    }
  }
  const pet = usePetStore();
  await subscribe(listen(SECOND_LAUNCH_EVENT, () => pet.playInteraction('wave')), into);
  const place = () => void invoke('sync_tasks_window_position').catch(reportAs('placing the task bubble beside the pet'));
  await subscribe(win.onMoved(place), into);
  await subscribe(win.onResized(place), into);
  into.push(watch(() => settings.showOverFullscreen, (on) => void sendFullscreen(on)));
}
