// One page, one script bundle and one stylesheet under /assets/, named
// "index-" plus an 8-character content hash: the shell embeds exactly these.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/index-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    benchmark: { include: ['test/**/*.bench.ts'] },
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    // The stylesheet's rules are tested as text; other CSS stays out of the runs.
    css: { include: [/styles\.css/] },
  },
});
