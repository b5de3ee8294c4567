/// <reference types="vitest" />
import { defineConfig } from 'vite';
import { wordsPlugin } from './scripts/words-plugin.mjs';

// The screens are written against React's API and run on Preact's layer of
// it: a fifth of React's size, and quicker to start on a slow phone, which
// waits for the library before it can answer a tap. Every name React is
// imported by leads there, in the build and in the tests alike.
const preactFor: Record<string, string> = {
  react: 'preact/compat',
  'react-dom': 'preact/compat',
  'react-dom/client': 'preact/compat/client',
  'react-dom/test-utils': 'preact/test-utils',
  'react/jsx-runtime': 'preact/jsx-runtime',
  'react/jsx-dev-runtime': 'preact/jsx-runtime',
};
const alias = Object.entries(preactFor).map(([find, replacement]) => ({ find: new RegExp(`^${find}$`), replacement }));

// The built files live under assets/ with a hash of their content in their
// names: the program lets browsers keep them for a year, and a new build is
// new names. index.html (no hash) is revalidated on every load. The
// compressed copies are made after the build by scripts/precompress.mjs.
export default defineConfig({
  plugins: [wordsPlugin()],
  resolve: { alias },
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  build: {
    target: 'es2020',
    cssCodeSplit: false,
    // A browser without modulepreload only loses the hint; no polyfill.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The library changes far less often than the screens: a build that
        // only changes a screen leaves the browser's copy of it in use.
        manualChunks: (id) => (/node_modules\/preact\//.test(id) ? 'preact' : undefined),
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
    // Testing Library asks for React by name: its module build is run
    // through the aliases above rather than loaded by Node beside them.
    setupFiles: ['src/test/typing.ts'],
    alias: [{ find: /^@testing-library\/react$/, replacement: '@testing-library/react/dist/@testing-library/react.esm.js' }],
    server: { deps: { inline: [/@testing-library\/react\//] } },
  },
});
