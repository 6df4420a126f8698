// The pet window takes the pointer only where it draws something the user can press: the pet's
// own box and the buttons beside it. Everywhere else a click goes to the window below.
import { getCurrentWindow } from '@framework';
import { report, reportAs } from '../../platform/report';

// What takes the pointer, drawn or not yet faded in (the buttons show while the pointer is near).
export const INPUT_PARTS = ['.pet-canvas', '.tasks-fab', '.dev-toggle-fab', '.dev-state-popover'] as const;

// Layers of particles over the pet, placed on top of the flow and never pressed: what comes and
// goes in them moves no part. A sleeping pet adds and drops its "z" letters there all the time.
export const DECORATIONS = ['.mood-effect', '.pet-effects'] as const;

// Whether a change of the page's elements may have moved a part: any but those within the layers.
export function mayMoveParts(records: ArrayLike<{ target: Node }>): boolean {
  const within = DECORATIONS.join(', ');
  return Array.from(records).some((r) => {
    const element = r.target instanceof Element ? r.target : r.target.parentElement;
    return !element?.closest(within);
  });
}

export interface InputRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Boxed {
  getBoundingClientRect(): { left: number; top: number; width: number; height: number };
}

// The boxes of the parts present, in the window's logical pixels; empty boxes are left out.
export function inputRects(root: { querySelectorAll(selector: string): ArrayLike<Boxed> }): InputRect[] {
  const out: InputRect[] = [];
  for (const selector of INPUT_PARTS) {
    for (const el of Array.from(root.querySelectorAll(selector))) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) out.push({ x: r.left, y: r.top, width: r.width, height: r.height });
    }
  }
  return out;
}

export type SendRegion = (rects: InputRect[]) => Promise<unknown>;

const sendOwn: SendRegion = (rects) => getCurrentWindow().setInputRegion(rects);

// Follows the parts as the skin, the window's size or the tester change them: measured at most
// once a frame after a change, sent only when it differs from the last. Returns the stop.
export function startInputRegion(doc: Document = document, send: SendRegion = sendOwn): () => void {
  let last = '';
  let frame: number | null = null;
  const measure = () => {
    frame = null;
    const rects = inputRects(doc);
    const key = JSON.stringify(rects);
    if (key === last) return;
    last = key;
    try {
      void send(rects).catch(reportAs('shaping the pet window'));
    } catch (error) {
      report('shaping the pet window', error);
    }
  };
  const soon = () => {
    if (frame === null) frame = requestAnimationFrame(measure);
  };
  const sizes = new ResizeObserver(soon);
  const observeParts = () => {
    sizes.disconnect();
    sizes.observe(doc.documentElement);
    for (const selector of INPUT_PARTS) for (const el of Array.from(doc.querySelectorAll(selector))) sizes.observe(el);
  };
  // A part that comes or goes (a skin of another renderer, the tester) is watched from then on.
  const tree = new MutationObserver((records) => {
    if (!mayMoveParts(records)) return;
    observeParts();
    soon();
  });
  tree.observe(doc.body, { childList: true, subtree: true });
  observeParts();
  window.addEventListener('resize', soon);
  soon();
  return () => {
    tree.disconnect();
    sizes.disconnect();
    window.removeEventListener('resize', soon);
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
}
