import { beforeEach, describe, expect, it, vi } from 'vitest';

const player = vi.hoisted(() => ({ play: vi.fn(), destroy: vi.fn(), loadAnimation: vi.fn() }));
vi.mock('lottie-web', () => ({ default: { loadAnimation: player.loadAnimation } }));

import { loadVectorAnimation } from '../src/platform/vector_player';

describe('vector animation', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    player.loadAnimation.mockReturnValue({ play: player.play, destroy: player.destroy });
  });

  it.each([true, false])('loads the file into the element with loop %s and waits for play', (loop) => {
    const el = document.createElement('div');
    const anim = loadVectorAnimation(el, '/skins/a/idle.json', loop);
    expect(player.loadAnimation).toHaveBeenCalledWith(
      expect.objectContaining({ container: el, path: '/skins/a/idle.json', loop, autoplay: false }),
    );
    expect(player.play).not.toHaveBeenCalled();
    anim.play();
    expect(player.play).toHaveBeenCalledOnce();
    anim.destroy();
    expect(player.destroy).toHaveBeenCalledOnce();
  });
});
