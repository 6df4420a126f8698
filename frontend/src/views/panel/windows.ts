// The window moves of the control panel: its own window and the pet's. A window that is missing
// or refuses is left as it is.
import { getCurrentWindow, Window } from '@framework';

const ignore = () => {};

export async function showSelf(): Promise<void> {
  const win = getCurrentWindow();
  await win.show().catch(ignore);
  await win.setFocus().catch(ignore);
}

export async function hideSelf(): Promise<void> {
  await getCurrentWindow().hide().catch(ignore);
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
  await win.show().catch(ignore);
  await win.setFocus().catch(ignore);
}

export async function hidePet(): Promise<void> {
  await (await pet())?.hide().catch(ignore);
}
