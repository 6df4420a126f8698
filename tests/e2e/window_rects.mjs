// Window commands for the tests that check where windows stand (physical pixels of the screen).
import assert from 'node:assert/strict';

// A command's value; a refused command fails the test with its error.
export const value = async (page, cmd, args) => {
  const r = await page.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
};

// The window's outer rectangle, frame included: {left, top, right, bottom}.
export async function rectOf(page, label) {
  const p = await value(page, 'plugin:window|outer_position', { label });
  const s = await value(page, 'plugin:window|outer_size', { label });
  return { left: p.x, top: p.y, right: p.x + s.width, bottom: p.y + s.height };
}

export const inside = (r, a) => r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
