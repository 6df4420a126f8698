// Who is signed in, as the control panel sees it: the sign-in store's account.
import { computed, type ComputedRef } from 'vue';
import { useAuthStore } from '../../stores/auth';

export interface PanelSession {
  // The first session check has finished.
  checked: boolean;
  signedIn: boolean;
  // May use the panel: signed in, or a build without a sign-in service.
  admitted: boolean;
  email: string | null;
}

export function usePanelSession(): ComputedRef<PanelSession> {
  const auth = useAuthStore();
  return computed(() => ({
    checked: auth.ready,
    signedIn: auth.isAuthenticated,
    admitted: auth.isAuthenticated || !auth.isConfigured,
    email: auth.user?.email?.trim() || null,
  }));
}
