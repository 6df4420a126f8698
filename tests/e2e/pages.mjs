// What the tests that look at the pages share: pictures kept in the build folder
// (WOBBIN_ARTEFACT_DIR) and a fresh start of all three pages in a chosen language.
import { mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './harness.mjs';

const shots = path.join(process.env.WOBBIN_ARTEFACT_DIR ?? path.join(os.tmpdir(), 'wobbin-artefacts'), 'screenshots');

// A hidden window draws nothing, so its fonts may never finish loading: the wait has an end.
const FONTS_READY = `Promise.race([document.fonts.ready.then(() => true), new Promise((r) => setTimeout(() => r(false), 3000))])`;

export async function picture(page, name) {
  await page.evaluate(FONTS_READY);
  const { data } = await page.session.send('Page.captureScreenshot', { format: 'png' });
  mkdirSync(shots, { recursive: true });
  writeFileSync(path.join(shots, `${name}.png`), Buffer.from(data, 'base64'));
}

// Stores the language (and whatever `prepare`, a script run in the control panel's page, sets),
// then reloads the three pages and waits until each has started again in that language.
export async function reloadPages({ pet, tasks, social }, lang, prepare = '') {
  await social.evaluate(`(() => { localStorage.setItem('wobbin-lang', '${lang}'); ${prepare}; return true; })()`);
  // The reload comes after the answer, and the old document is marked, so no wait below can be
  // met by the page that is going away.
  for (const page of [pet, tasks, social]) await page.evaluate('window.__e2eOld = true; setTimeout(() => location.reload(), 0); true');
  const fresh = `!window.__e2eOld && document.documentElement.lang === '${lang === 'zh' ? 'zh-CN' : 'en'}' && !!document.querySelector('[data-view]')`;
  for (const page of [pet, tasks, social]) await waitFor(() => page.evaluate(fresh).catch(() => false), { what: `${lang} page` });
}
