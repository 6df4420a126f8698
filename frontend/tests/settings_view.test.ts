import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import SettingsView from '../src/views/panel/SettingsView.vue';
import { useAuthStore } from '../src/stores/auth';
import { useSettingsStore } from '../src/stores/settings';
import { setReportSink } from '../src/platform/report';
import { lang, setLang } from '../src/texts';
import { dropCore, fakeCore, settle, type Answer } from './support/fake_core';
import { checkedAuth } from './support/auth';
import { panelCore } from './support/panel';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('wobbin-settings', JSON.stringify({ nickname: 'Mo', initialSetupCompleted: true }));
  setLang('zh');
});
afterEach(dropCore);

// What the view reported as failed.
let reports: string[] = [];
beforeEach(() => {
  reports = [];
  setReportSink((line) => reports.push(line));
});
afterEach(() => setReportSink(null));

let undoAuth = () => {};
afterEach(() => undoAuth());

async function mountView(extra: Answer = () => null, email: string | null = 'tester@example.com', configured = true) {
  const core = fakeCore('social', panelCore([], extra));
  const pinia = createPinia();
  undoAuth = checkedAuth(pinia, email, { configured }).undo;
  const settings = useSettingsStore(pinia);
  const wrapper = mount(SettingsView, { global: { plugins: [pinia] } });
  await settle(20);
  const sent = (cmd: string) => core.commands().filter(([c]) => c === cmd);
  const stored = () => JSON.parse(localStorage.getItem('wobbin-settings')!);
  return { core, settings, wrapper, sent, stored, auth: useAuthStore(pinia) };
}

const autoStartSwitch = (w: Awaited<ReturnType<typeof mountView>>['wrapper']) => w.find('[data-control="autostart"] [role="switch"]');

describe('auto-start', () => {
  it.each([
    { what: 'enabled', answer: () => true, on: 'true' },
    { what: 'disabled', answer: () => false, on: 'false' },
    { what: 'a failing question', answer: () => Promise.reject('no home folder'), on: 'false' },
  ])('the switch shows the platform answer: $what', async ({ answer, on }) => {
    const { wrapper } = await mountView((cmd) => (cmd === 'plugin:autostart|is_enabled' ? answer() : null));
    expect(autoStartSwitch(wrapper).attributes('aria-checked')).toBe(on);
  });

  it('a second press while the first request runs is ignored', async () => {
    let finish: () => void = () => {};
    const { wrapper, sent } = await mountView((cmd) => {
      if (cmd === 'plugin:autostart|is_enabled') return false;
      if (cmd === 'plugin:autostart|enable') return new Promise<null>((r) => (finish = () => r(null)));
      return null;
    });
    await autoStartSwitch(wrapper).trigger('click');
    expect(autoStartSwitch(wrapper).attributes('disabled')).toBeDefined();
    await autoStartSwitch(wrapper).trigger('click');
    (autoStartSwitch(wrapper).element as HTMLButtonElement).click();
    expect(sent('plugin:autostart|enable')).toHaveLength(1);
    finish();
    await settle();
    expect(autoStartSwitch(wrapper).attributes('aria-checked')).toBe('true');
    expect(autoStartSwitch(wrapper).attributes('disabled')).toBeUndefined();

    await autoStartSwitch(wrapper).trigger('click');
    await settle();
    expect(sent('plugin:autostart|disable')).toHaveLength(1);
    expect(autoStartSwitch(wrapper).attributes('aria-checked')).toBe('false');
  });

  it('a refused change leaves the switch where it was', async () => {
    const { wrapper } = await mountView((cmd) => {
      if (cmd === 'plugin:autostart|is_enabled') return true;
      if (cmd === 'plugin:autostart|disable') return Promise.reject('cannot remove');
      return null;
    });
    await autoStartSwitch(wrapper).trigger('click');
    await settle();
    expect(autoStartSwitch(wrapper).attributes('aria-checked')).toBe('true');
    expect(autoStartSwitch(wrapper).attributes('disabled')).toBeUndefined();
    expect(reports).toEqual(['changing the start at login failed: cannot remove']);
  });
});

