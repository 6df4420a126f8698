import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAuthClient, setAuthClient } from '../src/auth/client';
import { UNCONFIRMED_MESSAGE } from '../src/auth/messages';
import { setAuthClock, useAuthStore, VERIFICATION_CHECK_MS } from '../src/stores/auth';
import AuthGate from '../src/views/panel/auth/AuthGate.vue';
import { startAuthService, TEST_PUBLIC_KEY, type AuthService } from './support/auth_service';
import { FakeClock } from './support/fake_clock';
import { setLang } from '../src/texts';

let service: AuthService;
let clock: FakeClock;
const undo: (() => void)[] = [];
let wrapper: VueWrapper | null = null;

beforeAll(async () => {
  service = await startAuthService();
});
afterAll(() => service.close());

function gate(configured = true) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const saved = new Map<string, string>();
  const client = configured
    ? createAuthClient(
        { url: service.url, publicKey: TEST_PUBLIC_KEY },
        {
          storage: {
            getItem: (k) => saved.get(k) ?? null,
            setItem: (k, v) => void saved.set(k, v),
            removeItem: (k) => void saved.delete(k),
          },
        },
      )
    : null;
  client?.auth.stopAutoRefresh();
  undo.push(setAuthClient(client));
  wrapper = mount(AuthGate, { global: { plugins: [pinia] } });
  return { w: wrapper, auth: useAuthStore() };
}

async function fill(w: VueWrapper, email: string, password: string) {
  await w.find('input[name=email]').setValue(email);
  await w.find('input[name=password]').setValue(password);
}

async function submit(w: VueWrapper) {
  await w.find('form').trigger('submit');
  await vi.waitFor(() => expect(w.find('[data-action=submit]').text()).not.toMatch(/处理中…|Working…/));
  await flushPromises();
}

const alert = (w: VueWrapper) => w.find('[data-part=alert]');

beforeEach(() => {
  setLang('zh');
  service.requests.length = 0;
  clock = new FakeClock();
  undo.push(setAuthClock(clock));
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  for (const u of undo.splice(0).reverse()) u();
});

describe('sign-in view', () => {
  it.each([
    ['', 'secret1'],
    ['   ', 'secret1'],
    ['ann@example.com', '   '],
  ])('e-mail %j and password %j ask for both and send nothing', async (email, password) => {
    const { w } = gate();
    await fill(w, email, password);
    await submit(w);
    expect(alert(w).text()).toBe('请输入邮箱和密码。');
    expect(alert(w).classes()).toContain('ok');
    expect(service.requests).toEqual([]);
  });

  it('signs in with the trimmed e-mail and shows the success in green', async () => {
    service.addAccount('ann@example.com', 'secret1');
    const { w, auth } = gate();
    await fill(w, '  ann@example.com ', 'secret1');
    await submit(w);
    expect(auth.isAuthenticated).toBe(true);
    expect(alert(w).text()).toBe('登录成功。');
    expect(alert(w).classes()).toContain('ok');
  });

  it('a wrong password shows the service text in red, without the confirmation card', async () => {
    service.addAccount('ann@example.com', 'secret1');
    const { w } = gate();
    await fill(w, 'ann@example.com', 'wrong-one');
    await submit(w);
    expect(alert(w).text()).toBe('Invalid login credentials');
    expect(alert(w).classes()).toContain('error');
    expect(w.find('[data-part=confirm]').exists()).toBe(false);
  });

  it('an unconfirmed address shows both cards, and confirming elsewhere signs in without a click', async () => {
    service.addAccount('bo@example.com', 'secret1', false);
    const { w, auth } = gate();
    await fill(w, 'bo@example.com', 'secret1');
    await submit(w);
    expect(alert(w).text()).toBe(UNCONFIRMED_MESSAGE);
    expect(alert(w).classes()).toContain('error');
    expect(w.find('[data-part=confirm]').text()).toContain('bo@example.com 还需要完成邮箱验证。验证后这里会自动继续登录。');
    expect(w.find('[data-part=waiting]').text()).toContain('已在等待 bo@example.com');

    await w.find('[data-action=resend]').trigger('click');
    await vi.waitFor(() => expect(service.resends.at(-1)).toEqual({ email: 'bo@example.com', type: 'signup' }));
    await flushPromises();
    expect(alert(w).text()).toBe('验证邮件已重新发送，请检查收件箱和垃圾箱。');
    expect(alert(w).classes()).toContain('ok');

    service.confirm('bo@example.com');
    clock.advance(VERIFICATION_CHECK_MS);
    await vi.waitFor(() => expect(auth.isAuthenticated).toBe(true));
    await flushPromises();
    expect(w.find('[data-part=waiting]').exists()).toBe(false);
  });

  it('a sign-up that needs confirmation shows its message and the confirmation card', async () => {
    const { w } = gate();
    await w.find('[data-action=mode]').trigger('click');
    expect(w.find('h1').text()).toBe('创建账号继续');
    expect(w.find('[data-action=submit]').text()).toBe('注册');
    await fill(w, 'eve@example.com', 'secret1');
    await submit(w);
    expect(alert(w).text()).toBe('注册成功。请去邮箱点击验证链接；如果你在其他设备完成验证，这里会自动继续登录。');
    expect(alert(w).classes()).toContain('ok');
    expect(w.find('[data-part=confirm]').text()).toContain('eve@example.com');
    expect(w.find('[data-part=waiting]').exists()).toBe(true);
  });

  it('flipping the mode keeps the fields and the notice', async () => {
    const { w } = gate();
    await fill(w, 'ann@example.com', '');
    await submit(w);
    await w.find('[data-action=mode]').trigger('click');
    expect(w.find('.switch-row').text()).toContain('已经有账号？');
    expect((w.find('input[name=email]').element as HTMLInputElement).value).toBe('ann@example.com');
    expect(alert(w).text()).toBe('请输入邮箱和密码。');
    await w.find('[data-action=mode]').trigger('click');
    expect(w.find('h1').text()).toBe('登录后开始使用');
  });

  it("in English: the view's texts, the store's answers and the confirmation card; the service's own words as they come", async () => {
    setLang('en');
    service.addAccount('bo@example.com', 'secret1', false);
    service.addAccount('ann@example.com', 'secret1');
    const { w } = gate();
    expect([w.find('.badge').text(), w.find('h1').text(), w.find('[data-action=submit]').text()]).toEqual([
      'Glimmet Setup',
      'Sign in to get started',
      'Sign in',
    ]);
    expect(w.find('.subtitle').text()).toBe('Sign in to open the Glimmet console, the pet and its skins.');
    await fill(w, 'ann@example.com', 'wrong-one');
    await submit(w);
    expect(alert(w).text()).toBe('Invalid login credentials');
    await fill(w, 'bo@example.com', 'secret1');
    await submit(w);
    expect(alert(w).text()).toBe('This email is not confirmed yet. Open the confirmation link in your email, then sign in again.');
    expect(w.find('[data-part=confirm]').text()).toContain('bo@example.com still needs to be confirmed.');
    expect(w.text()).not.toMatch(/[\u4e00-\u9fff]/);
  });

  it('without configuration shows the warning instead of the form', () => {
    const { w } = gate(false);
    expect(w.find('form').exists()).toBe(false);
    expect(w.find('[data-part=not-configured]').exists()).toBe(true);
  });
});
