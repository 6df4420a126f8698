import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import SocialPanel from '../src/views/SocialPanel.vue';
import { isLightTheme, readActiveTab, skinName, tabForKey } from '../src/views/panel/shell';
import { DEFAULT_SKIN_ID, useSettingsStore } from '../src/stores/settings';
import { useSkinStore, type SkinCatalogEntry } from '../src/stores/skin';
import { lang, setLang } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { files } from './support/served_files';
import { checkedAuth } from './support/auth';
import { fakeColourScheme, panelCore, skinFiles } from './support/panel';

vi.mock('../src/platform/same_origin', () => import('./support/served_files'));

const SKINS = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];

beforeEach(() => {
  localStorage.clear();
  files.clear();
  skinFiles(SKINS, files);
  setLang('zh');
  document.documentElement.style.background = '';
  document.body.style.background = '';
});
let undoAuth = () => {};
afterEach(() => {
  undoAuth();
  dropCore();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const settled = (over: Record<string, unknown> = {}) =>
  localStorage.setItem('wobbin-settings', JSON.stringify({ nickname: 'Mo', initialSetupCompleted: true, ...over }));

async function mountPanel(
  opts: { dark?: boolean; skins?: string[]; requiresAuth?: boolean; before?: (s: ReturnType<typeof useSettingsStore>) => void } = {},
) {
  const scheme = fakeColourScheme(opts.dark ?? true);
  const core = fakeCore('social', panelCore(opts.skins ?? SKINS));
  const pinia = createPinia();
  // Signed in, unless the test asks for the sign-in layer.
  undoAuth = checkedAuth(pinia, opts.requiresAuth ? null : 'tester@example.com').undo;
  const settings = useSettingsStore(pinia);
  const skin = useSkinStore(pinia);
  await skin.loadCatalog();
  opts.before?.(settings);
  const wrapper = mount(SocialPanel, {
    props: { requiresAuth: opts.requiresAuth ?? false },
    global: { plugins: [pinia] },
    attachTo: document.body,
  });
  await settle(30);
  const windowCalls = () =>
    core
      .commands()
      .filter(([c]) => c.startsWith('plugin:window|') && c !== 'plugin:window|get_all_windows')
      .map(([c, a]) => `${c.slice('plugin:window|'.length)} ${a.label}${a.value === undefined ? '' : ` ${a.value}`}`);
  return { core, scheme, settings, skin, wrapper, windowCalls };
}

const key = (k: string, mods: Partial<KeyboardEvent> = {}, target: EventTarget | null = null) =>
  ({ key: k, metaKey: false, ctrlKey: false, altKey: false, target, ...mods }) as KeyboardEvent;

describe('panel rules', () => {
  it.each([
    { stored: { 'wobbin-active-tab': 'about' }, want: 'about' },
    { stored: { 'wobbin-active-tab': 'gallery' }, want: 'assets' },
    { stored: { 'wobbin-active-tab': '', 'tamiro-active-tab': 'settings' }, want: 'settings' },
    { stored: { 'wobbin-active-tab': 'gallery', 'tamiro-active-tab': 'settings' }, want: 'assets' },
    { stored: {}, want: 'assets' },
  ])('stored tab $stored opens "$want"', ({ stored, want }) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readActiveTab()).toBe(want);
  });

  it('an unreadable storage opens the first tab', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('refused');
      },
    });
    expect(readActiveTab()).toBe('assets');
  });

  it.each([
    { what: 'digit 1', e: key('1'), overlay: false, want: 'assets' },
    { what: 'digit 3', e: key('3'), overlay: false, want: 'about' },
    { what: 'digit 4', e: key('4'), overlay: false, want: null },
    { what: 'an overlay', e: key('2'), overlay: true, want: null },
    { what: 'control held', e: key('2', { ctrlKey: true }), overlay: false, want: null },
    { what: 'meta held', e: key('2', { metaKey: true }), overlay: false, want: null },
    { what: 'alt held', e: key('2', { altKey: true }), overlay: false, want: null },
    { what: 'a text field', e: key('2', {}, document.createElement('input')), overlay: false, want: null },
    { what: 'a text area', e: key('2', {}, document.createElement('textarea')), overlay: false, want: null },
    { what: 'a selection list', e: key('2', {}, document.createElement('select')), overlay: false, want: null },
    { what: 'a button', e: key('2', {}, document.createElement('button')), overlay: false, want: 'settings' },
  ])('key with $what opens $want', ({ e, overlay, want }) => {
    expect(tabForKey(e, overlay)).toBe(want);
  });

  it.each([
    { theme: 'system', dark: true, light: false },
    { theme: 'system', dark: false, light: true },
    { theme: 'light', dark: true, light: true },
    { theme: 'dark', dark: false, light: false },
  ] as const)('theme $theme with a dark system $dark is light: $light', ({ theme, dark, light }) => {
    expect(isLightTheme(theme, dark)).toBe(light);
  });

  it('names a skin by its description, else by its id', () => {
    const entries: SkinCatalogEntry[] = SKINS.map((id) => ({ id, manifest: { id, name: id === 'b' ? '' : `N${id}` } }));
    expect(skinName(entries, 'a')).toBe('Na');
    expect(skinName(entries, 'b')).toBe('b');
    expect(skinName(entries, 'gone')).toBe('gone');
  });

});

