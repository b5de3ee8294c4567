/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { wordsPlugin } from './scripts/words-plugin.mjs';
import { prefetchPlugin } from './scripts/prefetch-plugin.mjs';
import { firstPlugin } from './scripts/first-plugin.mjs';

// The built files live under assets/ with a hash of their content in their
// names: the program lets browsers keep them for a year, and a new build is
// new names. index.html (no hash) is revalidated on every load. The
// compressed copies are made after the build by scripts/precompress.mjs.
export default defineConfig({
  plugins: [react(), wordsPlugin(), firstPlugin(), prefetchPlugin('/src/main.tsx', { 'zlm-counter': '/src/screens/Counter.tsx' })],
  build: {
    target: 'es2020',
    cssCodeSplit: false,
    // A browser without modulepreload only loses the hint; no polyfill.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // React changes far less often than the screens: a build that only
        // changes a screen leaves the browser's copy of React in use.
        manualChunks: (id) => (/node_modules\/(react|react-dom|scheduler)\//.test(id) ? 'react' : undefined),
      },
    },
  },
  server: { proxy: { '/api': 'http://127.0.0.1:8080' } },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // The screen tests render whole pages in jsdom; on a busy 2-core CI
    // machine one such test can take several seconds without being stuck.
    testTimeout: 30000,
  },
});
