import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import {
  createMoodEmitter,
  interactionBurst,
  moodBatch,
  moodLifetimeMs,
  ParticleLayer,
  type MoodParticle,
} from '../src/model/pet/effects';
import { usePetStore } from '../src/stores/pet';
import MoodEffect from '../src/views/pet/effects/MoodEffect.vue';
import PetEffects from '../src/views/pet/effects/PetEffects.vue';
import { useFakePetClock } from './support/fake_clock';

// Replays the given numbers in a loop.
const sequence = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length]!;
};

const fake = useFakePetClock(0);

describe('interaction bursts', () => {
  it.each([
    ['pat', ['❤️', '💕'], 'float'],
    ['poke', ['❗'], 'float'],
    ['wave', ['👋'], 'float'],
    ['celebrate', ['🎉', '✨', '🎊', '⭐', '🎉'], 'burst'],
  ] as const)('%s yields %j', (kind, emoji, style) => {
    const burst = interactionBurst(kind, sequence(0, 0.999));
    expect(burst.map((p) => p.emoji)).toEqual(emoji);
    expect(burst.every((p) => p.style === style)).toBe(true);
    expect(burst[0]!.left).toBe(-15);
    expect(Math.max(...burst.map((p) => Math.abs(p.left)))).toBeLessThanOrEqual(15);
  });

  it('a celebrate burst with 12 live drops the 2 oldest and adds 5', () => {
    const layer = new ParticleLayer<{ id: number; n: number }>(15, fake.clock, () => {});
    for (let i = 0; i < 12; i++) layer.add([{ n: i }], () => 5000);
    layer.add(Array.from({ length: 5 }, () => ({ n: -1 })), () => 5000);
    expect(layer.items).toHaveLength(15);
    expect(layer.items.map((p) => p.id).slice(0, 2)).toEqual([2, 3]);
    // The dropped ones' timers went with them.
    expect(fake.clock.pending).toBe(15);
  });

  it('in the view: each start of an interaction bursts, and the particles leave on time', async () => {
    const pet = usePetStore();
    const wrapper = mount(PetEffects, { props: { random: () => 0.5 } });
    pet.playInteraction('pat');
    await nextTick();
    const float = wrapper.findAll('.particle.float');
    expect(float.map((p) => p.text())).toEqual(['❤️', '💕']);
    expect((float[0]!.element as HTMLElement).style.left).toBe('calc(50% + 0px)');
    expect(wrapper.find('.pet-effects').exists()).toBe(true);
    fake.clock.advance(200);
    pet.playInteraction('celebrate');
    await nextTick();
    expect(wrapper.findAll('.particle.burst')).toHaveLength(5);
    fake.clock.advance(1000);
    await nextTick();
    // The floats lived 1200 ms, the bursts stay 1800 ms.
    expect(wrapper.findAll('.particle.float')).toHaveLength(0);
    expect(wrapper.findAll('.particle.burst')).toHaveLength(5);
    fake.clock.advance(800);
    await nextTick();
    expect(wrapper.findAll('.particle')).toHaveLength(0);
    wrapper.unmount();
  });

  it('the end of an interaction raises no burst', async () => {
    const pet = usePetStore();
    const wrapper = mount(PetEffects, { props: { random: () => 0.5 } });
    pet.playInteraction('poke');
    await nextTick();
    fake.clock.advance(5000);
    await nextTick();
    expect(wrapper.findAll('.particle')).toHaveLength(0);
  });
});

