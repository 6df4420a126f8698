import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAuthClient, setAuthClient, type AuthClient } from '../src/auth/client';
import { CONFIRM_PATH } from '../src/auth/config';
import { authMessage, UNCONFIRMED_MESSAGE } from '../src/auth/messages';
import { setAuthClock, useAuthStore, VERIFICATION_CHECK_MS } from '../src/stores/auth';
import { startAuthService, TEST_PUBLIC_KEY, type AuthService } from './support/auth_service';
import { FakeClock } from './support/fake_clock';
// A build with a site to confirm sign-ups on.
vi.hoisted(() => {
  (import.meta.env as Record<string, string>).VITE_WOBBIN_CONFIRM_SITE = 'https://maker.example';
});

let service: AuthService;
let client: AuthClient;
let clock: FakeClock;
const undo: (() => void)[] = [];

// The session store the client persists into, shared by the "windows" of one test.
let saved = new Map<string, string>();
const storage = {
  getItem: (k: string) => saved.get(k) ?? null,
  setItem: (k: string, v: string) => void saved.set(k, v),
  removeItem: (k: string) => void saved.delete(k),
};

function newClient(): AuthClient {
  const made = createAuthClient({ url: service.url, publicKey: TEST_PUBLIC_KEY }, { storage });
  if (!made) throw new Error('no client');
  made.auth.stopAutoRefresh();
  return made;
}

// A fresh page: its own store library, store and client over the shared storage.
function page() {
  setActivePinia(createPinia());
  client = newClient();
  undo.push(setAuthClient(client));
  return useAuthStore();
}

beforeAll(async () => {
  service = await startAuthService();
});
afterAll(() => service.close());

beforeEach(() => {
  saved = new Map();
  service.requests.length = 0;
  clock = new FakeClock();
  undo.push(setAuthClock(clock));
});
afterEach(() => {
  for (const u of undo.splice(0).reverse()) u();
});

// Runs the watcher's next check and waits for its request to settle.
async function nextCheck(store: ReturnType<typeof useAuthStore>, seen: number) {
  clock.advance(VERIFICATION_CHECK_MS);
  await vi.waitFor(() => expect(service.count('POST /token?grant_type=password')).toBe(seen));
  await vi.waitFor(() => expect(store.verificationWatcherActive ? clock.pending : 0).toBe(store.verificationWatcherActive ? 1 : 0));
}

describe('sign-in', () => {
  it('signs in with a password and keeps the session for the next page', async () => {
    service.addAccount('ann@example.com', 'secret1');
    const store = page();
    await store.init();
    expect(store.ready).toBe(true);
    expect(store.isAuthenticated).toBe(false);

    const result = await store.signIn('ann@example.com', 'secret1');
    expect(result).toEqual({ success: true, message: '登录成功。' });
    expect(store.isAuthenticated).toBe(true);
    expect(store.user?.email).toBe('ann@example.com');
    expect(store.loading).toBe(false);
    expect(store.error).toBe('');

    const next = page();
    await next.init();
    expect(next.isAuthenticated).toBe(true);
    expect(next.session?.access_token).toBe(store.session?.access_token);
  });

  const failures: { name: string; status: number; body: Record<string, unknown>; message: string }[] = [
    { name: 'the service text', status: 400, body: { msg: 'Invalid login credentials' }, message: 'Invalid login credentials' },
    { name: 'unconfirmed in any capitals', status: 400, body: { msg: 'EMAIL Not Confirmed' }, message: UNCONFIRMED_MESSAGE },
    { name: 'unverified', status: 400, body: { message: 'Email not verified yet' }, message: UNCONFIRMED_MESSAGE },
    { name: 'rate limit', status: 429, body: { msg: 'Request rate limit reached' }, message: 'Request rate limit reached' },
  ];

  it.each(failures)('a failure answers $name and leaves the session as it was', async ({ status, body, message }) => {
    const store = page();
    await store.init();
    service.force('POST /token?grant_type=password', { status, body });
    const result = await store.signIn('ann@example.com', 'secret1');
    expect(result).toEqual({ success: false, message });
    expect(store.error).toBe(message);
    expect(store.loading).toBe(false);
    expect(store.session).toBeNull();
    service.force('POST /token?grant_type=password', null);
  });

  it('an unreachable service fails with the client\u2019s text, signed out', async () => {
    const store = page();
    await store.init();
    const offline = createAuthClient({ url: 'http://127.0.0.1:1', publicKey: TEST_PUBLIC_KEY }, { storage });
    offline!.auth.stopAutoRefresh();
    undo.push(setAuthClient(offline));
    setActivePinia(createPinia());
    const cut = useAuthStore();
    const result = await cut.signIn('ann@example.com', 'secret1');
    expect(result.success).toBe(false);
    expect(result.message).not.toBe('');
    expect(cut.error).toBe(result.message);
    expect(cut.isAuthenticated).toBe(false);
  });
});

