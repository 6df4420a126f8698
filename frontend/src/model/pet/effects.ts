// Particles that decorate the pet: emoji rising at each interaction, and the mood's "z" letters,
// puffs and stars. Both layers keep a cap and let the oldest go first.
import type { Clock, TimerHandle } from './clock';
import type { InteractionKind, Mood } from './situation';

export type Random = () => number;

export const INTERACTION_PARTICLE_CAP = 15;
export const MOOD_PARTICLE_CAP = 20;

// A layer of live particles with their removal timers; `onChange` gets every new list.
// `sweepAtAdd`, for a layer that adds batches on and on: a particle whose time is up leaves with
// the next batch instead of by a timer of its own. Its animation has ended by then and it shows
// nothing, and the page changes once a batch instead of once a particle.
export class ParticleLayer<P extends { id: number }> {
  private live: P[] = [];
  private nextId = 0;
  private readonly timers = new Map<number, TimerHandle>();
  private readonly ends = new Map<number, number>();

  constructor(
    private readonly cap: number,
    private readonly clock: Clock,
    private readonly onChange: (items: readonly P[]) => void,
    private readonly sweepAtAdd = false,
  ) {}

  get items(): readonly P[] {
    return this.live;
  }

  // Adds the fresh particles with the next ids; each leaves after its own lifetime (when swept,
  // with the first batch after it).
  add(fresh: readonly Omit<P, 'id'>[], lifetimeMs: (particle: P) => number): void {
    if (this.sweepAtAdd) {
      const now = this.clock.now();
      this.live = this.live.filter((p) => {
        if (this.ends.get(p.id)! > now) return true;
        this.ends.delete(p.id);
        return false;
      });
    }
    const keep = Math.max(0, this.cap - fresh.length);
    if (this.live.length + fresh.length > this.cap) {
      for (const dropped of this.live.slice(0, this.live.length - keep)) this.forget(dropped.id);
      this.live = this.live.slice(this.live.length - keep);
    }
    const added = fresh.map((one) => ({ ...one, id: this.nextId++ }) as P);
    for (const particle of added) {
      if (this.sweepAtAdd) {
        this.ends.set(particle.id, this.clock.now() + lifetimeMs(particle));
        continue;
      }
      this.timers.set(
        particle.id,
        this.clock.setTimeout(() => this.remove(particle.id), lifetimeMs(particle)),
      );
    }
    this.live = [...this.live, ...added];
    this.onChange(this.live);
  }

  clear(): void {
    for (const handle of this.timers.values()) this.clock.clearTimeout(handle);
    this.timers.clear();
    this.ends.clear();
    this.live = [];
    this.onChange(this.live);
  }

  private remove(id: number): void {
    this.timers.delete(id);
    this.live = this.live.filter((p) => p.id !== id);
    this.onChange(this.live);
  }

  private forget(id: number): void {
    this.ends.delete(id);
    const handle = this.timers.get(id);
    if (handle !== undefined) this.clock.clearTimeout(handle);
    this.timers.delete(id);
  }
}

export interface InteractionParticle {
  id: number;
  emoji: string;
  // Pixels from the middle of the pet's box.
  left: number;
  style: 'burst' | 'float';
}

export const INTERACTION_EMOJI: Record<InteractionKind, readonly string[]> = {
  pat: ['❤️', '💕'],
  poke: ['❗', '❓'],
  celebrate: ['🎉', '✨', '🎊', '⭐'],
  wave: ['👋'],
};

export function interactionBurst(kind: InteractionKind, random: Random): Omit<InteractionParticle, 'id'>[] {
  const n = kind === 'celebrate' ? 5 : kind === 'pat' ? 2 : 1;
  const set = INTERACTION_EMOJI[kind];
  const style = kind === 'celebrate' ? 'burst' : 'float';
  return Array.from({ length: n }, (_, r) => ({ emoji: set[r % set.length]!, left: 30 * (random() - 0.5), style }));
}

export const interactionLifetimeMs = (p: Pick<InteractionParticle, 'style'>) => (p.style === 'burst' ? 1800 : 1200);

export type MoodParticleType = 'zzz' | 'smoke' | 'star';

export interface MoodParticle {
  id: number;
  type: MoodParticleType;
  // Percent of the box width.
  left: number;
  size: number;
  delay: number;
  letter?: string;
}

export interface MoodEmission {
  type: MoodParticleType;
  intervalMs: number;
}

export function moodEmission(mood: Mood): MoodEmission | null {
  switch (mood) {
    case 'sleepy':
      return { type: 'zzz', intervalMs: 1500 };
    case 'excited':
      return { type: 'smoke', intervalMs: 300 };
    case 'happy':
      return { type: 'star', intervalMs: 1200 };
    default:
      return null;
  }
}

const LETTERS = ['z', 'z', 'Z', 'z', 'z'];

export function moodBatch(type: MoodParticleType, random: Random): Omit<MoodParticle, 'id'>[] {
  switch (type) {
    case 'zzz': {
      const n = 2 + Math.floor(2 * random());
      return Array.from({ length: n }, (_, i) => ({
        type,
        left: 55 + 35 * random(),
        size: 6 + 5 * random(),
        delay: 300 * i + 200 * random(),
        letter: LETTERS[Math.floor(random() * LETTERS.length)]!,
      }));
    }
    case 'smoke': {
      const n = 2 + Math.floor(2 * random());
      return Array.from({ length: n }, (_, i) => ({
        type,
        left: random() > 0.5 ? 25 * random() - 5 : 75 + 25 * random(),
        size: 4 + 5 * random(),
        delay: 80 * i + 60 * random(),
      }));
    }
    case 'star': {
      const n = 1 + Math.floor(2 * random());
      return Array.from({ length: n }, () => ({ type, left: 15 + 70 * random(), size: 5 + 5 * random(), delay: 200 * random() }));
    }
  }
}

const MOOD_BASE_LIFETIME_MS: Record<MoodParticleType, number> = { zzz: 2800, smoke: 900, star: 1500 };

export const moodLifetimeMs = (p: Pick<MoodParticle, 'type' | 'delay'>) => MOOD_BASE_LIFETIME_MS[p.type] + p.delay;

// Every mood change drops what is live and, for a mood other than "normal", emits a batch at
// once and then one per interval.
export function createMoodEmitter(layer: ParticleLayer<MoodParticle>, clock: Clock, random: Random) {
  let timer: TimerHandle | null = null;
  const stop = () => {
    if (timer !== null) clock.clearInterval(timer);
    timer = null;
  };
  return {
    setMood(mood: Mood): void {
      stop();
      layer.clear();
      const emission = moodEmission(mood);
      if (!emission) return;
      const batch = () => layer.add(moodBatch(emission.type, random), moodLifetimeMs);
      batch();
      timer = clock.setInterval(batch, emission.intervalMs);
    },
    stop(): void {
      stop();
      layer.clear();
    },
  };
}
