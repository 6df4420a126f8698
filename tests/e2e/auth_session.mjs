// A signed-in state for tests that need the control panel past its sign-in gate: a session the
// sign-in client keeps in local storage, valid for a day, so restoring it needs no service.
const SESSION_KEY = 'sb-wobbin-auth-auth-token';

export function storedSession(email = 'tester@example.com') {
  const expiresAt = Math.floor(Date.now() / 1000) + 86400;
  const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const access = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ sub: 'tester', email, role: 'authenticated', exp: expiresAt })}.sig`;
  return {
    access_token: access,
    refresh_token: 'tester-refresh',
    token_type: 'bearer',
    expires_in: 86400,
    expires_at: expiresAt,
    user: { id: 'tester', aud: 'authenticated', role: 'authenticated', email, app_metadata: {}, user_metadata: {} },
  };
}

// Stores the session through one page and reloads that page, which then starts signed in. The
// other windows' pages pick it up when they next load.
export async function signInStored(page, email) {
  const value = JSON.stringify(storedSession(email));
  await page.evaluate(`localStorage.setItem(${JSON.stringify(SESSION_KEY)}, ${JSON.stringify(value)}); location.reload(); true`);
}
