/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The build settings the page shares with the back end (the OAuth providers' mail servers), written by CMake
// and named by PELORY_PAGE_SETTINGS; without it (Vitest, a bare `npm run build`) the page keeps its own tables.
const pageSettings = process.env.PELORY_PAGE_SETTINGS ? readFileSync(process.env.PELORY_PAGE_SETTINGS, 'utf8') : 'null';

// The page is served from pelory://app/index.html out of the executable, so every asset URL
// is relative to the page; the host embeds whatever lands in dist/.
export default defineConfig({
  base: './',
  define: { __PELORY_PAGE_SETTINGS__: pageSettings },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'react' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      // lucide-react marks its modules "use client", which means nothing in this page.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    unstubGlobals: true,
    // The suite runs beside the end-to-end tests under ctest; a heavy case (a real editor over a long quote) can
    // take several seconds on a loaded machine without anything being wrong.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
