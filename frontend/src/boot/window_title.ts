// The pet's and the bubble's window titles follow the page's language, as the control panel's
// does (it sets its own); the titles configured in the core are the Chinese ones.
import { getCurrentWindow } from '@framework';
import { watch, type WatchStopHandle } from 'vue';
import { reportAs } from '../platform/report';
import { lang, t, type TextKey } from '../texts';

const TITLE_KEYS: Readonly<Record<string, TextKey>> = { pet: 'brand', tasks: 'tasksWindowTitle' };

export function followWindowTitle(label: string): WatchStopHandle | null {
  const key = TITLE_KEYS[label];
  if (key === undefined) return null;
  const win = getCurrentWindow();
  const apply = () => {
    const title = t(key);
    document.title = title;
    void win.setTitle(title).catch(reportAs('setting the window title'));
  };
  // The core opens the windows with their Chinese titles: only another language needs a call.
  if (lang.value !== 'zh') apply();
  return watch(lang, apply);
}