describe('mood particles', () => {
  it('batches follow their formulas', () => {
    const zzz = moodBatch('zzz', sequence(0.6, 0.5, 0.2, 0.5, 0.4));
    // n = 2 + floor(1.2) = 3
    expect(zzz).toHaveLength(3);
    expect(zzz[0]).toEqual({ type: 'zzz', left: 55 + 35 * 0.5, size: 6 + 5 * 0.2, delay: 100, letter: 'Z' });
    expect(moodLifetimeMs(zzz[0]!)).toBe(2900);
    const smoke = moodBatch('smoke', sequence(0.1, 0.6, 0.2, 0.5, 0.5));
    expect(smoke).toHaveLength(2);
    expect(smoke[0]).toEqual({ type: 'smoke', left: 25 * 0.2 - 5, size: 6.5, delay: 30 });
    expect(smoke[1]!.left).toBeCloseTo(75 + 25 * 0.6);
    expect(moodBatch('star', sequence(0.99))).toHaveLength(2);
    expect(moodBatch('star', sequence(0.2))).toHaveLength(1);
  });

  it('excited puffs every 300 ms, each gone 0.9 s after its delay, never more than 20 live', () => {
    const layer = new ParticleLayer<MoodParticle>(20, fake.clock, () => {});
    const emitter = createMoodEmitter(layer, fake.clock, sequence(0.7, 0.3, 0.9, 0.1, 0.5));
    emitter.setMood('excited');
    const first = layer.items.length;
    expect(first).toBeGreaterThanOrEqual(2);
    expect(first).toBeLessThanOrEqual(3);
    expect(layer.items.every((p) => p.type === 'smoke')).toBe(true);
    let most = 0;
    for (let t = 0; t < 6000; t += 50) {
      fake.clock.advance(50);
      most = Math.max(most, layer.items.length);
    }
    expect(most).toBeLessThanOrEqual(20);
    const ids = layer.items.map((p) => p.id);
    fake.clock.advance(900 + 60 + 160);
    expect(layer.items.some((p) => ids.includes(p.id))).toBe(false);
    emitter.stop();
    expect(fake.clock.pending).toBe(0);
  });

  it('a swept layer lets spent particles go with the next batch: one change of the page a batch', () => {
    const lists: number[][] = [];
    const layer = new ParticleLayer<MoodParticle>(20, fake.clock, (items) => lists.push(items.map((p) => p.id)), true);
    const emitter = createMoodEmitter(layer, fake.clock, sequence(0.7, 0.3, 0.9, 0.1, 0.5));
    emitter.setMood('sleepy');
    lists.length = 0;
    const born = new Map<number, number>();
    const seen = new Map<number, MoodParticle>();
    for (let t = 0; t < 9000; t += 100) {
      fake.clock.advance(100);
      for (const p of layer.items) if (!born.has(p.id)) (born.set(p.id, fake.clock.now()), seen.set(p.id, p));
      // None leaves before its time is up.
      for (const [id, at] of born)
        if (!layer.items.some((p) => p.id === id)) expect(fake.clock.now() - at).toBeGreaterThanOrEqual(moodLifetimeMs(seen.get(id)!));
    }
    // Six batches in nine seconds, and nothing between them.
    expect(lists).toHaveLength(6);
    // Each particle stays its lifetime, and less than one interval more.
    for (const p of layer.items) expect(fake.clock.now() - born.get(p.id)!).toBeLessThan(moodLifetimeMs(p) + 1500);
    const gone = [...born.keys()].filter((id) => !layer.items.some((p) => p.id === id));
    expect(gone.length).toBeGreaterThan(8);
    emitter.stop();
    expect(layer.items).toHaveLength(0);
    expect(fake.clock.pending).toBe(0);
  });

  it('the cap keeps only the newest 20 - n before a batch', () => {
    const layer = new ParticleLayer<MoodParticle>(20, fake.clock, () => {});
    for (let i = 0; i < 19; i++) layer.add([{ type: 'star', left: 0, size: 5, delay: 0 }], () => 10_000);
    layer.add(moodBatch('zzz', sequence(0.9)), () => 10_000);
    expect(layer.items).toHaveLength(20);
    expect(layer.items[0]!.id).toBe(2);
  });

  it('in the view: sleepy to excited drops every "z" and puffs at once; normal emits nothing', async () => {
    const wrapper = mount(MoodEffect, { props: { mood: 'sleepy', random: () => 0.5 } });
    expect(wrapper.attributes('aria-hidden')).toBe('true');
    const z = wrapper.findAll('.mp.mp-zzz');
    expect(z).toHaveLength(3);
    const el = z[1]!.element as HTMLElement;
    // 8.5 px drawn in whole pixels: every new fractional size was a font size of its own to the engine.
    expect(el.style.getPropertyValue('--mp-size')).toBe('9px');
    expect(el.style.animationDelay).toBe('400ms');
    fake.clock.advance(1500);
    await nextTick();
    expect(wrapper.findAll('.mp-zzz')).toHaveLength(6);
    await wrapper.setProps({ mood: 'excited' });
    expect(wrapper.findAll('.mp-zzz')).toHaveLength(0);
    expect(wrapper.findAll('.mp-smoke')).toHaveLength(3);
    await wrapper.setProps({ mood: 'normal' });
    fake.clock.advance(5000);
    await nextTick();
    expect(wrapper.findAll('.mp')).toHaveLength(0);
    expect(fake.clock.pending).toBe(0);
  });

  it('the view stops emitting when it goes away', () => {
    const wrapper = mount(MoodEffect, { props: { mood: 'happy', random: () => 0.5 } });
    expect(wrapper.findAll('.mp-star')).toHaveLength(2);
    wrapper.unmount();
    expect(fake.clock.pending).toBe(0);
  });
});
