import { mount } from '@vue/test-utils';
import { describe, expect, it, vi } from 'vitest';
import PetView from '../src/views/PetView.vue';
import SocialView from '../src/views/SocialView.vue';
import TasksView from '../src/views/TasksView.vue';
import { viewForLabel } from '../src/views';

const label = vi.hoisted(() => ({ current: '' }));
vi.mock('@framework', () => ({ getCurrentWindow: () => ({ label: label.current }) }));

const cases = [
  { label: 'pet', view: PetView, shown: 'pet' },
  { label: 'social', view: SocialView, shown: 'social' },
  { label: 'tasks', view: TasksView, shown: 'tasks' },
  { label: '', view: PetView, shown: 'pet' },
  { label: 'Tasks', view: PetView, shown: 'pet' },
  { label: 'other', view: PetView, shown: 'pet' },
];

describe('view by window label', () => {
  it.each(cases)('"$label" picks the $shown view', ({ label, view }) => {
    expect(viewForLabel(label)).toBe(view);
  });

  it.each(cases)('the root mounts the $shown view in a "$label" window', async ({ label: l, shown }) => {
    label.current = l;
    const { default: App } = await import('../src/App.vue');
    const wrapper = mount(App);
    expect(wrapper.find('[data-view]').attributes('data-view')).toBe(shown);
    wrapper.unmount();
  });
});
