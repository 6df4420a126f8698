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

it('presents pending items at mount, offers no answer it cannot carry, and its dismiss puts the item away', async () => {
  fakeCore('tasks');
  const pinia = createPinia();
  const interventions = useInterventionStore(pinia);
  const now = Date.now();
  interventions.upsert(
    item('int-1', {
      waitingFor: 'a review',
      createdAt: now,
      updatedAt: now,
      actions: [
        action('approve', { label: '批准' }),
        action('hold', { label: '稍后', kind: 'hold', style: 'ghost' }),
        action('dismiss', { label: '先忽略', kind: 'dismiss', style: 'ghost' }),
      ],
    }),
  );
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  expect(interventions.findItem('int-1')?.status).toBe('presented');
  expect(wrapper.findAll('button.action-pill').map((b) => b.find('.action-label').text())).toEqual([t('interventionDismissForNowLabel')]);
  expect(wrapper.find('.hero-answer').text()).toContain(t('taskPanelAnswerSomeTool'));

  await wrapper.find('button.action-pill').trigger('click');
  await settle(30);
  expect(interventions.findItem('int-1')?.status).toBe('dismissed');
  wrapper.unmount();
});
