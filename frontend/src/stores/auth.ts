// The sign-in state of this window's page. The session itself is shared with the other windows
// through the client's persisted storage; each page keeps its own copy here.
import type { Session, User } from '@supabase/supabase-js';
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { authClient } from '../auth/client';
import { callbackTokens } from '../auth/callback';
import { authConfig } from '../auth/config';
import {
  authMessage,
  CALLBACK_MESSAGE,
  FALLBACK,
  MISSING_TOKENS_MESSAGE,
  NOT_CONFIGURED_MESSAGE,
  RESENT_MESSAGE,
  SIGNED_IN_MESSAGE,
  SIGNED_UP_CONFIRM_MESSAGE,
  SIGNED_UP_MESSAGE,
  UNCONFIRMED_MESSAGE,
} from '../auth/messages';
import { systemClock, type Clock, type TimerHandle } from '../model/pet/clock';

export const VERIFICATION_CHECK_MS = 4000;

export interface AuthResult {
  success: boolean;
  message: string;
}

export interface SignUpResult extends AuthResult {
  requiresEmailConfirmation: boolean;
}

type Attempt = { outcome: 'success' } | { outcome: 'pending' | 'failed'; message: string };

let clock: Pick<Clock, 'setTimeout' | 'clearTimeout'> = systemClock;

// The clock the confirmation watcher takes; returns a function that puts the previous one back.
export function setAuthClock(next: Pick<Clock, 'setTimeout' | 'clearTimeout'>): () => void {
  const previous = clock;
  clock = next;
  return () => {
    clock = previous;
  };
}

