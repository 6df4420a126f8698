import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { authCallbackUrl, startDeepLinkIntake } from '../src/boot/deep_links';
import { useSettingsStore } from '../src/stores/settings';
import { setLang } from '../src/texts';
import { dropCore, fakeCore, settle, type Answer } from './support/fake_core';

// A build given an update endpoint and key; the pet of a build without them asks nothing.
vi.hoisted(() => {
  (import.meta.env as Record<string, string>).VITE_WOBBIN_UPDATES = '1';
});
vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

const windows: Answer = (cmd) => (cmd === 'plugin:window|get_all_windows' ? ['pet', 'social', 'tasks'] : null);

async function mountIn(label: string, answer: Answer = windows) {
  const core = fakeCore(label, answer);
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  return { core, wrapper, settings: useSettingsStore(pinia) };
}

const windowCalls = (core: ReturnType<typeof fakeCore>) =>
  core
    .commands()
    .filter(([c]) => c.startsWith('plugin:window|') || !c.startsWith('plugin:'))
    // Titles follow the language and have their own test.
    .filter(([c]) => c !== 'list_skins' && c !== 'plugin:window|get_all_windows' && c !== 'plugin:window|set_title')
    .map(([c, a]) => (a.label ? `${c} ${a.label}` : c));

beforeEach(() => localStorage.clear());
afterEach(dropCore);

describe('close requests', () => {
  it.each(['social', 'tasks'])('the "%s" window hides instead of closing', async (label) => {
    const { core, wrapper } = await mountIn(label);
    expect(core.listens('window:close-requested')).toBe(true);
    // The control panel places its own window at mount; only what the close request does counts.
    const before = windowCalls(core).length;
    core.emit('window:close-requested');
    await settle();
    expect(windowCalls(core).slice(before)).toEqual([`plugin:window|hide ${label}`]);
    // The page is still there.
    expect(wrapper.find(`[data-view="${label}"]`).exists()).toBe(true);
  });

  it.each(['pet', 'other'])('the "%s" window registers no close handling', async (label) => {
    const { core } = await mountIn(label);
    expect(core.listens('window:close-requested')).toBe(false);
  });
});

describe('pet window start-up', () => {
  it('asks for the fullscreen choice before it shows itself, then the control panel while the first-run setup is not done', async () => {
    const { core } = await mountIn('pet');
    expect(windowCalls(core)).toEqual([
      'set_show_over_fullscreen',
      'plugin:window|show pet',
      'plugin:window|show social',
      'plugin:window|set_focus social',
    ]);
    expect(core.commands()).toContainEqual(['set_show_over_fullscreen', { visible: true }]);
  });

  it('shows only itself once the setup is done, and sends the stored fullscreen choice', async () => {
    localStorage.setItem('wobbin-settings', JSON.stringify({ nickname: 'x', initialSetupCompleted: true, showOverFullscreen: false }));
    const { core } = await mountIn('pet');
    expect(windowCalls(core)).toEqual(['set_show_over_fullscreen', 'plugin:window|show pet']);
    expect(core.commands()).toContainEqual(['set_show_over_fullscreen', { visible: false }]);
  });

  it('places the bubble after every move and resize, and resends a changed fullscreen choice', async () => {
    const { core, settings } = await mountIn('pet');
    const before = core.commands().length;
    core.emit('window:moved', { x: 1, y: 2 });
    core.emit('window:resized', { width: 3, height: 4 });
    core.emit('window:moved', { x: 5, y: 6 });
    settings.showOverFullscreen = false;
    await nextTick();
    await settle();
    expect(core.commands().slice(before)).toEqual([
      ['sync_tasks_window_position', {}],
      ['sync_tasks_window_position', {}],
      ['sync_tasks_window_position', {}],
      ['set_show_over_fullscreen', { visible: false }],
    ]);
  });

  it('goes on past every failing window operation and command', async () => {
    const { core } = await mountIn('pet', (cmd) => (cmd.startsWith('plugin:event|') ? null : Promise.reject(`${cmd} failed`)));
    // The stores' writes to the store file fail as well and are left out here.
    const calls = core.commands().map(([c]) => c);
    expect(calls.filter((c) => !c.startsWith('plugin:store|') && c !== 'plugin:window|set_title')).toEqual([
      'list_skins',
      'plugin:updater|check',
      'set_show_over_fullscreen',
      'plugin:window|show',
      'plugin:window|get_all_windows',
    ]);
    expect(core.listens('window:moved')).toBe(true);
    expect(core.listens('window:resized')).toBe(true);
  });

  it('asks for updates even while its own window never answers the show', async () => {
    const { core } = await mountIn('pet', (cmd, args) =>
      cmd === 'plugin:window|show' ? new Promise(() => {}) : windows(cmd, args),
    );
    expect(core.commands().filter(([c]) => c === 'plugin:updater|check')).toHaveLength(1);
    expect(core.commands().filter(([c]) => c === 'set_show_over_fullscreen')).toHaveLength(1);
  });

  it.each([
    ['pet', 1],
    ['social', 0],
    ['tasks', 0],
  ])('the "%s" window makes %i silent update check at start', async (label, checks) => {
    const { core } = await mountIn(label as string);
    expect(core.commands().filter(([c]) => c === 'plugin:updater|check')).toHaveLength(checks as number);
  });

  it.each(['social', 'tasks', 'other'])('does not run in the "%s" window', async (label) => {
    const { core } = await mountIn(label);
    // The control panel moves its own window only; the bubble asks the core to place it.
    const calls = windowCalls(core)
      .filter((c) => label !== 'social' || !c.endsWith(' social'))
      .filter((c) => label !== 'tasks' || c !== 'sync_tasks_window_position');
    expect(calls).toEqual([]);
    expect(core.listens('window:moved')).toBe(false);
  });
});

