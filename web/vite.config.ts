/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The program embeds the built files under names fixed in advance (the build
// system lists them before the first build), so no content hashes: the
// server sends them with "no-cache" and the browser revalidates.
export default defineConfig({
  plugins: [react()],
  build: {
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: 'app.[ext]',
        inlineDynamicImports: true,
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