export const useAuthStore = defineStore('auth', () => {
  const client = authClient();

  const ready = ref(false);
  const loading = ref(false);
  const session = shallowRef<Session | null>(null);
  const user = shallowRef<User | null>(null);
  const error = ref('');
  const verificationPendingEmail = ref('');
  const verificationWatcherActive = ref(false);

  const isConfigured = computed(() => client !== null);
  const isAuthenticated = computed(() => session.value !== null && user.value !== null);
  // The control panel's gate: only a build with a service asks for an account, once the first
  // check has found none.
  const needsSignIn = computed(() => ready.value && isConfigured.value && !isAuthenticated.value);

  let initialised = false;
  let timer: TimerHandle | null = null;
  // Only in memory, and only while the watcher runs.
  let pendingPassword = '';

  const notConfigured = <T extends AuthResult>(extra: Omit<T, keyof AuthResult>): T => {
    error.value = NOT_CONFIGURED_MESSAGE;
    return { success: false, message: NOT_CONFIGURED_MESSAGE, ...extra } as T;
  };

  const failed = (failure: unknown, fallback: string): AuthResult => {
    const message = authMessage(failure, fallback);
    error.value = message;
    return { success: false, message };
  };

  function adopt(next: Session | null): void {
    session.value = next;
    user.value = next?.user ?? null;
  }

  async function init(): Promise<void> {
    if (initialised) return;
    initialised = true;
    if (!client) {
      ready.value = true;
      return;
    }
    loading.value = true;
    try {
      const { data, error: failure } = await client.auth.getSession();
      if (failure) throw failure;
      adopt(data.session);
      client.auth.onAuthStateChange((_event, next) => {
        adopt(next);
        error.value = '';
        ready.value = true;
      });
    } catch (failure) {
      error.value = authMessage(failure, FALLBACK.init);
    } finally {
      loading.value = false;
      ready.value = true;
    }
  }

  async function attemptPasswordSignIn(email: string, password: string): Promise<Attempt> {
    if (!client) return { outcome: 'failed', message: NOT_CONFIGURED_MESSAGE };
    const { data, error: failure } = await client.auth.signInWithPassword({ email, password });
    if (failure) {
      const message = authMessage(failure, FALLBACK.signIn);
      return { outcome: message === UNCONFIRMED_MESSAGE ? 'pending' : 'failed', message };
    }
    session.value = data.session;
    user.value = data.user;
    return { outcome: 'success' };
  }

  function clearVerificationWatcher(): void {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    verificationWatcherActive.value = false;
    verificationPendingEmail.value = '';
    pendingPassword = '';
  }

  function scheduleCheck(): void {
    timer = clock.setTimeout(() => {
      timer = null;
      void checkVerification();
    }, VERIFICATION_CHECK_MS);
  }

  async function checkVerification(): Promise<void> {
    if (!verificationWatcherActive.value || !verificationPendingEmail.value || !pendingPassword) return;
    try {
      const attempt = await attemptPasswordSignIn(verificationPendingEmail.value, pendingPassword);
      // Stopped (or restarted) while the attempt was under way: that ends this round.
      if (!verificationWatcherActive.value || timer !== null) return;
      if (attempt.outcome === 'success') {
        clearVerificationWatcher();
        error.value = '';
      } else if (attempt.outcome === 'failed') {
        error.value = attempt.message;
        clearVerificationWatcher();
      } else {
        scheduleCheck();
      }
    } catch (failure) {
      error.value = authMessage(failure, FALLBACK.verification);
      clearVerificationWatcher();
    }
  }

  function startVerificationWatcher(email: string, password: string): void {
    if (email.trim() === '' || password.trim() === '') return;
    clearVerificationWatcher();
    pendingPassword = password;
    verificationPendingEmail.value = email.trim();
    verificationWatcherActive.value = true;
    scheduleCheck();
  }

  async function signIn(email: string, password: string): Promise<AuthResult> {
    if (!client) return notConfigured({});
    loading.value = true;
    error.value = '';
    try {
      const attempt = await attemptPasswordSignIn(email, password);
      if (attempt.outcome === 'success') {
        clearVerificationWatcher();
        return { success: true, message: SIGNED_IN_MESSAGE };
      }
      if (attempt.outcome === 'pending') startVerificationWatcher(email, password);
      error.value = attempt.message;
      return { success: false, message: attempt.message };
    } catch (failure) {
      return failed(failure, FALLBACK.signIn);
    } finally {
      loading.value = false;
    }
  }

  async function signUp(email: string, password: string): Promise<SignUpResult> {
    if (!client) return notConfigured<SignUpResult>({ requiresEmailConfirmation: false });
    loading.value = true;
    error.value = '';
    try {
      const { data, error: failure } = await client.auth.signUp({
        email,
        password,
        options: authConfig.confirmRedirect ? { emailRedirectTo: authConfig.confirmRedirect } : {},
      });
      if (failure) throw failure;
      if (!data.session) {
        startVerificationWatcher(email, password);
        return { success: true, requiresEmailConfirmation: true, message: SIGNED_UP_CONFIRM_MESSAGE };
      }
      clearVerificationWatcher();
      return { success: true, requiresEmailConfirmation: false, message: SIGNED_UP_MESSAGE };
    } catch (failure) {
      return { ...failed(failure, FALLBACK.signUp), requiresEmailConfirmation: false };
    } finally {
      loading.value = false;
    }
  }

  async function resendVerification(email: string): Promise<AuthResult> {
    if (!client) return notConfigured({});
    loading.value = true;
    error.value = '';
    try {
      const { error: failure } = await client.auth.resend({ type: 'signup', email });
      if (failure) throw failure;
      return { success: true, message: RESENT_MESSAGE };
    } catch (failure) {
      return failed(failure, FALLBACK.resend);
    } finally {
      loading.value = false;
    }
  }

  async function signOut(): Promise<void> {
    if (!client) return;
    loading.value = true;
    error.value = '';
    try {
      const { error: failure } = await client.auth.signOut();
      if (failure) throw failure;
      adopt(null);
      clearVerificationWatcher();
    } catch (failure) {
      error.value = authMessage(failure, FALLBACK.signOut);
    } finally {
      loading.value = false;
    }
  }

  async function setSessionFromUrl(url: string): Promise<AuthResult> {
    if (!client) return notConfigured({});
    loading.value = true;
    error.value = '';
    try {
      const tokens = callbackTokens(url);
      if (!tokens) {
        error.value = MISSING_TOKENS_MESSAGE;
        return { success: false, message: MISSING_TOKENS_MESSAGE };
      }
      const { data, error: failure } = await client.auth.setSession(tokens);
      if (failure) throw failure;
      session.value = data.session;
      user.value = data.user;
      clearVerificationWatcher();
      return { success: true, message: CALLBACK_MESSAGE };
    } catch (failure) {
      return failed(failure, FALLBACK.callback);
    } finally {
      loading.value = false;
    }
  }

  return {
    ready,
    loading,
    session,
    user,
    error,
    isConfigured,
    isAuthenticated,
    needsSignIn,
    verificationPendingEmail,
    verificationWatcherActive,
    init,
    signIn,
    signUp,
    resendVerification,
    signOut,
    setSessionFromUrl,
    startVerificationWatcher,
    clearVerificationWatcher,
  };
});
