// The sign-in texts the store answers with, and how a failure becomes the text the user sees.
import type { TextKey } from '../texts/dictionary';

export const UNCONFIRMED_MESSAGE = '邮箱还未验证，请先去邮件里点击确认链接，再回来登录。';
export const NOT_CONFIGURED_MESSAGE = 'The authentication service is not configured yet.';
export const MISSING_TOKENS_MESSAGE = '登录回调缺少会话令牌。';

export const SIGNED_IN_MESSAGE = '登录成功。';
export const SIGNED_UP_MESSAGE = '注册成功。';
export const SIGNED_UP_CONFIRM_MESSAGE = '注册成功。请去邮箱点击验证链接；如果你在其他设备完成验证，这里会自动继续登录。';
export const RESENT_MESSAGE = '验证邮件已重新发送，请检查收件箱和垃圾箱。';
export const CALLBACK_MESSAGE = '已自动登录。';

export const FALLBACK = {
  init: 'Failed to initialize auth.',
  signIn: 'Sign in failed.',
  signUp: 'Sign up failed.',
  resend: 'Resend failed.',
  signOut: 'Sign out failed.',
  callback: 'Automatic sign in failed.',
  verification: 'Verification check failed.',
} as const;

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

// The failure's own text (or the fallback), except that an unconfirmed address always reads the same.
export function authMessage(failure: unknown, fallback: string): string {
  const text = messageOf(failure) || fallback;
  const lower = text.toLowerCase();
  return lower.includes('email not confirmed') || lower.includes('email not verified') ? UNCONFIRMED_MESSAGE : text;
}

// What the view looks for in an answer to offer the confirmation card.
export const UNCONFIRMED_MARK = '邮箱还未验证';

// The store's own answers by their dictionary key, so the view shows them in the page's language;
// anything else (the service's own words) shows as it came.
const MESSAGE_KEYS: ReadonlyMap<string, TextKey> = new Map<string, TextKey>([
  [SIGNED_IN_MESSAGE, 'authSignedIn'],
  [SIGNED_UP_MESSAGE, 'authSignedUp'],
  [SIGNED_UP_CONFIRM_MESSAGE, 'authSignedUpConfirm'],
  [RESENT_MESSAGE, 'authResent'],
  [CALLBACK_MESSAGE, 'authCallbackDone'],
  [UNCONFIRMED_MESSAGE, 'authUnconfirmed'],
  [MISSING_TOKENS_MESSAGE, 'authMissingTokens'],
  [NOT_CONFIGURED_MESSAGE, 'authServiceNotConfigured'],
  [FALLBACK.init, 'authFailedInit'],
  [FALLBACK.signIn, 'authFailedSignIn'],
  [FALLBACK.signUp, 'authFailedSignUp'],
  [FALLBACK.resend, 'authFailedResend'],
  [FALLBACK.signOut, 'authFailedSignOut'],
  [FALLBACK.callback, 'authFailedCallback'],
  [FALLBACK.verification, 'authFailedVerification'],
]);

export const messageKey = (message: string): TextKey | null => MESSAGE_KEYS.get(message) ?? null;
