// One page, one script bundle and one stylesheet under /assets/, named
// "index-" plus an 8-character content hash: the shell embeds exactly these.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The back end's command table, written by the C++ build; the page's table is
// checked against it (test/commandTable.test.ts).
const backendTablePath =
  process.env.ZOQ_COMMAND_TABLE_JSON ??
  fileURLToPath(new URL('../../../build/apps/desktop/command_table.json', import.meta.url));

// The page's official endpoint is the back end's official origin, which the
// C++ build passes in: a page built without it would offer some other address.
const officialRepository = 'VITE_ZOQ_OFFICIAL_REPOSITORY';

export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [
    {
      name: 'official-repository',
      apply: 'build',
      configResolved() {
        if (!process.env[officialRepository])
          throw new Error(`${officialRepository} is not set: build through CMake, or set it yourself`);
      },
    },
  ],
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
    // A file's first test also pays for its module transform, which on a
    // loaded 2-core machine can pass Vitest's 5 s default; a hung test still ends.
    testTimeout: 30_000,
    // The stylesheet's rules are tested as text; other CSS stays out of the runs.
    css: { include: [/styles\.css/] },
    provide: {
      backendTablePath,
      backendTable: existsSync(backendTablePath) ? readFileSync(backendTablePath, 'utf8') : null,
    },
    env: { [officialRepository]: 'https://distribution.zoq.example/' },
  },
});
