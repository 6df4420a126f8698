import { describe, expect, it } from 'vitest';
import { inputRects, INPUT_PARTS, mayMoveParts } from '../src/views/pet/input_region';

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

describe('what the input region follows', () => {
  const page = () => {
    document.body.innerHTML =
      '<div class="pet-app"><div class="pet-center"><div class="mood-effect"><span class="mp"></span></div>' +
      '<div class="pet-effects"></div><div class="pet-canvas"></div></div></div>';
    const at = (s: string) => document.querySelector(s)!;
    return { at, record: (target: Node) => ({ target }) };
  };

  it.each([
    ['a "z" letter added to the mood layer', '.mood-effect', false],
    ['an emoji in the interaction layer', '.pet-effects', false],
    ['a particle itself changing', '.mp', false],
    ['the mood layer coming or going', '.pet-center', true],
    ["the pet's box", '.pet-canvas', true],
    ['the view', '.pet-app', true],
  ])('%s: measured again %s', (_name, target, expected) => {
    const { at, record } = page();
    expect(mayMoveParts([record(at(target))])).toBe(expected);
  });

  it('measures again when any change of a batch is outside the layers', () => {
    const { at, record } = page();
    expect(mayMoveParts([record(at('.mood-effect')), record(at('.pet-center'))])).toBe(true);
    // A text's change counts by the element it is in.
    expect(mayMoveParts([record(at('.mp').appendChild(document.createTextNode('z')))])).toBe(false);
    expect(mayMoveParts([record(at('.pet-app').appendChild(document.createTextNode('-')))])).toBe(true);
  });
});
