// Text tests of the pet's situation. They look for plain substrings on purpose: "decision"
// counts as an external wait ("ci") and anything with "you" in it as a user wait.

const asText = (v: unknown): string => (typeof v === 'string' ? v : '');

// The first argument that is not blank, trimmed; "" when there is none.
export function firstNonBlank(...texts: unknown[]): string {
  for (const text of texts) {
    const trimmed = asText(text).trim();
    if (trimmed !== '') return trimmed;
  }
  return '';
}

const USER_WAIT = ['user', 'you', 'approve', 'approval', 'confirm', 'decision', 'reply', 'input', 'review', 'choose', 'select'];
const EXTERNAL_WAIT = ['ci', 'build', 'deploy', 'network', 'provider', 'tool', 'external', 'sync', 'fetch', 'run', 'running', 'background'];
const THIRD_PARTY = /third[ -]party/;

export function isUserWaitText(text: unknown): boolean {
  const lower = asText(text).toLowerCase();
  return lower !== '' && USER_WAIT.some((word) => lower.includes(word));
}

export function isExternalWaitText(text: unknown): boolean {
  const lower = asText(text).toLowerCase();
  return lower !== '' && (EXTERNAL_WAIT.some((word) => lower.includes(word)) || THIRD_PARTY.test(lower));
}