describe('confirmation watcher', () => {
  it('an unconfirmed sign-in waits, and confirming elsewhere signs in at the next check', async () => {
    service.addAccount('bo@example.com', 'secret1', false);
    const store = page();
    await store.init();
    const result = await store.signIn('bo@example.com', 'secret1');
    expect(result).toEqual({ success: false, message: UNCONFIRMED_MESSAGE });
    expect(store.verificationWatcherActive).toBe(true);
    expect(store.verificationPendingEmail).toBe('bo@example.com');

    await nextCheck(store, 2);
    expect(store.verificationWatcherActive).toBe(true);

    service.confirm('bo@example.com');
    await nextCheck(store, 3);
    expect(store.isAuthenticated).toBe(true);
    expect(store.verificationWatcherActive).toBe(false);
    expect(store.verificationPendingEmail).toBe('');
    expect(store.error).toBe('');

    clock.advance(VERIFICATION_CHECK_MS * 3);
    await Promise.resolve();
    expect(service.count('POST /token?grant_type=password')).toBe(3);
  });

  it('another error at a check stops the watcher and shows it', async () => {
    service.addAccount('cy@example.com', 'secret1', false);
    const store = page();
    await store.signIn('cy@example.com', 'secret1');
    service.force('POST /token?grant_type=password', { status: 400, body: { msg: 'Invalid login credentials' } });
    await nextCheck(store, 2);
    expect(store.verificationWatcherActive).toBe(false);
    expect(store.error).toBe('Invalid login credentials');
    expect(clock.pending).toBe(0);
    service.force('POST /token?grant_type=password', null);
  });

  it('does not start for a blank address or password, and sign-out stops it', async () => {
    const store = page();
    store.startVerificationWatcher('  ', 'secret1');
    store.startVerificationWatcher('dee@example.com', '   ');
    expect(store.verificationWatcherActive).toBe(false);
    expect(clock.pending).toBe(0);

    store.startVerificationWatcher('  dee@example.com ', 'secret1');
    expect(store.verificationPendingEmail).toBe('dee@example.com');
    await store.signOut();
    expect(store.verificationWatcherActive).toBe(false);
    expect(clock.pending).toBe(0);
  });
});

describe('sign-up and resend', () => {
  it('a sign-up that needs confirmation starts the watcher with the confirmation page as redirect', async () => {
    const store = page();
    const result = await store.signUp('eve@example.com', 'secret1');
    expect(result).toEqual({
      success: true,
      requiresEmailConfirmation: true,
      message: '注册成功。请去邮箱点击验证链接；如果你在其他设备完成验证，这里会自动继续登录。',
    });
    expect(service.signups.at(-1)?.redirectTo).toBe(`https://maker.example${CONFIRM_PATH}`);
    expect(store.verificationWatcherActive).toBe(true);
    expect(store.session).toBeNull();
  });

  it('a sign-up with a session at once stops the watcher and signs in through the state change', async () => {
    service.autoConfirm = true;
    const store = page();
    await store.init();
    store.startVerificationWatcher('old@example.com', 'secret1');
    const result = await store.signUp('fay@example.com', 'secret1');
    service.autoConfirm = false;
    expect(result).toEqual({ success: true, requiresEmailConfirmation: false, message: '注册成功。' });
    expect(store.verificationWatcherActive).toBe(false);
    await vi.waitFor(() => expect(store.user?.email).toBe('fay@example.com'));
  });

  it('a refused sign-up answers the service text', async () => {
    const store = page();
    const result = await store.signUp('gus@example.com', '123');
    expect(result).toEqual({ success: false, requiresEmailConfirmation: false, message: 'Password should be at least 6 characters.' });
    expect(store.error).toBe(result.message);
  });

  it('resends the sign-up confirmation, and reports a refusal', async () => {
    const store = page();
    expect(await store.resendVerification('eve@example.com')).toEqual({
      success: true,
      message: '验证邮件已重新发送，请检查收件箱和垃圾箱。',
    });
    expect(service.resends.at(-1)).toEqual({ email: 'eve@example.com', type: 'signup' });
    service.force('POST /resend', { status: 429, body: { msg: 'For security purposes, you can only request this once every 60 seconds' } });
    const refused = await store.resendVerification('eve@example.com');
    service.force('POST /resend', null);
    expect(refused).toEqual({ success: false, message: 'For security purposes, you can only request this once every 60 seconds' });
    expect(store.error).toBe(refused.message);
  });
});

