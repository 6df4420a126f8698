// The root component's monitor set-up. The store mirror copies back only the first key a page
// loads, once per page, so the copy-back case comes first in this file.
import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/App.vue';
import { useMonitorStore } from '../src/stores/monitor';
import { useSettingsStore } from '../src/stores/settings';
import { useTasksStore } from '../src/stores/tasks';
import { dropCore, fakeCore, settle, type Answer } from './support/fake_core';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

const KEY = 'wobbin.monitor.v1';
const envelope = { version: 1, savedAt: 1, payload: { score: 12 } };

// A store file that holds the monitor record.
const withStoreFile: Answer = (cmd, args) => {
  if (cmd === 'plugin:store|load') return 7;
  if (cmd === 'plugin:store|get') return args.key === KEY ? [envelope, true] : [null, false];
  return null;
};

function mountIn(label: string, answer?: Answer) {
  const core = fakeCore(label, answer);
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  return { core, wrapper, pinia };
}

beforeEach(() => localStorage.clear());
afterEach(dropCore);

describe('root monitor set-up', () => {
  it('loads the monitor record first, so its key is the one copied back from the store file', async () => {
    const { core } = mountIn('tasks', withStoreFile);
    await settle(30);
    const gets = core.calls.filter(([c]) => c === 'plugin:store|get').map(([, a]) => a.key);
    expect(gets).toEqual([KEY]);
    expect(JSON.parse(localStorage.getItem(KEY) ?? 'null')).toEqual(envelope);
  });

  it.each(['pet', 'tasks', 'social'])('the "%s" window feeds its monitor store from "monitor-update"', async (label) => {
    const { core, pinia, wrapper } = mountIn(label);
    await settle(30);
    core.emit('monitor-update', {
      score: 50,
      movement: 'run',
      timestamp: 3,
      providers: [{ providerId: 'git', providerName: 'Git', activity: 'active_low' }],
      activeTasks: [{ tool: 'git', name: 'Git', status: 'running' }],
    });
    const monitor = useMonitorStore(pinia);
    const tasks = useTasksStore(pinia);
    expect([monitor.score, monitor.movement, monitor.activeProviderCount]).toEqual([50, 'run', 1]);
    expect(tasks.tasks.map((t) => t.tool)).toEqual(['git']);
    // A privacy change in the window re-filters what it received.
    useSettingsStore(pinia).setMonitorSourceEnabled('git', false);
    expect([monitor.providers, monitor.activeProviderCount, tasks.tasks]).toEqual([[], 0, []]);
    wrapper.unmount();
    await settle();
    expect(core.listens('monitor-update')).toBe(false);
  });
});
