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
