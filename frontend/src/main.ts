import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { startDeepLinkIntake } from './boot/deep_links';
import { useAuthStore } from './stores/auth';
import { installLanguageSync, reflectLanguage, takeStoredLang } from './texts';
import { restoreSettings } from './persistence/settings_file';
import { getCurrentWindow } from '@framework';
import { roleForWindow, setRecordRole } from './persistence/sync';
// Loaded with the boot so the vector player's module is preloaded beside the others;
// the pet renderers and the gallery draw with it.
import './platform/vector_player';
import './style.css';

async function boot(): Promise<void> {
  // Before the boot, so a language chosen in another window while this one loads is not missed.
  installLanguageSync();
  // Settings written just before the program ended may have reached only the store file.
  await restoreSettings();
  takeStoredLang();
  reflectLanguage();
  // Before the first store: the pet window derives and writes the shared records, the others follow.
  setRecordRole(roleForWindow(getCurrentWindow().label));

  const pinia = createPinia();
  const app = createApp(App).use(pinia);
  // Restoring the session and taking sign-in links run beside the mount; neither is waited for.
  const auth = useAuthStore(pinia);
  void auth.init();
  void startDeepLinkIntake((url) => auth.setSessionFromUrl(url));
  app.mount('#app');
}

void boot();
