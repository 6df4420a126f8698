// What the gallery previews for a skin under the pointer: its four movement animations, each
// with the colour of the activity score it stands for.
import { spriteFrames, type SpriteFrames } from '../../pet/render/sprite_geometry';
import { resolveSkinAnimation, type SkinAnimation, type SkinCatalogEntry } from '../../stores/skin';

export const HOVER_DELAY_MS = 120;
export const PLACEHOLDER_TILES = 6;

export function activityScoreColor(score: number): string {
  if (score >= 75) return '#ef4444';
  if (score >= 50) return '#f59e0b';
  if (score >= 20) return '#4ade80';
  return '#6366f1';
}

export const PREVIEW_STATES = [
  { state: 'idle', score: 5 },
  { state: 'walk', score: 30 },
  { state: 'run', score: 60 },
  { state: 'sprint', score: 90 },
] as const;

// The sprite renderer's inputs for a preview: the pet's defaults for what the sheet leaves out,
// and always looping, whatever the skin says.
export interface PreviewSprite extends SpriteFrames {
  src: string;
  loop: true;
}

export interface PreviewCell {
  state: string;
  score: number;
  color: string;
  animation: SkinAnimation | null;
  src: string;
  sprite: PreviewSprite | null;
}

// The skin's own description decides, whatever its format; no sprite object, no drawing.
export function previewCells(entry: SkinCatalogEntry): PreviewCell[] {
  return PREVIEW_STATES.map(({ state, score }) => {
    const animation = resolveSkinAnimation(state, entry.manifest)?.config ?? null;
    const src = animation ? `/skins/${entry.id}/${animation.file}` : '';
    const geometry = animation?.sprite;
    const sprite = typeof geometry === 'object' && geometry !== null ? { src, ...spriteFrames(geometry), loop: true as const } : null;
    return { state, score, color: activityScoreColor(score), animation, src, sprite };
  });
}
