import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { createMoodEngine, useMoodEngine } from '../src/model/pet/mood';
import { usePetStore } from '../src/stores/pet';
import { useFakePetClock } from './support/fake_clock';

const fake = useFakePetClock(5_000_000);

function started() {
  const pet = usePetStore();
  const engine = createMoodEngine(pet, fake.clock);
  engine.start();
  // What the watcher does: the movement changes, then the engine hears of it.
  const move = (movement: string, score: number) => {
    pet.setMovement(movement, score);
    engine.movementChanged(movement);
  };
  return { pet, engine, move };
}

describe('mood at ticks', () => {
  it('ten idle minutes make the pet sleepy at the next tick; walking wakes it at once', () => {
    const { pet, move } = started();
    fake.clock.advance(590_000);
    expect(pet.moodState).toBe('normal');
    // The tick at 600 s sees exactly ten idle minutes.
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('sleepy');
    move('walk', 30);
    expect(pet.moodState).toBe('normal');
  });

  it('a high score while idle excites at the next tick and a fall calms at the following one', () => {
    const { pet } = started();
    pet.setMovement('idle', 95);
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('excited');
    pet.setMovement('idle', 40);
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('normal');
  });

  it('a playing interaction freezes the mood at ticks', () => {
    const { pet } = started();
    pet.setMovement('idle', 95);
    fake.clock.advance(9_000);
    pet.playInteraction('celebrate');
    fake.clock.advance(1_000);
    expect(pet.moodState).toBe('normal');
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('excited');
  });

  it('leaves "happy" in place unless excited or sleepy applies', () => {
    const { pet, move } = started();
    move('walk', 30);
    pet.setMood('happy');
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('happy');
  });

  it('idleness counts from the first idle movement, not from later idle repeats', () => {
    const { pet, move } = started();
    move('walk', 30);
    fake.clock.advance(100_000);
    move('idle', 10);
    fake.clock.advance(300_000);
    move('idle', 5);
    fake.clock.advance(300_000);
    expect(pet.moodState).toBe('sleepy');
  });

  it('a page that starts moving has no idle moment until it stops', () => {
    const pet = usePetStore();
    pet.setMovement('run', 40);
    createMoodEngine(pet, fake.clock).start();
    fake.clock.advance(700_000);
    pet.setMovement('idle', 40);
    fake.clock.advance(10_000);
    expect(pet.moodState).toBe('normal');
  });
});

describe('mood at movement changes', () => {
  it.each([
    ['sprint', 50, 'normal', 'excited'],
    ['walk', 90, 'normal', 'excited'],
    ['walk', 89, 'excited', 'normal'],
    ['run', 40, 'sleepy', 'normal'],
    ['sprint', 10, 'sleepy', 'excited'],
    ['idle', 40, 'excited', 'excited'],
    ['idle', 95, 'sleepy', 'excited'],
  ] as const)('to %s with score %i: %s becomes %s', (movement, score, before, after) => {
    const { pet, move } = started();
    if (movement === 'idle') move('walk', 30);
    pet.setMood(before);
    move(movement, score);
    expect(pet.moodState).toBe(after);
  });
});

it('in a component: follows movement changes, not the start, and stops ticking at unmount', async () => {
  const pet = usePetStore();
  pet.setMovement('sprint', 10);
  const Host = defineComponent({
    setup() {
      useMoodEngine(pet, fake.clock);
      return () => h('div');
    },
  });
  const wrapper = mount(Host);
  // Sprinting at the start is not a change.
  expect(pet.moodState).toBe('normal');
  pet.setMovement('idle', 10);
  await nextTick();
  pet.setMovement('sprint', 10);
  await nextTick();
  expect(pet.moodState).toBe('excited');
  expect(fake.clock.pending).toBe(1);
  wrapper.unmount();
  expect(fake.clock.pending).toBe(0);
});
