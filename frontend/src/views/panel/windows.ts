// The window moves of the control panel: its own window and the pet's. A window that is missing
// or refuses is left as it is, and a refusal is reported.
import { getCurrentWindow, Window } from '@framework';
import { reportAs } from '../../platform/report';

// Focus is a wish the window manager may refuse; the window shows all the same.
const bestEffort = () => {};

export async function showSelf(): Promise<void> {
  const win = getCurrentWindow();
  await win.show().catch(reportAs('showing the control panel'));
  await win.setFocus().catch(bestEffort);
}

export async function hideSelf(): Promise<void> {
  await getCurrentWindow().hide().catch(reportAs('hiding the control panel'));
}

async function pet(): Promise<Window | null> {
  try {
    return await Window.getByLabel('pet');
  } catch {
    return null;
  }
}

export async function showPet(): Promise<void> {
  const win = await pet();
  if (!win) return;
  await win.show().catch(reportAs('showing the pet'));
  await win.setFocus().catch(bestEffort);
}

export async function hidePet(): Promise<void> {
  await (await pet())?.hide().catch(reportAs('hiding the pet'));
}
