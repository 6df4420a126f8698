// The root component keeps the workflow store rebuilt from the monitor, task and intervention stores.
import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/App.vue';
import { useWorkflowStore } from '../src/stores/workflow';
import { dropCore, fakeCore, settle } from './support/fake_core';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

beforeEach(() => localStorage.clear());
afterEach(dropCore);

describe('root workflow set-up', () => {
  it('rebuilds at set-up and once per monitor update, with what the stores took in', async () => {
    const core = fakeCore('tasks');
    const pinia = createPinia();
    const wrapper = mount(App, { global: { plugins: [pinia] } });
    await settle(30);
    const workflow = useWorkflowStore(pinia);
    expect(workflow.workflow).toMatchObject({ id: 'wobbin-primary', title: 'Glimmet Primary Workflow' });
    expect(JSON.parse(localStorage.getItem('wobbin.workflow.v2') ?? 'null')).toMatchObject({ version: 2 });

    const rebuild = vi.spyOn(workflow, 'rebuildFromStores');
    core.emit('monitor-update', {
      score: 50,
      movement: 'run',
      timestamp: 3,
      workflowState: 'working',
      workflowMessage: 'Compiling the app',
      providers: [{ providerId: 'git', providerName: 'Git', activity: 'active_low' }],
      activeTasks: [{ tool: 'git', name: 'Git', status: 'running', taskRunId: 'r-1' }],
    });
    await settle();
    expect(rebuild).toHaveBeenCalledTimes(1);
    expect(workflow.runs.map((r) => [r.id, r.status])).toEqual([['r-1', 'running']]);
    expect(workflow.workflow).toMatchObject({ state: 'working', message: 'Compiling the app' });
    expect(workflow.events.some((e) => e.eventKey === 'run-status:wobbin-primary:r-1:running')).toBe(true);

    wrapper.unmount();
    core.emit('monitor-update', { score: 1, timestamp: 4, workflowMessage: 'after unmount', activeTasks: [] });
    await settle();
    expect(rebuild).toHaveBeenCalledTimes(1);
  });
});