describe('sign-out and restore', () => {
  it('sign-out ends the session in this page and for the next', async () => {
    service.addAccount('hal@example.com', 'secret1');
    const store = page();
    await store.init();
    await store.signIn('hal@example.com', 'secret1');
    await store.signOut();
    expect(store.session).toBeNull();
    expect(store.user).toBeNull();
    expect(store.error).toBe('');
    expect(service.count('POST /logout')).toBe(1);

    const next = page();
    await next.init();
    expect(next.isAuthenticated).toBe(false);
  });

  it('a failed sign-out keeps the session and shows the text', async () => {
    service.addAccount('ida@example.com', 'secret1');
    const store = page();
    await store.signIn('ida@example.com', 'secret1');
    service.force('POST /logout', { status: 400, body: { msg: 'Sign-out refused' } });
    await store.signOut();
    service.force('POST /logout', null);
    expect(store.error).toBe('Sign-out refused');
    expect(store.isAuthenticated).toBe(true);
    expect(store.loading).toBe(false);
  });

  it('init runs once; an expired stored session whose refresh is refused leaves the page signed out and ready', async () => {
    const store = page();
    await store.init();
    await store.init();
    expect(service.requests).toEqual([]);

    const key = (client.auth as unknown as { storageKey: string }).storageKey;
    saved.set(
      key,
      JSON.stringify({ access_token: 'a.b.c', refresh_token: 'gone', expires_at: 1, expires_in: 1, token_type: 'bearer', user: {} }),
    );
    const next = page();
    await next.init();
    expect(next.ready).toBe(true);
    expect(next.loading).toBe(false);
    expect(next.isAuthenticated).toBe(false);
    // The refresh was refused, so the stored session is gone; the first state change clears the text.
    expect(service.count('POST /token?grant_type=refresh_token')).toBe(1);
    expect(saved.has(key)).toBe(false);
  });

  it('without a client, init is ready at once and every operation fails with the not-configured text', async () => {
    setActivePinia(createPinia());
    undo.push(setAuthClient(null));
    const store = useAuthStore();
    await store.init();
    expect(store.ready).toBe(true);
    expect(store.isConfigured).toBe(false);
    const results = [
      await store.signIn('a@b.c', 'secret1'),
      await store.signUp('a@b.c', 'secret1'),
      await store.resendVerification('a@b.c'),
      await store.setSessionFromUrl('glimmet://auth/callback#access_token=a&refresh_token=b'),
    ];
    for (const r of results) expect(r).toMatchObject({ success: false, message: 'The authentication service is not configured yet.' });
    await store.signOut();
    expect(store.error).toBe('The authentication service is not configured yet.');
    expect(createAuthClient({ url: ' ', publicKey: 'k' })).toBeNull();
    expect(createAuthClient({ url: 'https://x.example', publicKey: '  ' })).toBeNull();
  });
});

describe('sign-in callback', () => {
  it.each([
    ['fragment', (a: string, r: string) => `glimmet://auth/callback#access_token=${a}&refresh_token=${r}&expires_in=3600&type=signup`],
    ['query', (a: string, r: string) => `glimmet://auth/callback?type=signup&access_token=${a}&refresh_token=${r}`],
    ['encoded twice', (a: string, r: string) => `glimmet://auth/callback#access_token=${encodeURIComponent(encodeURIComponent(a))}&refresh_token=${r}`],
  ])('a link with both tokens in its %s signs in', async (_name, link) => {
    service.addAccount('jo@example.com', 'secret1');
    const tokens = service.issueSession('jo@example.com');
    const store = page();
    store.startVerificationWatcher('jo@example.com', 'secret1');
    const result = await store.setSessionFromUrl(link(tokens.access_token, tokens.refresh_token));
    expect(result).toEqual({ success: true, message: '已自动登录。' });
    expect(store.user?.email).toBe('jo@example.com');
    expect(store.verificationWatcherActive).toBe(false);
  });

  it.each([
    ['only the access token', 'glimmet://auth/callback#access_token=abc'],
    ['an empty refresh token', 'glimmet://auth/callback?access_token=abc&refresh_token='],
  ])('a link with %s fails and changes nothing else', async (_name, link) => {
    const store = page();
    const result = await store.setSessionFromUrl(link);
    expect(result).toEqual({ success: false, message: '登录回调缺少会话令牌。' });
    expect(store.error).toBe('登录回调缺少会话令牌。');
    expect(service.requests).toEqual([]);
  });

  it('a link the parser refuses, or tokens the service refuses, fail with their texts', async () => {
    const store = page();
    const unparsable = await store.setSessionFromUrl('not a url');
    expect(unparsable.success).toBe(false);
    expect(unparsable.message).not.toBe('');
    expect(store.error).toBe(unparsable.message);

    const stray = await store.setSessionFromUrl('glimmet://auth/callback#access_token=%2525E0%25A4%25A&refresh_token=r');
    expect(stray.success).toBe(false);

    service.addAccount('kai@example.com', 'secret1');
    const { access_token } = service.issueSession('kai@example.com');
    const stale = await store.setSessionFromUrl(`glimmet://auth/callback#access_token=${access_token}x&refresh_token=r`);
    expect(stale.success).toBe(false);
    expect(store.isAuthenticated).toBe(false);
    expect(store.loading).toBe(false);
  });
});

describe('failure texts', () => {
  it.each([
    { failure: new Error('Invalid login credentials'), want: 'Invalid login credentials' },
    { failure: { message: '' }, want: 'Sign in failed.' },
    { failure: null, want: 'Sign in failed.' },
    { failure: { message: 42 }, want: 'Sign in failed.' },
    { failure: 'Email Not Verified', want: UNCONFIRMED_MESSAGE },
    { failure: new Error('AuthApiError: email not confirmed (400)'), want: UNCONFIRMED_MESSAGE },
  ])('$failure reads "$want"', ({ failure, want }) => {
    expect(authMessage(failure, 'Sign in failed.')).toBe(want);
  });
});
