// A sign-in store without a service: checked, and signed in as `email` unless that is null.
import type { Session } from '@supabase/supabase-js';
import type { Pinia } from 'pinia';
import { setAuthClient } from '../../src/auth/client';
import { useAuthStore } from '../../src/stores/auth';

export function checkedAuth(pinia: Pinia, email: string | null = 'tester@example.com'): { undo: () => void } {
  const undo = setAuthClient(null);
  const auth = useAuthStore(pinia);
  auth.ready = true;
  if (email !== null) {
    const session = { access_token: 'a', refresh_token: 'r', user: { id: 'tester', email } } as unknown as Session;
    auth.session = session;
    auth.user = session.user;
  }
  return { undo };
}
