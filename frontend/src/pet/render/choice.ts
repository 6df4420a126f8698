// What the pet's renderer box holds and wears: the renderer for the skin's format with its
// inputs, the classes that give the box its looks, and the corner beacon.
import type { SkinAnimation } from '../../stores/skin';
import { spriteFrames, type SpriteFrames } from './sprite_geometry';

export interface FoundAnimation {
  state: string;
  config: SkinAnimation;
  src: string;
}

export type RendererChoice =
  | { kind: 'sprite'; props: SpriteFrames & { src: string; loop: boolean } }
  | { kind: 'lottie'; props: { src: string; loop: boolean } }
  | { kind: 'image'; props: { src: string } };

export function chooseRenderer(format: string | undefined, found: FoundAnimation | null): RendererChoice | null {
  if (!found) return null;
  const loop = found.config.loop === true;
  if (format === 'sprite') return { kind: 'sprite', props: { src: found.src, loop, ...spriteFrames(found.config.sprite) } };
  if (format === 'lottie') return { kind: 'lottie', props: { src: found.src, loop } };
  return { kind: 'image', props: { src: found.src } };
}

// What the box's classes are drawn from: the state shown and the pet store's display values.
export interface LookInput {
  state: string;
  movement: string;
  expression: string;
  tone: string;
  miniPulse: string;
  attentionLevel: number;
  format: string | undefined;
}

const INTERACTIONS = new Set(['pat', 'poke', 'celebrate', 'wave']);
const MOODS = new Set(['sleepy', 'excited', 'happy']);
const WORKFLOW_LOOKS = new Set(['busy', 'waiting', 'intervention', 'blocked', 'cautious', 'celebrating']);
const PULSES = new Set(['active', 'watch', 'prompt', 'urgent', 'success']);
const MOVING = new Set(['sprint', 'run', 'walk']);

// The sleepy look's dimming, as the renderer's style sheet writes it for `.mood-sleepy`.
export const SLEEPY_FILTER = 'brightness(0.65) saturate(0.4)';

// The filter a sprite's cells are drawn through instead of the box wearing it (the box then
// wears `filter-baked`): the sleepy dimming, where no other look gives the box a filter. On the
// box it filtered every frame anew, and the engine's caches grew with it as long as the pet slept.
export function bakedFilter(look: LookInput): string | null {
  const alone = !WORKFLOW_LOOKS.has(look.expression) && !PULSES.has(look.miniPulse);
  return look.format === 'sprite' && look.state === 'sleepy' && alone ? SLEEPY_FILTER : null;
}

// `restarting` leaves the interaction classes off for one render, so a repeated move plays again.
export function rendererClasses(look: LookInput, restarting = false): string[] {
  const classes = ['pet-renderer'];
  if (look.movement === 'idle' && look.state === 'idle') classes.push('breathing');
  if (INTERACTIONS.has(look.state) && !restarting) classes.push(`interact-${look.state}`);
  if (MOODS.has(look.state)) classes.push(`mood-${look.state}`);
  if (WORKFLOW_LOOKS.has(look.expression)) classes.push(`workflow-${look.expression}`);
  if (PULSES.has(look.miniPulse)) classes.push(`mini-pulse-${look.miniPulse}`);
  if (look.attentionLevel >= 2) classes.push('attention-high');
  if (MOVING.has(look.movement)) classes.push(`moving-${look.movement}`);
  if (look.tone !== 'calm') classes.push(`tone-${look.tone}`);
  if (look.format !== 'sprite') classes.push('single-art-demo', `single-art-${look.expression}`);
  if (bakedFilter(look)) classes.push('filter-baked');
  return classes;
}

export function canvasClasses(miniMode: string, tone: string): string[] {
  return ['pet-canvas', `mini-${miniMode}`, `bubble-${tone}`];
}

const GLYPHS: Record<string, string> = { urgent: '!', prompt: '·', watch: '…', success: '✓' };

export interface Beacon {
  classes: string[];
  glyph: string;
}

export function beaconFor(miniPulse: string, tone: string): Beacon | null {
  if (miniPulse === 'idle') return null;
  return { classes: ['mini-beacon', `tone-${tone}`, `pulse-${miniPulse}`], glyph: GLYPHS[miniPulse] ?? '' };
}
