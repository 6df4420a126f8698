// The about view over a fake core: the update control by state, the links through the opener.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '@framework';
import AboutView from '../src/views/panel/about/AboutView.vue';
import SocialPanel from '../src/views/SocialPanel.vue';
import { useSkinStore } from '../src/stores/skin';
import { frameworkUpdateServices, resetUpdateClient } from '../src/updates/client';
import { useSettingsStore } from '../src/stores/settings';
import { t } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { files } from './support/served_files';
import { fakeColourScheme, panelCore, skinFiles } from './support/panel';

vi.mock('../src/platform/same_origin', () => import('./support/served_files'));
// These cases are of a build given a maker's site and updates; a build without them is below and
// in about_view_unconfigured.test.ts.
vi.hoisted(() => {
  (import.meta.env as Record<string, string>).VITE_WOBBIN_MAKER_SITE = 'https://maker.example/';
});
const configuredUpdates = () => resetUpdateClient({ ...frameworkUpdateServices, configured: true });

type Handler = (args: Record<string, unknown>) => unknown;

function core(handlers: Record<string, Handler> = {}) {
  return fakeCore('social', (cmd, args) => {
    const h = handlers[cmd];
    return h ? h(args) : null;
  });
}

const meta = { rid: 4, currentVersion: '1.0.0', version: '1.2.0', date: null, body: null, rawJson: {} };

beforeEach(() => {
  setActivePinia(createPinia());
  configuredUpdates();
});
afterEach(dropCore);

describe('about view', () => {
  it('shows the brand, the version and the current skin', () => {
    core();
    useSettingsStore().currentSkinId = 'lulu';
    const w = mount(AboutView);
    expect(w.find('.version').text()).toBe('v1.0.0');
    expect(w.find('.name').text()).toBe(t('brand'));
    expect(w.find('img.pet').attributes('src')).toBe('/skins/lulu/pet.png');
    expect(w.find('img.pet').attributes('alt')).toBe(t('brand'));
    expect(w.find('.update-check').text()).toBe(t('updateCheckBtn'));
    // The product is not its own developer.
    expect(w.text()).not.toMatch(/Glimmet \/ 萤团|Developer|开发者/);
    expect(w.text()).toContain(t('aboutLicenseValue'));
  });

  it('checks, downloads with progress and restarts on its buttons', async () => {
    const c = core({
      'plugin:updater|check': () => meta,
      'plugin:updater|download_and_install': (args) => {
        const channel = args.onEvent as Channel<unknown>;
        channel.onmessage({ event: 'Started', data: { contentLength: 10 } });
        channel.onmessage({ event: 'Progress', data: { chunkLength: 10 } });
        channel.onmessage({ event: 'Finished' });
        return null;
      },
    });
    const w = mount(AboutView);
    await w.find('.update-check').trigger('click');
    await flushPromises();
    expect(w.find('.update-download').text()).toBe(`${t('updateNewVersion')} 1.2.0 · ${t('updateDownloadBtn')}`);
    await w.find('.update-download').trigger('click');
    await flushPromises();
    expect(c.commands().find(([cmd]) => cmd === 'plugin:updater|download_and_install')?.[1].rid).toBe(4);
    expect(w.find('.update-restart').text()).toBe(t('updateRestartBtn'));
    await w.find('.update-restart').trigger('click');
    await flushPromises();
    // The settings the page writes meanwhile go to the store file; only the update's own steps count here.
    expect(c.commands().map(([cmd]) => cmd).filter((cmd) => !cmd.startsWith('plugin:store|'))).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
  });

  it('a check that finds nothing says so; a failed check shows its text under the line with the button again', async () => {
    let answer: () => unknown = () => null;
    core({ 'plugin:updater|check': () => answer() });
    const w = mount(AboutView);
    await w.find('.update-check').trigger('click');
    await flushPromises();
    expect(w.find('.success').text()).toBe(t('updateUpToDate'));

    configuredUpdates();
    answer = () => Promise.reject('could not connect to maker.example');
    const v = mount(AboutView);
    await v.find('.update-check').trigger('click');
    await flushPromises();
    expect(v.find('.update-error').text()).toBe('could not connect to maker.example');
    expect(v.find('.update-check').exists()).toBe(true);
  });

  it('the link cards open their addresses on a click, Enter or Space; a failing opener is ignored', async () => {
    const opened: string[] = [];
    core({
      'plugin:opener|open_url': (args) => {
        opened.push(args.url as string);
        return Promise.reject('no browser');
      },
    });
    const w = mount(AboutView);
    await w.find('.link-website').trigger('click');
    await w.find('.link-project').trigger('keydown', { key: 'Enter' });
    const space = new KeyboardEvent('keydown', { key: ' ', cancelable: true });
    w.find('.link-contact').element.dispatchEvent(space);
    await w.find('.privacy-link').trigger('click');
    await flushPromises();
    expect(space.defaultPrevented).toBe(true);
    expect(opened).toEqual([
      'https://maker.example',
      'https://maker.example',
      'mailto:hello@maker.example',
      'https://maker.example/privacy',
    ]);
    expect(w.find('.link-website .link-value').text()).toBe('maker.example');
    expect(w.find('.link-contact .link-value').text()).toBe('hello@maker.example');
  });
});

describe('about tab in the control panel', () => {
  it('shows the view, and the tab dot only once a check from this page found an update', async () => {
    localStorage.setItem('wobbin-settings', JSON.stringify({ nickname: 'Mo', initialSetupCompleted: true }));
    localStorage.setItem('wobbin-active-tab', 'about');
    files.clear();
    skinFiles(['a'], files);
    fakeColourScheme(false);
    fakeCore('social', panelCore(['a'], (cmd) => (cmd === 'plugin:updater|check' ? meta : null)));
    const pinia = createPinia();
    setActivePinia(pinia);
    await useSkinStore(pinia).loadCatalog();
    const w = mount(SocialPanel, { props: { requiresAuth: false }, global: { plugins: [pinia] } });
    await settle(30);
    expect(w.find('.about .version').text()).toBe('v1.0.0');
    expect(w.find('.update-dot').exists()).toBe(false);
    await w.find('.update-check').trigger('click');
    await flushPromises();
    expect(w.find('.update-dot').exists()).toBe(true);
    w.unmount();
    vi.unstubAllGlobals();
  });
});
