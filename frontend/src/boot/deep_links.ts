// Sign-in callbacks that reach the page as deep links: those of this launch, then those a
// second launch hands over. Each step swallows its own failure; a handed-over link that fails
// to sign in is reported.
import { invoke, listen } from '@framework';
import { reportAs } from '../platform/report';

export const AUTH_CALLBACK_PREFIX = 'glimmet://auth/callback';

export interface DeepLinkSource {
  current(): Promise<unknown>;
  subscribe(handler: (urls: unknown) => void): Promise<unknown>;
}

const frameworkSource: DeepLinkSource = {
  current: () => invoke('plugin:deep-link|get_current'),
  subscribe: (handler) => listen<unknown>('deep-link://new-url', (e) => handler(e.payload)),
};

// The first callback URL of the list; later ones are not looked at.
export function authCallbackUrl(urls: unknown): string | null {
  if (!Array.isArray(urls)) return null;
  const url = urls.find((u): u is string => typeof u === 'string' && u.startsWith(AUTH_CALLBACK_PREFIX));
  return url ?? null;
}

export async function startDeepLinkIntake(
  setSessionFromUrl: (url: string) => Promise<unknown>,
  source: DeepLinkSource = frameworkSource,
): Promise<void> {
  const handle = async (urls: unknown) => {
    const url = authCallbackUrl(urls);
    if (url) await setSessionFromUrl(url);
  };
  try {
    await handle(await source.current());
  } catch {
    // no links of this launch
  }
  try {
    await source.subscribe((urls) => void handle(urls).catch(reportAs('signing in from a handed-over link')));
  } catch {
    // no hand-over then
  }
}
