import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { setPetClock } from '../src/model/pet/clock';
import { usePetStore } from '../src/stores/pet';
import { setLang } from '../src/texts';
import { DEV_STATE_KEYS, DEV_TESTER_KEY, devStatePreset } from '../src/views/pet/dev_tester';
import { TESTER_ROOM } from '../src/views/pet/window';
import { dropCore, fakeCore, settle, type Answer } from './support/fake_core';
import { FakeClock, useFakePetClock } from './support/fake_clock';

vi.mock('../src/platform/same_origin', () => ({ readJson: () => Promise.reject(new Error('no files here')) }));

// Unmounted after each test even when it fails, so no key listener outlives its test.
const mounted: { unmount(): void }[] = [];
const track = <W extends { unmount(): void }>(w: W): W => (mounted.push(w), w);
afterEach(() => {
  for (const w of mounted.splice(0)) {
    try {
      w.unmount();
    } catch {
      // unmounted by the test already
    }
  }
});

describe('developer presets', () => {
  useFakePetClock(1_000_000);

  it.each([
    { key: 'working', state: 'waiting_external' },
    { key: 'waiting_input', state: 'waiting_user' },
    { key: 'blocked', state: 'blocked' },
    { key: 'review', state: 'completed_recently' },
    { key: 'idle', state: 'idle' },
  ] as const)('"$key" gives the pet the state $state', ({ key, state }) => {
    const pet = usePetStore();
    pet.syncWorkflow(devStatePreset(key));
    expect(pet.workflowSemanticState).toBe(state);
  });

  it('every key has a preset of its own', () => {
    const a = devStatePreset('blocked');
    const b = devStatePreset('blocked');
    expect(a).toEqual(b);
    expect(a.riskItems).not.toBe(b.riskItems);
    expect(new Set(DEV_STATE_KEYS.map((k) => devStatePreset(k).workflowState)).size).toBe(DEV_STATE_KEYS.length);
  });
});

