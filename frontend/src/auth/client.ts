// The page's one client of the sign-in service, made on first use from the configuration.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { authConfig, isConfigured, type AuthConfig } from './config';

export type AuthClient = Pick<SupabaseClient, 'auth'>;

export interface ClientOptions {
  fetch?: typeof fetch;
  storage?: { getItem(key: string): string | null; setItem(key: string, value: string): void; removeItem(key: string): void };
}

// The session lives in local storage, so it survives restarts and all three windows share it;
// the page's own address never carries one.
export function createAuthClient(config: Pick<AuthConfig, 'url' | 'publicKey'>, options: ClientOptions = {}): AuthClient | null {
  if (!isConfigured(config)) return null;
  return createClient(config.url.trim(), config.publicKey.trim(), {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      ...(options.storage ? { storage: options.storage } : {}),
    },
    ...(options.fetch ? { global: { fetch: options.fetch } } : {}),
  });
}

let made = false;
let current: AuthClient | null = null;

export function authClient(): AuthClient | null {
  if (!made) {
    current = createAuthClient(authConfig);
    made = true;
  }
  return current;
}

// Puts another client (or none) in place of the page's; returns a function that undoes it.
export function setAuthClient(client: AuthClient | null): () => void {
  const previous = { made, current };
  made = true;
  current = client;
  return () => {
    made = previous.made;
    current = previous.current;
  };
}
