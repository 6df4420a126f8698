import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig, type Plugin } from 'vitest/config';

// The text the framework's page server swaps for a fresh nonce in every served document; it is
// framework::kStyleNoncePlaceholder (framework/csp.h), which the asset table test holds it to.
const STYLE_NONCE_PLACEHOLDER = '__FRAMEWORK_STYLE_NONCE__';

// The program's version, shown by the about view.
const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };

const frameworkJs = fileURLToPath(new URL('../framework/js', import.meta.url));

function styleNonce(): Plugin {
  return {
    name: 'style-nonce',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replaceAll('%STYLE_NONCE%', STYLE_NONCE_PLACEHOLDER),
    },
  };
}

// No view draws with the vector player yet, and its package declares itself free of side effects,
// so it would be dropped; the document still loads it as one of its three library modules.
function keepVectorPlayer(): Plugin {
  return {
    name: 'keep-vector-player',
    transform: (code, id) =>
      id.replaceAll('\\', '/').includes('/node_modules/lottie-web/') ? { code, map: null, moduleSideEffects: true } : null,
  };
}

// The libraries each get a module of their own, preloaded by the document.
function vendorChunk(id: string): string | undefined {
  const path = id.replaceAll('\\', '/');
  if (/\/node_modules\/(vue|@vue|pinia)\//.test(path)) return 'vendor-vue';
  if (path.includes('/node_modules/lottie-web/')) return 'vendor-lottie';
  if (path.startsWith(frameworkJs.replaceAll('\\', '/') + '/')) return 'vendor-framework';
  return undefined;
}

export default defineConfig({
  plugins: [vue(), styleNonce(), keepVectorPlayer()],
  // Files the build made for the origin as they are (the carried font under /fonts/).
  publicDir: process.env.WOBBIN_PAGE_PUBLIC || false,
  define: { __APP_VERSION__: JSON.stringify(version) },
  resolve: {
    alias: { '@framework': frameworkJs },
  },
  build: {
    target: 'chrome102',
    rollupOptions: {
      output: { manualChunks: vendorChunk },
      // The player evaluates animation expressions; the policy refuses eval, so they stay off.
      onwarn(warning, warn) {
        if (warning.code === 'EVAL' && warning.id?.includes('/node_modules/lottie-web/')) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    alias: { 'lottie-web': fileURLToPath(new URL('./tests/support/lottie_stub.ts', import.meta.url)) },
  },
});
