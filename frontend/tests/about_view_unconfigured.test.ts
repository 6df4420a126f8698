// The about view of a build given no maker's site and no updates: no links to an address nobody
// configured, and a manual check that says updates are not configured without asking the core.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import AboutView from '../src/views/panel/about/AboutView.vue';
import { resetUpdateClient, startSilentUpdates, useUpdateClient } from '../src/updates/client';
import { BRAND, setLang, t } from '../src/texts';
import { dropCore, fakeCore } from './support/fake_core';

beforeEach(() => {
  setActivePinia(createPinia());
  resetUpdateClient();
});
afterEach(() => {
  dropCore();
  setLang('zh');
});

describe('about view without deployment values', () => {
  it('offers no site, project, contact or privacy link', () => {
    fakeCore('social', () => null);
    const w = mount(AboutView);
    expect(BRAND.website).toBe('');
    for (const selector of ['.links', '.link-card', '.link-website', '.link-project', '.link-contact', '.privacy-link'])
      expect(w.find(selector).exists(), selector).toBe(false);
    expect(w.html()).not.toContain('mailto:');
    expect(w.text()).toContain(t('aboutPrivacy'));
  });

  it.each(['zh', 'en'] as const)('promises no site and no contact (%s)', (lang) => {
    setLang(lang);
    fakeCore('social', () => null);
    const w = mount(AboutView);
    expect(w.find('.body').text()).toBe(t('aboutHeroBodyNoSite'));
    for (const promise of lang === 'zh' ? ['官方网站', '联系'] : ['official site', 'contact']) expect(w.text()).not.toContain(promise);
  });

  it.each([
    { lang: 'zh' as const, text: '此版本未配置更新服务，无法检查更新' },
    { lang: 'en' as const, text: 'Updates are not configured in this build' },
  ])('a manual check says updates are not configured ($lang); the silent start-up check shows nothing', async ({ lang, text }) => {
    setLang(lang);
    const core = fakeCore('social', () => null);
    startSilentUpdates(useUpdateClient());
    const w = mount(AboutView);
    await flushPromises();
    expect(w.find('.update-error').exists()).toBe(false);
    await w.find('.update-check').trigger('click');
    await flushPromises();
    // A plain notice, not the error line.
    expect(w.find('.update-not-configured').text()).toBe(text);
    expect(w.find('.update-not-configured').classes()).not.toContain('update-error');
    expect(w.find('.update-check').exists()).toBe(true);
    expect(core.commands().filter(([cmd]) => cmd.startsWith('plugin:updater'))).toEqual([]);
    useUpdateClient().stopPeriodicCheck();
  });
});
