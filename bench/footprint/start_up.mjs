// Start-up as the user sees it: from the launch (the X server up, the program started on it) to
// the first picture of its window on the screen, read from the screen's memory as the program
// draws it. A black or dark grey patch, as a window shows before its page paints, is no picture.
import { startApp, waitFor } from '../../tests/e2e/harness.mjs';
import { readScreen } from '../../tests/e2e/screen.mjs';

// Brighter than the dark grey of an unpainted window: r + g + b above this.
const BRIGHT = 150;
// Pixels (of every second row and column) that make a picture: a cursor's outline is fewer.
const ENOUGH = 60;

function brightPixels(fbdir) {
  const s = readScreen(fbdir);
  let n = 0;
  for (let y = 0; y < s.height; y += 2)
    for (let x = 0; x < s.width; x += 2) {
      const [r, g, b] = s.at(x, y);
      if (r + g + b > BRIGHT) n += 1;
    }
  return n;
}

// Milliseconds from the screen's first existence to the first picture on it.
export async function firstPicture({ binary, args = [], dirs, env = {} }) {
  const app = await startApp({ binary, args, dirs, env, waitForDevTools: false });
  try {
    let start = null;
    let ground = 0;
    return await waitFor(
      () => {
        let n;
        try {
          n = brightPixels(app.screenDir);
        } catch {
          return null; // no screen yet
        }
        if (start === null) [start, ground] = [performance.now(), n];
        return n - ground >= ENOUGH ? performance.now() - start : null;
      },
      { interval: 5, timeout: 60000, what: 'the first picture on the screen' },
    );
  } finally {
    // A home given is kept for the next start.
    await app.stop({ keepDirs: dirs !== undefined });
  }
}

// A home whose first setup is done, as the program starts on every day after the first: the
// pet alone comes up, without the first-run panel.
export async function settledHome() {
  const app = await startApp();
  const { social } = await app.pages(3);
  await social.evaluate(`(() => {
    const s = JSON.parse(localStorage.getItem('wobbin-settings') || '{}');
    s.initialSetupCompleted = true;
    localStorage.setItem('wobbin-settings', JSON.stringify(s));
  })()`);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await app.stop({ keepDirs: true });
  return app.dirs;
}
