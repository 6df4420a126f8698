// The task bubble under the root component of a "tasks" window, with the window's real intake:
// its mount presents the pending items and a button runs the action through the stores.
import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import App from '../src/App.vue';
import { useInterventionStore } from '../src/stores/intervention';
import { t } from '../src/texts';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { action, item } from './support/interventions';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

beforeEach(() => localStorage.clear());
afterEach(dropCore);

it('presents pending items at mount, and a hold that nothing carries to the tool leaves the item open and says so', async () => {
  fakeCore('tasks');
  const pinia = createPinia();
  const interventions = useInterventionStore(pinia);
  const now = Date.now();
  interventions.upsert(
    item('int-1', {
      waitingFor: 'a review',
      createdAt: now,
      updatedAt: now,
      actions: [action('approve', { label: '批准' }), action('hold', { label: '稍后', kind: 'hold', style: 'ghost' })],
    }),
  );
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  expect(interventions.findItem('int-1')?.status).toBe('presented');

  const hold = wrapper.findAll('button.action-pill')[1];
  await hold.trigger('click');
  await settle(30);
  const after = interventions.findItem('int-1');
  expect(after?.status).toBe('presented');
  expect(after?.lastDecision).toBeNull();
  expect(after?.actions.find((a) => a.id === 'hold')?.execution.state).toBe('not_sent');
  expect(wrapper.findAll('button.action-pill')[1].find('.action-state').text()).toBe(t('taskPanelActionNotSent'));
  expect(wrapper.find('.action-note').exists()).toBe(true);
  wrapper.unmount();
});
