// What the X screen shows, read from the memory file Xvfb keeps for it (with-xvfb's
// WOBBIN_XVFB_FBDIR): unlike a page's own screenshot it holds every window as stacked, menus and
// popups included, and shows whether a window reached the screen at all.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { waitFor } from './harness.mjs';

// The screen as { width, height, at(x, y) -> [r, g, b] }.
export function readScreen(fbdir) {
  const buf = readFileSync(path.join(fbdir, 'Xvfb_screen0'));
  const u32 = (i) => buf.readUInt32BE(i * 4);
  const headerSize = u32(0);
  const width = u32(4), height = u32(5);
  const byteOrder = u32(7); // 0: least significant byte first
  const bitsPerPixel = u32(11), bytesPerLine = u32(12);
  const masks = [u32(14), u32(15), u32(16)];
  const ncolors = u32(19);
  if (bitsPerPixel !== 32) throw new Error(`a ${bitsPerPixel}-bit screen`);
  const start = headerSize + ncolors * 12;
  const shift = (m) => 31 - Math.clz32(m & -m);
  const at = (x, y) => {
    const o = start + y * bytesPerLine + x * 4;
    const p = byteOrder === 0 ? buf.readUInt32LE(o) : buf.readUInt32BE(o);
    return masks.map((m) => ((p & m) >>> shift(m)) & 0xff);
  };
  return { width, height, at };
}

// The part of the screen inside rect {left, top, right, bottom}, as rows of [r, g, b].
export function crop(screen, r) {
  const rows = [];
  for (let y = Math.max(0, r.top); y < Math.min(screen.height, r.bottom); y++) {
    const row = [];
    for (let x = Math.max(0, r.left); x < Math.min(screen.width, r.right); x++) row.push(screen.at(x, y));
    rows.push(row);
  }
  return rows;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// A text file in the build's artefacts folder (WOBBIN_ARTEFACT_DIR), when set.
export function keepText(text, name) {
  const dir = process.env.WOBBIN_ARTEFACT_DIR;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, name), text);
  return path.join(dir, name);
}

// Rows of [r, g, b] as a PNG file in the build's artefacts folder (WOBBIN_ARTEFACT_DIR), when set.
export function keepPicture(rows, name) {
  const dir = process.env.WOBBIN_ARTEFACT_DIR;
  if (!dir || !rows.length) return null;
  const w = rows[0].length, h = rows.length;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  rows.forEach((row, y) => row.forEach((p, x) => raw.set(p, y * (w * 3 + 1) + 1 + x * 3)));
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return keepText(png, name);
}

// How many different colours the rows hold: one or two for an empty or blank place.
export function colours(rows) {
  const seen = new Set();
  for (const row of rows) for (const [r, g, b] of row) seen.add((r << 16) | (g << 8) | b);
  return seen.size;
}

// The root window's children from the top of the stacking down, each with the windows inside it
// (a managed window hangs in the window manager's frame).
export function stacking(env) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env });
  const out = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^( +)(0x[0-9a-f]+) (.*)$/);
    if (!m) continue;
    if (m[1].length === 5) out.push({ id: m[2], text: m[3] });
    else if (out.length) out[out.length - 1].text += `\n${m[2]} ${m[3]}`;
  }
  return out;
}

// Presses the first button at the screen point {x, y} and holds it until the window whose rect
// rect() reads moves with the pointer, nudged a few pixels to and fro meanwhile: the page starts
// the move a moment into the press, over its channel, and on a busy machine later. Gives the
// window's rect once it follows.
export async function pressUntilFollowing(xdo, rect, { x, y }) {
  const from = await rect();
  xdo('mousemove', String(x), String(y));
  xdo('mousedown', '1');
  let nudge = 0;
  return waitFor(
    async () => {
      nudge = nudge === 0 ? 4 : 0;
      xdo('mousemove', String(x + nudge), String(y + nudge));
      const r = await rect();
      return r.left !== from.left || r.top !== from.top ? r : null;
    },
    { what: 'the window following the pointer', timeout: 30000, interval: 100 },
  );
}

// Watches the root window's property changes on the X server of env (xev): changed(name, from)
// tells whether the property changed after the point from = at() marked. A window manager
// rewrites its stacking list on the root each time it restacks, even to the same order.
export async function watchRootProperties(env) {
  const xev = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'property'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  xev.stdout.on('data', (d) => (out += d.toString()));
  // xev says nothing until an event comes: a change of a property of our own shows it listens.
  await waitFor(
    () => {
      execFileSync('xprop', ['-root', '-f', '_WOBBIN_E2E_MARK', '8s', '-set', '_WOBBIN_E2E_MARK', 'x'], { env });
      return out.includes('(_WOBBIN_E2E_MARK)');
    },
    { what: 'xev listening on the root window', interval: 200 },
  );
  return {
    at: () => out.length,
    changed: (name, from) => out.indexOf(`(${name})`, from) >= 0,
    stop: () => xev.kill(),
  };
}
