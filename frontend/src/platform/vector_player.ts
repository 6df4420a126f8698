import lottie from 'lottie-web';

export interface VectorAnimation {
  play(): void;
  destroy(): void;
}

// Loads the animation file at `url` into `container`; it starts only when play() is called.
export function loadVectorAnimation(container: Element, url: string, loop: boolean): VectorAnimation {
  const anim = lottie.loadAnimation({ container, renderer: 'svg', loop, autoplay: false, path: url });
  return {
    play: () => anim.play(),
    destroy: () => anim.destroy(),
  };
}