describe('settings view', () => {
  it('turning full-screen off stores it and tells the core, even when the command fails', async () => {
    const { wrapper, sent, stored, settings } = await mountView((cmd) =>
      cmd === 'set_show_over_fullscreen' ? Promise.reject('no such window') : null,
    );
    const toggle = wrapper.find('[data-control="fullscreen"] [role="switch"]');
    expect(toggle.attributes('aria-checked')).toBe('true');
    await toggle.trigger('click');
    await settle();
    expect(settings.showOverFullscreen).toBe(false);
    expect(stored().showOverFullscreen).toBe(false);
    expect(sent('set_show_over_fullscreen')).toEqual([['set_show_over_fullscreen', { visible: false }]]);
    expect(toggle.attributes('aria-checked')).toBe('false');
    expect(reports).toEqual(['setting the pet over full-screen windows failed: no such window']);
  });

  it('a mode sets its preset; a source switch afterwards keeps the mode', async () => {
    const { wrapper, stored } = await mountView();
    const switches = () =>
      ['ai', 'git', 'process'].map((s) => wrapper.find(`[data-source="${s}"] [role="switch"]`).attributes('aria-checked'));
    await wrapper.find('[data-control="mode"] [data-value="focus"]').trigger('click');
    expect(switches()).toEqual(['true', 'true', 'false']);
    await wrapper.find('[data-source="process"] [role="switch"]').trigger('click');
    expect(switches()).toEqual(['true', 'true', 'true']);
    expect(wrapper.find('[data-control="mode"] .active').attributes('data-value')).toBe('focus');
    expect(stored()).toMatchObject({ workspaceMode: 'focus', monitorPrivacy: { ai: true, git: true, process: true } });
  });

  it('language, theme and nickname take effect and are stored at once', async () => {
    const { wrapper, stored, settings } = await mountView();
    await wrapper.find('[data-control="language"] [data-value="en"]').trigger('click');
    expect(lang.value).toBe('en');
    expect(settings.preferredLang).toBe('en');
    expect(wrapper.find('.settings-hero h2').text()).toBe('Settings');
    await wrapper.find('[data-control="theme"] [data-value="system"]').trigger('click');
    expect(localStorage.getItem('wobbin-theme')).toBe('system');
    expect(wrapper.find('[data-control="theme"] .active').attributes('data-value')).toBe('system');
    await wrapper.find('[data-field="nickname"]').setValue('Ada');
    expect(stored().nickname).toBe('Ada');
  });

  it('re-running the setup clears it, hides the pet and brings the panel forward', async () => {
    const { wrapper, core, stored, settings } = await mountView();
    await wrapper.find('[data-action="rerun"]').trigger('click');
    await settle(20);
    expect(settings.initialSetupCompleted).toBe(false);
    expect(stored().initialSetupCompleted).toBe(false);
    const moves = core
      .commands()
      .filter(([c]) => c.startsWith('plugin:window|') && c !== 'plugin:window|get_all_windows')
      .map(([c, a]) => `${c.slice(14)} ${a.label}`);
    expect(moves).toEqual(['hide pet', 'show social', 'set_focus social']);
  });

  it('window refusals do not stop the re-run', async () => {
    const { wrapper, core } = await mountView((cmd) => (cmd.startsWith('plugin:window|') ? Promise.reject('refused') : null));
    await wrapper.find('[data-action="rerun"]').trigger('click');
    await settle(20);
    expect(core.commands().map(([c]) => c)).toContain('plugin:window|set_focus');
    // A refused focus is the window manager's choice, not a failure to report.
    expect(reports).toEqual(['hiding the pet failed: refused', 'showing the control panel failed: refused']);
  });
});

