import { describe, expect, it } from 'vitest';
import { inputRects, INPUT_PARTS } from '../src/views/pet/input_region';

const box = (left: number, top: number, width: number, height: number) => ({ getBoundingClientRect: () => ({ left, top, width, height }) });

describe('the pet window input region', () => {
  it("takes the pet's box and the buttons beside it, leaving out what has no size", () => {
    const parts: Record<string, ReturnType<typeof box>[]> = {
      '.pet-canvas': [box(8, 18, 82, 100)],
      '.tasks-fab': [box(75, 5, 18, 18)],
      // A part not drawn yet (display: none) has an empty box.
      '.dev-toggle-fab': [box(0, 0, 0, 0)],
    };
    const root = { querySelectorAll: (s: string) => parts[s] ?? [] };
    expect(inputRects(root)).toEqual([
      { x: 8, y: 18, width: 82, height: 100 },
      { x: 75, y: 5, width: 18, height: 18 },
    ]);
  });

  it("follows the pet view's own parts", () => {
    document.body.innerHTML = `<div class="pet-app">${INPUT_PARTS.map((s) => `<div class="${s.slice(1)}"></div>`).join('')}</div>`;
    const seen: string[] = [];
    inputRects({ querySelectorAll: (s: string) => (seen.push(s), document.querySelectorAll(s)) });
    expect(seen).toEqual([...INPUT_PARTS]);
    for (const s of INPUT_PARTS) expect(document.querySelectorAll(s)).toHaveLength(1);
  });
});
