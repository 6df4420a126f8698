import { BRAND } from '../texts/brand';

// Where the pages reach the hosted sign-in service. These are deployment values: a build sets
// VITE_WOBBIN_AUTH_URL and VITE_WOBBIN_AUTH_KEY to its own project; the defaults below are the
// project the content policy lets the pages connect to (src/context/settings.h) and its public
// key, which carries only the anonymous role.
const DEFAULT_URL = 'https://wobbin-auth.supabase.co';
const DEFAULT_PUBLIC_KEY =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6IndvYmJpbmF1dGhwcm9qZWN0cmVmIiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU4NDMyMDAsImV4cCI6MjA4MTIwMzIwMH0.J0Puy7Tc2Npq8LonDM3tVqYhjzMTsRmzt6i7E3mmvk0';

// The maker's page that a confirmation e-mail links to.
export const CONFIRM_PATH = '/zh/auth/confirm/';

export interface AuthConfig {
  url: string;
  publicKey: string;
  confirmRedirect: string;
}

function pick(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

const env = import.meta.env as Record<string, unknown>;

export const authConfig: AuthConfig = {
  url: pick(env.VITE_WOBBIN_AUTH_URL, DEFAULT_URL).trim(),
  publicKey: pick(env.VITE_WOBBIN_AUTH_KEY, DEFAULT_PUBLIC_KEY).trim(),
  confirmRedirect: pick(env.VITE_WOBBIN_CONFIRM_SITE, BRAND.website).trim().replace(/\/+$/, '') + CONFIRM_PATH,
};

// The client exists only when both the address and the key are there.
export function isConfigured(config: Pick<AuthConfig, 'url' | 'publicKey'>): boolean {
  return config.url.trim() !== '' && config.publicKey.trim() !== '';
}