describe('window titles', () => {
  it.each([
    ['pet', 'Glimmet', '萤团'],
    ['tasks', 'Glimmet task bubble', '萤团任务气泡'],
  ])('the "%s" window is titled in the page language, and follows a change', async (label, enTitle, zhTitle) => {
    setLang('en');
    const { core, wrapper } = await mountIn(label);
    // Apps left mounted by earlier cases answer a language change too: only this window's calls.
    const titles = () =>
      core
        .commands()
        .filter(([c, a]) => c === 'plugin:window|set_title' && a.label === label)
        .map(([, a]) => a.value);
    expect(new Set(titles())).toEqual(new Set([enTitle]));
    const before = titles().length;
    setLang('zh');
    await settle();
    expect(new Set(titles().slice(before))).toEqual(new Set([zhTitle]));
    wrapper.unmount();
  });
});

describe('skin id from other windows', () => {
  const events = [
    { key: 'wobbin-skin', value: 'eve', skin: 'eve' },
    { key: 'tamiro-skin', value: 'tiko', skin: 'tiko' },
    { key: 'wobbin-skin', value: null, skin: 'boba-6' },
    { key: 'wobbin-skin', value: '', skin: 'boba-6' },
    { key: 'wobbin-theme', value: 'eve', skin: 'boba-6' },
  ];

  it.each(events)('$key = $value leaves the skin $skin', async ({ key, value, skin }) => {
    localStorage.setItem('wobbin-skin', 'boba-6');
    const { settings, wrapper } = await mountIn('social');
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: value }));
    expect(settings.currentSkinId).toBe(skin);
    wrapper.unmount();
    window.dispatchEvent(new StorageEvent('storage', { key: 'wobbin-skin', newValue: 'doraemon' }));
    expect(settings.currentSkinId).toBe(skin);
  });
});

describe('deep-link intake', () => {
  const lists = [
    { urls: ['https://example.com', 'glimmet://auth/callback#access_token=a', 'glimmet://auth/callback#b'], url: 'glimmet://auth/callback#access_token=a' },
    { urls: ['glimmet://other'], url: null },
    { urls: [], url: null },
    { urls: null, url: null },
    { urls: 'glimmet://auth/callback', url: null },
  ];

  it.each(lists)('$urls gives $url', ({ urls, url }) => {
    expect(authCallbackUrl(urls)).toBe(url);
  });

  it('handles the launch links first, then subscribes, each step on its own', async () => {
    const order: string[] = [];
    let handOver: (urls: unknown) => void = () => {};
    const setSession = vi.fn(async (url: string) => {
      order.push(`session ${url}`);
    });
    await startDeepLinkIntake(setSession, {
      current: async () => {
        order.push('current');
        throw new Error('no plugin');
      },
      subscribe: async (handler) => {
        order.push('subscribe');
        handOver = handler;
      },
    });
    handOver(['glimmet://auth/callback?access_token=x']);
    await settle();
    expect(order).toEqual(['current', 'subscribe', 'session glimmet://auth/callback?access_token=x']);

    order.length = 0;
    await startDeepLinkIntake(setSession, {
      current: async () => ['glimmet://auth/callback#t'],
      subscribe: async () => {
        order.push('subscribe');
        throw new Error('refused');
      },
    });
    expect(order).toEqual(['session glimmet://auth/callback#t', 'subscribe']);
  });
});
