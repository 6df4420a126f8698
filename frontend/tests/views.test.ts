import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
// Imported with the file, so the time it takes to load the whole page never counts against a test.
import App from '../src/App.vue';
import PetView from '../src/views/PetView.vue';
import SocialPanel from '../src/views/SocialPanel.vue';
import TasksPanel from '../src/views/TasksPanel.vue';
import { viewForLabel } from '../src/views';
import { dropCore, fakeCore } from './support/fake_core';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));
afterEach(dropCore);

const cases = [
  { label: 'pet', view: PetView, shown: 'pet' },
  { label: 'social', view: SocialPanel, shown: 'social' },
  { label: 'tasks', view: TasksPanel, shown: 'tasks' },
  { label: '', view: PetView, shown: 'pet' },
  { label: 'Tasks', view: PetView, shown: 'pet' },
  { label: 'other', view: PetView, shown: 'pet' },
];

describe('view by window label', () => {
  it.each(cases)('"$label" picks the $shown view', ({ label, view }) => {
    expect(viewForLabel(label)).toBe(view);
  });

  it.each(cases)('the root mounts the $shown view in a "$label" window', ({ label: l, shown }) => {
    fakeCore(l);
    const wrapper = mount(App, { global: { plugins: [createPinia()] } });
    expect(wrapper.find('[data-view]').attributes('data-view')).toBe(shown);
    wrapper.unmount();
  });
});