describe('pet view in the pet window', () => {
  let clock: FakeClock;
  let restore: () => void;
  let socialVisible = false;
  let petPlace = { x: 0, y: 0 };

  const answer: Answer = (cmd, args) => {
    if (cmd === 'plugin:window|get_all_windows') return ['pet', 'social', 'tasks'];
    if (cmd === 'plugin:window|is_visible') return args.label === 'social' ? socialVisible : true;
    if (cmd === 'plugin:window|outer_position') return petPlace;
    return null;
  };

  beforeEach(() => {
    localStorage.clear();
    setLang('zh');
    socialVisible = false;
    clock = new FakeClock(1_000_000);
    restore = setPetClock(clock);
  });
  afterEach(() => {
    restore();
    dropCore();
    document.body.innerHTML = '';
  });

  async function mountPet() {
    const core = fakeCore('pet', answer);
    const pinia = createPinia();
    const wrapper = track(mount(App, { global: { plugins: [pinia] }, attachTo: document.body }));
    await settle(30);
    const since = core.calls.length;
    const commandsSince = (from = since) =>
      core.calls
        .slice(from)
        .map(([c, a]) => (a.label ? `${c} ${a.label}` : c))
        .filter((c) => !c.startsWith('plugin:event|') && !c.startsWith('plugin:window|get_all_windows'));
    return { core, wrapper, pet: usePetStore(pinia), commandsSince, mark: () => core.calls.length };
  }

  it('shows the pet with its buttons and sizes the window to the placeholder skin', async () => {
    const { core, wrapper } = await mountPet();
    expect(wrapper.find('.pet-app .pet-zone .pet-center .pet-canvas').exists()).toBe(true);
    expect(wrapper.find('.tasks-fab').attributes('title')).toBe('任务面板');
    expect(wrapper.findAll('.tasks-fab-line')).toHaveLength(3);
    expect(wrapper.find('.drag-hint').exists()).toBe(false);
    clock.advance(100);
    await settle();
    expect(core.commands().filter(([c]) => c === 'plugin:window|set_size')).toEqual([
      ['plugin:window|set_size', { label: 'pet', value: { type: 'Logical', width: 64, height: 70 } }],
    ]);
    wrapper.unmount();
  });

  it('hovering shows the drag hint; the tasks button and "t" toggle the bubble', async () => {
    const { wrapper, commandsSince, mark } = await mountPet();
    await wrapper.find('.pet-app').trigger('mouseenter');
    expect(wrapper.find('.pet-app').classes()).toContain('hovering');
    expect(wrapper.find('.drag-hint').text()).toBe('按住拖动');
    const from = mark();
    await wrapper.find('.tasks-fab').trigger('click');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'T', shiftKey: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 't', ctrlKey: true }));
    await settle();
    expect(commandsSince(from)).toEqual(['toggle_tasks_window', 'toggle_tasks_window']);
    wrapper.unmount();
  });

  it('a click on the pet pats it, a double click pokes it', async () => {
    const { wrapper, pet } = await mountPet();
    const canvas = wrapper.find('.pet-canvas');
    await canvas.trigger('mousedown', { button: 0 });
    await canvas.trigger('mouseup', { button: 0 });
    clock.advance(250);
    expect(pet.interactionState).toBe('pat');
    clock.advance(2000);
    for (let i = 0; i < 2; i++) {
      await canvas.trigger('mousedown', { button: 0 });
      await canvas.trigger('mouseup', { button: 0 });
    }
    expect(pet.interactionState).toBe('poke');
    // The buttons are beside the pet.
    clock.advance(2000);
    await wrapper.find('.tasks-fab').trigger('mouseup', { button: 0 });
    clock.advance(300);
    expect(pet.interactionState).toBeNull();
    wrapper.unmount();
  });

  it.each([
    { visible: false, calls: ['plugin:window|is_visible social', 'plugin:window|show social', 'plugin:window|set_focus social'] },
    { visible: true, calls: ['plugin:window|is_visible social', 'plugin:window|hide social'] },
  ])('a right click with the control panel visible=$visible toggles it', async ({ visible, calls }) => {
    const { wrapper, commandsSince, mark } = await mountPet();
    socialVisible = visible;
    const from = mark();
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    wrapper.find('.pet-canvas').element.dispatchEvent(menu);
    await settle();
    expect(menu.defaultPrevented).toBe(true);
    expect(commandsSince(from)).toEqual(calls);
    wrapper.unmount();
  });

  it('Ctrl+Shift+D switches the tester on and off without toggling the bubble', async () => {
    const { wrapper, commandsSince, mark } = await mountPet();
    // Nothing of the tester is offered until the switch is on, hovering or not.
    await wrapper.find('.pet-app').trigger('mouseenter');
    expect(wrapper.find('.dev-toggle-fab').exists()).toBe(false);
    const from = mark();
    const key = new KeyboardEvent('keydown', { key: 'D', ctrlKey: true, shiftKey: true, cancelable: true });
    window.dispatchEvent(key);
    await nextTick();
    expect(key.defaultPrevented).toBe(true);
    expect(wrapper.find('.dev-toggle-fab.active').attributes('title')).toBe('展开动画状态测试器');
    expect(localStorage.getItem(DEV_TESTER_KEY)).toBe('1');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', metaKey: true, shiftKey: true }));
    await nextTick();
    expect(wrapper.find('.dev-toggle-fab.active').exists()).toBe(false);
    expect(localStorage.getItem(DEV_TESTER_KEY)).toBeNull();
    expect(commandsSince(from)).toEqual([]);
    wrapper.unmount();
  });

  it('the popover gets room in the window and gives it back, and the pet goes back to where it was', async () => {
    localStorage.setItem(DEV_TESTER_KEY, '1');
    const { core, wrapper } = await mountPet();
    const sizes = () => core.commands().filter(([c]) => c === 'plugin:window|set_size').map(([, a]) => a.value);
    const moves = () => core.commands().filter(([c]) => c === 'plugin:window|set_position').map(([, a]) => a.value);
    clock.advance(200);
    await settle();
    const closed = sizes().at(-1) as { width: number; height: number };

    // Near the right edge the larger window is pushed left by the window manager.
    petPlace = { x: 1180, y: 40 };
    await wrapper.find('.dev-toggle-fab.active').trigger('click');
    clock.advance(200);
    await settle();
    expect(sizes().at(-1)).toEqual({ type: 'Logical', width: closed.width + TESTER_ROOM.right, height: Math.max(closed.height, TESTER_ROOM.height) });
    // The pet keeps its own box at the top left of the larger window.
    const app = wrapper.find('.pet-app').element as HTMLElement;
    expect([app.style.width, app.style.height]).toEqual([`calc(100% - ${TESTER_ROOM.right}px)`, `${closed.height}px`]);
    // The core keeps the corner by the tray as the size changes: the window is put back at its place.
    expect(moves()).toEqual([{ type: 'Physical', x: 1180, y: 40 }]);

    await wrapper.find('.dev-state-close').trigger('click');
    clock.advance(200);
    await settle();
    expect(sizes().at(-1)).toEqual(closed);
    expect(app.style.width).toBe('');
    expect(moves()).toEqual([
      { type: 'Physical', x: 1180, y: 40 },
      { type: 'Physical', x: 1180, y: 40 },
    ]);

    // Dragged while open: where the user put it stays.
    await wrapper.find('.dev-toggle-fab.active').trigger('click');
    await settle();
    usePetStore().isDragging = true;
    await settle();
    await wrapper.find('.dev-state-close').trigger('click');
    clock.advance(200);
    await settle();
    expect(moves()).toHaveLength(2);
    wrapper.unmount();
  });

  it('a selected preset holds the pet while updates arrive; reset brings back the real state at once', async () => {
    localStorage.setItem(DEV_TESTER_KEY, '1');
    const { core, wrapper, pet } = await mountPet();
    await wrapper.find('.dev-toggle-fab.active').trigger('click');
    const pills = wrapper.findAll('.dev-state-pill');
    expect(pills.map((p) => p.text())).toEqual(['待命', '进行中', '待确认', '阻塞', '已收尾']);
    await pills[3].trigger('click');
    expect(wrapper.find('.dev-state-pill.active').text()).toBe('阻塞');
    expect(pet.workflowSemanticState).toBe('blocked');

    core.emit('monitor-update', { score: 0, movement: 'idle', timestamp: clock.now(), workflowState: 'working', workflowMessage: 'Real work' });
    await settle();
    expect([pet.workflowState, pet.workflowMessage]).toEqual(['blocked', '当前步骤卡住，需要先处理问题']);

    await wrapper.find('.dev-state-reset').trigger('click');
    expect([pet.workflowState, pet.workflowMessage]).toEqual(['working', 'Real work']);
    expect(wrapper.find('.dev-state-pill.active').exists()).toBe(false);
    await wrapper.find('.dev-state-close').trigger('click');
    expect(wrapper.find('.dev-state-popover').exists()).toBe(false);
    wrapper.unmount();
  });

  it('stops its timers and key listener when it goes away', async () => {
    const { wrapper, commandsSince, mark } = await mountPet();
    wrapper.unmount();
    const from = mark();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 't' }));
    clock.advance(1000);
    await settle();
    expect(commandsSince(from)).toEqual([]);
  });
});

// The bubble takes the focus when shown, so its "t" closes it; the control panel has no shortcut.
it.each([
  ['tasks', 1],
  ['social', 0],
])('in the "%s" window "t" toggles the bubble %i time(s)', async (label, toggles) => {
  const core = fakeCore(label);
  const wrapper = track(mount(App, { global: { plugins: [createPinia()] } }));
  await settle(30);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 't' }));
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'D', ctrlKey: true, shiftKey: true }));
  await settle();
  expect(core.commands().filter(([c]) => c === 'toggle_tasks_window')).toHaveLength(toggles);
  expect(localStorage.getItem(DEV_TESTER_KEY)).toBeNull();
  wrapper.unmount();
  dropCore();
});
