import { BRAND } from '../texts/brand';

// Where the pages reach the hosted sign-in service. These are deployment values that a build is
// given (WOBBIN_AUTH_URL and WOBBIN_AUTH_KEY, passed on as VITE_WOBBIN_AUTH_URL and
// VITE_WOBBIN_AUTH_KEY); without them there is no client and the control panel needs no account.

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

// Without a site to confirm on there is no page to send confirmations to; the service uses its own.
function confirmPage(site: string): string {
  const base = site.replace(/\/+$/, '');
  return base ? base + CONFIRM_PATH : '';
}

const env = import.meta.env as Record<string, unknown>;

export const authConfig: AuthConfig = {
  url: pick(env.VITE_WOBBIN_AUTH_URL, '').trim(),
  publicKey: pick(env.VITE_WOBBIN_AUTH_KEY, '').trim(),
  confirmRedirect: confirmPage(pick(env.VITE_WOBBIN_CONFIRM_SITE, '').trim() || BRAND.website),
};

// The client exists only when both the address and the key are there.
export function isConfigured(config: Pick<AuthConfig, 'url' | 'publicKey'>): boolean {
  return config.url.trim() !== '' && config.publicKey.trim() !== '';
}
