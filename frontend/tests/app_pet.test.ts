import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { setPetClock } from '../src/model/pet/clock';
import { useActivityStore } from '../src/stores/activity';
import { usePetStore } from '../src/stores/pet';
import { dropCore, fakeCore, settle } from './support/fake_core';
import { FakeClock } from './support/fake_clock';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

let clock: FakeClock;
let restore: () => void;
beforeEach(() => {
  localStorage.clear();
  clock = new FakeClock(1_000_000);
  restore = setPetClock(clock);
});
afterEach(() => {
  restore();
  dropCore();
});

it.each(['pet', 'tasks', 'social'])('the "%s" window runs its own mood engine until it goes away', async (label) => {
  fakeCore(label);
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const pet = usePetStore(pinia);
  clock.advance(590_000);
  expect(pet.moodState).toBe('normal');
  clock.advance(10_000);
  expect(pet.moodState).toBe('sleepy');
  wrapper.unmount();
  expect(clock.pending).toBe(0);
});

it('each monitor update counts steps and tool minutes through the window\'s own stores', async () => {
  const core = fakeCore('tasks');
  const pinia = createPinia();
  const wrapper = mount(App, { global: { plugins: [pinia] } });
  await settle(30);
  const pet = usePetStore(pinia);
  core.emit('monitor-update', {
    score: 57,
    movement: 'walk',
    timestamp: clock.now(),
    providers: [
      { providerId: 'codex', providerName: 'Codex', activity: 'active_high' },
      { providerId: 'git', providerName: 'Git', activity: 'inactive' },
    ],
  });
  await nextTick();
  expect([pet.movementState, pet.activityScore, pet.dailySteps]).toEqual(['walk', 57, 5]);
  expect(useActivityStore(pinia).providerMinutes).toEqual({ codex: 1 });
  wrapper.unmount();
});