describe('control panel shell', () => {
  it('after the setup it hides itself and keeps the stored tab', async () => {
    settled();
    localStorage.setItem('wobbin-active-tab', 'settings');
    const { wrapper, windowCalls } = await mountPanel();
    expect(wrapper.find('.setup-overlay').exists()).toBe(false);
    expect(wrapper.attributes('data-tab')).toBe('settings');
    expect(wrapper.find('[data-panel="settings"]').exists()).toBe(true);
    expect(windowCalls()).toEqual(['hide social', 'set_theme social dark', 'set_title social 萤团']);
    expect(document.title).toBe('萤团');
  });

  it('before the setup it shows itself with the setup over the workspace', async () => {
    const { wrapper, windowCalls, settings } = await mountPanel({ before: (s) => (s.nickname = '   ') });
    expect(wrapper.find('.setup-overlay').exists()).toBe(true);
    expect(wrapper.find('.workspace-shell').exists()).toBe(true);
    expect(windowCalls()).toEqual(['show social', 'set_theme social dark', 'set_title social 萤团', 'set_focus social']);
    // A blank nickname gets the suggested one at once.
    expect(settings.nickname).toBe('萤团');
  });

  it('while sign-in is required only that layer draws and the keys do nothing', async () => {
    const { wrapper, windowCalls } = await mountPanel({ requiresAuth: true });
    expect(wrapper.find('.auth-overlay-shell').exists()).toBe(true);
    expect(wrapper.find('.setup-overlay').exists()).toBe(false);
    expect(windowCalls()).toContain('show social');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '2' }));
    await nextTick();
    expect(wrapper.attributes('data-tab')).toBe('assets');
  });

  it('digit keys switch tabs and store both keys, but not while typing', async () => {
    settled();
    const { wrapper } = await mountPanel();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '3' }));
    await nextTick();
    expect(wrapper.attributes('data-tab')).toBe('about');
    expect([localStorage.getItem('wobbin-active-tab'), localStorage.getItem('tamiro-active-tab')]).toEqual(['about', 'about']);

    await wrapper.find('[data-tab="settings"]').trigger('click');
    const field = wrapper.find('[data-field="nickname"]');
    field.element.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '1', ctrlKey: true }));
    await nextTick();
    expect(wrapper.attributes('data-tab')).toBe('settings');
    wrapper.unmount();
  });

  it('follows the system colour scheme while theme is "system", and stops listening when gone', async () => {
    settled();
    localStorage.setItem('wobbin-theme', 'system');
    const { wrapper, windowCalls, scheme } = await mountPanel({ dark: true });
    expect(wrapper.classes()).not.toContain('theme-light');
    expect(document.body.style.background).toBe('#0f0f14');
    scheme.turn(false);
    await nextTick();
    expect(wrapper.classes()).toContain('theme-light');
    expect(document.documentElement.style.background).toBe('#f8fafc');
    expect(document.body.style.background).toBe('#f8fafc');
    expect(windowCalls().filter((c) => c.startsWith('set_theme'))).toEqual(['set_theme social dark', 'set_theme social light']);
    wrapper.unmount();
    expect(scheme.listeners.size).toBe(0);
  });

  it('the language switch changes language, title and texts, the footer too', async () => {
    settled();
    const { wrapper, windowCalls, settings } = await mountPanel();
    expect(wrapper.find('.lang-switch small').text()).toBe('EN');
    await wrapper.find('[data-action="lang"]').trigger('click');
    await settle();
    expect(lang.value).toBe('en');
    expect(settings.preferredLang).toBe('en');
    expect(document.title).toBe('Glimmet');
    expect(windowCalls()).toContain('set_title social Glimmet');
    expect(wrapper.find('.lang-switch small').text()).toBe('中');
    expect(wrapper.find('[data-tab="assets"] .tab-label').text()).toBe('Gallery');
    expect(wrapper.find('.hub-ready').text()).toBe('Workflow hub ready');
    await wrapper.find('.hub-ready').trigger('click');
    expect(wrapper.attributes('data-tab')).toBe('settings');
  });

  it('the header and the statistics show the signed-in e-mail, the mode and the current skin', async () => {
    settled({ workspaceMode: 'focus' });
    localStorage.setItem('wobbin-skin', 'c');
    const { wrapper } = await mountPanel();
    // The mode by its title in the page's language.
    expect(wrapper.find('.session-card').text()).toBe('tester@example.com专注模式');
    setLang('en');
    await settle();
    expect(wrapper.find('.session-card').text()).toBe('tester@example.comFocus');
    expect(wrapper.find('.stat-count').text()).toBe('8');
    expect(wrapper.find('.stat-skin').text()).toBe('Skin c');
    expect(wrapper.find('.brand-tile img').attributes('src')).toBe('/skins/c/pet.png');
  });
});

