// The tokens a sign-in callback link carries, in its fragment or its query.
export interface CallbackTokens {
  access_token: string;
  refresh_token: string;
}

// Null when either token is missing or empty; throws the parser's error for a link it cannot read.
export function callbackTokens(url: string): CallbackTokens | null {
  const parsed = new URL(url.replace('#', '?'));
  // The confirmation page may hand the tokens on encoded once more.
  const read = (name: string) => decodeURIComponent(parsed.searchParams.get(name) ?? '');
  const access_token = read('access_token');
  const refresh_token = read('refresh_token');
  if (!access_token || !refresh_token) return null;
  return { access_token, refresh_token };
}
