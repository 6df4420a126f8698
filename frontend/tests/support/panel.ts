// What the control panel's tests share: a colour-scheme query the test turns, a core that
// knows the three windows and lists skins, and skin descriptions served from a map.
import { vi } from 'vitest';
import type { Answer } from './fake_core';

export function fakeColourScheme(dark: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    matches: dark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', (q: string) => (q === query.media ? query : { matches: false }));
  return {
    listeners,
    turn(next: boolean) {
      query.matches = next;
      for (const fn of [...listeners]) fn({ matches: next });
    },
  };
}

export const sprite = (file: string) => ({ file, loop: false, sprite: { frameWidth: 48, frameHeight: 48, frameCount: 4, columns: 4, fps: 8 } });

export function skinFiles(ids: string[], files: Map<string, unknown>): void {
  for (const id of ids)
    files.set(`/skins/${id}/skin.json`, { name: `Skin ${id}`, format: 'sprite', animations: { idle: sprite('idle.png') } });
}

// Windows, skins and whatever else the test answers; plain commands answer null.
export function panelCore(skinIds: string[], extra: Answer = () => null): Answer {
  return (cmd, args) => {
    if (cmd === 'plugin:window|get_all_windows') return ['pet', 'social', 'tasks'];
    if (cmd === 'list_skins') return skinIds.map((id) => ({ id, builtin: true }));
    return extra(cmd, args);
  };
}