describe('the setup run again', () => {
  // Left mounted, a panel would still answer the next case's keys.
  const mounted: { unmount(): void }[] = [];
  afterEach(() => mounted.splice(0).forEach((w) => w.unmount()));

  async function rerun() {
    settled({ preferredLang: 'zh', workspaceMode: 'developer' });
    localStorage.setItem('wobbin-active-tab', 'settings');
    const panel = await mountPanel();
    mounted.push(panel.wrapper);
    const skinBefore = panel.settings.currentSkinId;
    await panel.wrapper.find('[data-action="rerun"]').trigger('click');
    await settle(30);
    const setup = () => panel.wrapper.find('.setup-overlay');
    expect(setup().exists()).toBe(true);
    expect(panel.windowCalls()).toContain('hide pet');
    // Choices land at once, as in the first run.
    await setup().find('[data-control="language"] [data-value="en"]').trigger('click');
    await setup().find('[data-action="continue"]').trigger('click');
    await setup().find('[data-control="mode"] [data-value="quiet"]').trigger('click');
    await setup().find('[data-skin="c"]').trigger('click');
    return { ...panel, setup, skinBefore };
  }

  const leave: [string, (p: Awaited<ReturnType<typeof rerun>>) => Promise<void>][] = [
    ['its Cancel button', async (p) => void (await p.setup().find('[data-action="cancel"]').trigger('click'))],
    ['Escape', async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))],
    ['closing the control panel', async (p) => p.core.emit('window:close-requested')],
  ];

  it.each(leave)('is left by %s: the choices go back, the setup counts as done and the pet comes back', async (_, how) => {
    const p = await rerun();
    const before = p.windowCalls().length;
    await how(p);
    await settle(30);
    expect(p.setup().exists()).toBe(false);
    expect(lang.value).toBe('zh');
    expect(p.settings).toMatchObject({ workspaceMode: 'developer', initialSetupCompleted: true, currentSkinId: p.skinBefore });
    expect(p.settings.monitorPrivacy).toEqual({ ai: true, git: true, process: true });
    expect(JSON.parse(localStorage.getItem('wobbin-settings')!)).toMatchObject({ initialSetupCompleted: true, preferredLang: 'zh' });
    expect(p.windowCalls().slice(before)).toContain('show pet');
  });

  it('finishing keeps the new choices', async () => {
    const p = await rerun();
    await p.setup().find('[data-action="finish"]').trigger('click');
    await settle(30);
    expect(p.settings).toMatchObject({ workspaceMode: 'quiet', initialSetupCompleted: true, currentSkinId: 'c' });
    // Nothing is left to cancel afterwards.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle(30);
    expect(p.settings.currentSkinId).toBe('c');
  });

  it('the first run offers no way out: no Cancel, and Escape does nothing', async () => {
    const { wrapper, settings } = await mountPanel();
    mounted.push(wrapper);
    expect(wrapper.find('[data-action="cancel"]').exists()).toBe(false);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle(30);
    expect(wrapper.find('.setup-overlay').exists()).toBe(true);
    expect(settings.initialSetupCompleted).toBe(false);
  });
});

