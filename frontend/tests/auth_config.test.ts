import { afterEach, describe, expect, it, vi } from 'vitest';

type Env = { url?: string; key?: string; site?: string };

// The configuration is read when the module loads, from the values the build passes on.
async function configWith(env: Env) {
  vi.unstubAllEnvs();
  const names = { url: 'VITE_WOBBIN_AUTH_URL', key: 'VITE_WOBBIN_AUTH_KEY', site: 'VITE_WOBBIN_CONFIRM_SITE' } as const;
  for (const [field, name] of Object.entries(names)) vi.stubEnv(name, env[field as keyof Env] ?? '');
  vi.resetModules();
  const config = await import('../src/auth/config');
  const client = await import('../src/auth/client');
  return { ...config, made: client.createAuthClient(config.authConfig) };
}

afterEach(() => vi.unstubAllEnvs());

describe('sign-in configuration', () => {
  it.each([
    { what: 'nothing given', env: {}, configured: false },
    { what: 'an address alone', env: { url: 'https://abc.supabase.co' }, configured: false },
    { what: 'a key alone', env: { key: 'public-key' }, configured: false },
    { what: 'blanks', env: { url: '  ', key: ' \t' }, configured: false },
    { what: 'both', env: { url: ' https://abc.supabase.co ', key: ' public-key ' }, configured: true },
  ])('$what: configured $configured, with a client only then', async ({ env, configured }) => {
    const { authConfig, isConfigured, made } = await configWith(env);
    expect(isConfigured(authConfig)).toBe(configured);
    expect(made !== null).toBe(configured);
    expect(authConfig.url).toBe((env as Env).url?.trim() ?? '');
  });

  it('ships no address or key of its own', async () => {
    const { authConfig } = await configWith({});
    expect(authConfig.url).toBe('');
    expect(authConfig.publicKey).toBe('');
  });

  it.each([
    { site: undefined, redirect: '' },
    { site: 'https://accounts.example.org/', redirect: 'https://accounts.example.org/zh/auth/confirm/' },
  ])('sends confirmations to the confirmation page of $site', async ({ site, redirect }) => {
    const { authConfig } = await configWith({ url: 'https://abc.supabase.co', key: 'k', site });
    expect(authConfig.confirmRedirect).toBe(redirect);
  });
});
