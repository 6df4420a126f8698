// Where the bubble's tail points: the core's "tasks-anchor-updated" tells the bubble where the
// pet is. Each field is taken on its own; anything unusable leaves the previous value.
export const TASKS_ANCHOR_EVENT = 'tasks-anchor-updated';

export type Placement = 'top' | 'bottom';

export interface Anchor {
  tailLeft: number;
  placement: Placement;
}

export const INITIAL_ANCHOR: Anchor = { tailLeft: 118, placement: 'bottom' };

// The core measures the tail in physical pixels; the page lays out in CSS pixels, so a scaled
// display would otherwise push the tail off the pet.
export function readAnchor(payload: unknown, previous: Anchor, pixelRatio: number): Anchor {
  const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  const tail = p.tailLeft;
  const placement = p.placement;
  return {
    tailLeft: typeof tail === 'number' && Number.isFinite(tail) ? tail / ratio : previous.tailLeft,
    placement: placement === 'top' || placement === 'bottom' ? placement : previous.placement,
  };
}