describe('account', () => {
  const moves = (core: Awaited<ReturnType<typeof mountView>>['core']) =>
    core
      .commands()
      .filter(([c]) => c.startsWith('plugin:window|') && c !== 'plugin:window|get_all_windows')
      .map(([c, a]) => `${c.slice(14)} ${a.label}`);

  it.each([
    { who: 'tester@example.com', shown: 'tester@example.com' },
    { who: null, shown: '未登录' },
  ])('the card names who is signed in: $shown', async ({ who, shown }) => {
    const { wrapper } = await mountView(() => null, who);
    const card = wrapper.find('[data-control="account"]');
    expect(card.text()).toContain('当前登录');
    expect(card.text()).toContain(shown);
    expect(card.find('[data-action="sign-out"]').text()).toBe('退出登录');
  });

  it('sign-out waits for the store and shows the panel; the pet stays as it is', async () => {
    const { wrapper, core, auth } = await mountView();
    const order: string[] = [];
    let finish: () => void = () => {};
    vi.spyOn(auth, 'signOut').mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          finish = () => {
            order.push(`signed out, ${moves(core).length} moves before`);
            auth.session = null;
            auth.user = null;
            resolve();
          };
        }),
    );
    await wrapper.find('[data-action="sign-out"]').trigger('click');
    await settle(5);
    finish();
    await settle(20);
    expect(order).toEqual(['signed out, 0 moves before']);
    expect(moves(core)).toEqual(['show social', 'set_focus social']);
    expect(wrapper.find('[data-part="sign-out-error"]').exists()).toBe(false);
  });

  it.each([
    { what: 'its own message', message: 'Failed to fetch', shown: 'Failed to fetch' },
    { what: 'no message', message: '', shown: 'Sign out failed.' },
  ])('a failed sign-out keeps the account, the pet untouched, and shows the error with $what', async ({ message, shown }) => {
    const { wrapper, core, auth } = await mountView();
    vi.spyOn(auth, 'signOut').mockImplementation(async () => {
      auth.error = message;
    });
    await wrapper.find('[data-action="sign-out"]').trigger('click');
    await settle(20);
    expect(wrapper.find('[data-part="sign-out-error"]').text()).toBe(shown);
    expect(wrapper.find('[data-control="account"]').text()).toContain('tester@example.com');
    expect(moves(core).filter((m) => m.endsWith(' pet'))).toEqual([]);

    // The next attempt that works clears it.
    vi.spyOn(auth, 'signOut').mockImplementation(async () => {
      auth.error = '';
      auth.session = null;
      auth.user = null;
    });
    await wrapper.find('[data-action="sign-out"]').trigger('click');
    await settle(20);
    expect(wrapper.find('[data-part="sign-out-error"]').exists()).toBe(false);
  });

  it.each([
    { language: 'zh', notice: '这个版本不提供登录' },
    { language: 'en', notice: 'Signing in is not offered in this version' },
  ] as const)('without a sign-in service the card says so in $language and offers no sign-out', async ({ language, notice }) => {
    setLang(language);
    const { wrapper } = await mountView(() => null, null, false);
    const section = wrapper.find('[data-section="account"]');
    expect(section.find('[data-action="sign-out"]').exists()).toBe(false);
    expect(section.find('[data-part="not-configured"]').text()).toContain(notice);
  });
});

describe('without a tray', () => {
  function noTrayCore(tray: boolean | null) {
    let petShown = true;
    return (cmd: string) => {
      if (cmd === 'tray_host') return tray;
      if (cmd === 'plugin:window|is_visible') return petShown;
      if (cmd === 'plugin:window|hide') petShown = false;
      if (cmd === 'plugin:window|show') petShown = true;
      return null;
    };
  }

  it('offers Hide and Show of the pet and Quit', async () => {
    const { wrapper, sent } = await mountView(noTrayCore(false));
    const toggle = () => wrapper.find('[data-section="no-tray"] [data-action="toggle-pet"]');
    expect(wrapper.find('[data-section="no-tray"] h3').text()).toBe('这个桌面没有托盘');
    expect(toggle().text()).toBe('隐藏桌宠');
    await toggle().trigger('click');
    await settle();
    expect(sent('plugin:window|hide')).toEqual([['plugin:window|hide', { label: 'pet' }]]);
    expect(toggle().text()).toBe('显示桌宠');
    await toggle().trigger('click');
    await settle();
    expect(sent('plugin:window|show')).toEqual([['plugin:window|show', { label: 'pet' }]]);
    expect(toggle().text()).toBe('隐藏桌宠');
    await wrapper.find('[data-section="no-tray"] [data-action="quit"]').trigger('click');
    await settle();
    expect(sent('quit_app')).toHaveLength(1);
  });

  it.each([
    ['a tray host', true],
    ['a core that does not say', null],
  ])('with %s the section stays away', async (_what, tray) => {
    const { wrapper } = await mountView(noTrayCore(tray));
    expect(wrapper.find('[data-section="no-tray"]').exists()).toBe(false);
  });
});
