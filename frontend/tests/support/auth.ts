// A sign-in store without a service to reach: checked, and signed in as `email` unless that is
// null. It stands for a build with a sign-in service unless `configured` is false.
import type { Session } from '@supabase/supabase-js';
import type { Pinia } from 'pinia';
import { setAuthClient, type AuthClient } from '../../src/auth/client';
import { useAuthStore } from '../../src/stores/auth';

// A client whose every call answers at once without an error and without a session.
export function quietClient(): AuthClient {
  const ok = async () => ({ data: { session: null, user: null }, error: null });
  return {
    auth: {
      getSession: ok,
      signOut: async () => ({ error: null }),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
    },
  } as unknown as AuthClient;
}

export function checkedAuth(
  pinia: Pinia,
  email: string | null = 'tester@example.com',
  { configured = true }: { configured?: boolean } = {},
): { undo: () => void } {
  const undo = setAuthClient(configured ? quietClient() : null);
  const auth = useAuthStore(pinia);
  auth.ready = true;
  if (email !== null) {
    const session = { access_token: 'a', refresh_token: 'r', user: { id: 'tester', email } } as unknown as Session;
    auth.session = session;
    auth.user = session.user;
  }
  return { undo };
}
