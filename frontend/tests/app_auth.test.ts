import { mount } from '@vue/test-utils';
import type { Session } from '@supabase/supabase-js';
import { createPinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { setAuthClient, type AuthClient } from '../src/auth/client';
import { quietClient } from './support/auth';
import { useAuthStore } from '../src/stores/auth';
import { dropCore, fakeCore, settle } from './support/fake_core';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

const undo: (() => void)[] = [];
afterEach(() => {
  dropCore();
  for (const u of undo.splice(0).reverse()) u();
});

function mountIn(label: string, client: AuthClient | null = quietClient()) {
  const core = fakeCore(label);
  undo.push(setAuthClient(client));
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  const windowCalls = () => core.commands().filter(([c]) => c === 'plugin:window|show' || c === 'plugin:window|hide').map(([c]) => c);
  return { wrapper, auth: useAuthStore(pinia), windowCalls };
}

const session = { access_token: 'a', refresh_token: 'r', user: { id: 'u', email: 'ann@example.com' } } as unknown as Session;

describe('the control panel gate', () => {
  it('is asked for only once the check is done and nobody is signed in', async () => {
    const { wrapper, auth, windowCalls } = mountIn('social');
    await settle();
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(false);
    // The panel neither shows nor hides itself while the check runs.
    expect(windowCalls()).toEqual([]);

    await auth.init();
    await settle();
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(true);
    expect(windowCalls()).toEqual(['plugin:window|show']);

    auth.session = session;
    auth.user = session.user;
    await nextTick();
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(false);

    auth.session = null;
    auth.user = null;
    await nextTick();
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(true);
    wrapper.unmount();
  });

  it.each(['pet', 'tasks'])('never covers the "%s" window', async (label) => {
    const { wrapper, auth } = mountIn(label);
    await auth.init();
    await nextTick();
    expect(auth.ready && !auth.isAuthenticated).toBe(true);
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(false);
    wrapper.unmount();
  });

  it('is never asked for in a build without a sign-in service: the first-run setup shows instead', async () => {
    const { wrapper, auth, windowCalls } = mountIn('social', null);
    await auth.init();
    await settle();
    expect(auth.ready && !auth.isAuthenticated).toBe(true);
    expect(wrapper.find('[data-layer=auth]').exists()).toBe(false);
    expect(wrapper.find('.setup-overlay').exists()).toBe(true);
    expect(windowCalls()).toEqual(['plugin:window|show']);
    wrapper.unmount();
  });
});