describe('first-run setup', () => {
  it('goes through both steps, stores every choice and hands over to the pet', async () => {
    localStorage.setItem('wobbin-settings', JSON.stringify({ nickname: 'Mo', preferredLang: 'zh' }));
    const { core, wrapper, windowCalls, settings } = await mountPanel();
    const setup = () => wrapper.find('.setup-overlay');
    expect(setup().find('[data-control="language"] [data-value="zh"]').classes()).toContain('active');
    await setup().find('[data-control="language"] [data-value="en"]').trigger('click');
    expect(lang.value).toBe('en');
    expect(setup().find('h2').text()).toBe('Choose your language');
    expect(setup().find('.setup-progress').text()).toBe('Step 1 / 2 · Language');
    await setup().find('[data-action="continue"]').trigger('click');
    expect(setup().find('.setup-progress').text()).toBe('Step 2 / 2 · Finish setup');

    await setup().find('[data-control="mode"] [data-value="focus"]').trigger('click');
    await setup().find('[data-control="theme"] [data-value="light"]').trigger('click');
    await setup().find('[data-skin="b"]').trigger('click');
    await setup().find('[data-field="fullscreen"]').setValue(false);
    await setup().find('input[type="text"]').setValue('   ');
    const stored = JSON.parse(localStorage.getItem('wobbin-settings')!);
    expect(stored).toMatchObject({ workspaceMode: 'focus', monitorPrivacy: { ai: true, git: true, process: false }, showOverFullscreen: false });
    expect(localStorage.getItem('wobbin-theme')).toBe('light');
    expect(localStorage.getItem('wobbin-skin')).toBe('b');
    expect(setup().findAll('.skin-card').map((c) => c.attributes('data-skin'))).toEqual(SKINS);
    expect(setup().find('[data-skin="b"] .chip').text()).toBe('In Use');

    const before = windowCalls().length;
    await setup().find('[data-action="finish"]').trigger('click');
    await settle(30);
    expect(settings.nickname).toBe('Wobbin');
    expect(JSON.parse(localStorage.getItem('wobbin-settings')!)).toMatchObject({ nickname: 'Wobbin', initialSetupCompleted: true });
    expect(windowCalls().slice(before)).toEqual(['show pet', 'set_focus pet', 'hide social']);
    expect(setup().exists()).toBe(false);
    // The setup's full-screen choice is a setting only.
    expect(core.commands().map(([c]) => c)).not.toContain('set_show_over_fullscreen');
  });

  it('back returns to the language step; the skins of a small catalogue are all offered', async () => {
    const { wrapper } = await mountPanel({ skins: ['a', 'b'] });
    await wrapper.find('[data-action="continue"]').trigger('click');
    expect(wrapper.findAll('.skin-card').map((c) => c.attributes('data-skin'))).toEqual(['a', 'b']);
    await wrapper.find('[data-action="back"]').trigger('click');
    expect(wrapper.find('.setup-card').attributes('data-step')).toBe('1');
  });
});
