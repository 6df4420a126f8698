// Who is signed in, as the control panel sees it. There is no sign-in gate in this build, so the
// panel runs as a local session: admitted (the first-run setup can show) with no account.
import { computed, type ComputedRef } from 'vue';

export interface PanelSession {
  signedIn: boolean;
  email: string | null;
}

export function usePanelSession(): ComputedRef<PanelSession> {
  return computed(() => ({ signedIn: true, email: null }));
}
