import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page is embedded into the program: one module, one stylesheet, every other file by its
// hashed name under /assets/, nothing inlined and no loader script added to the page.
export default defineConfig({
  plugins: [svelte()],
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        assetFileNames: (info) => {
          const font = /^poppins-latin-(\d+)-normal\.woff2$/.exec(info.names?.[0] ?? '');
          return font ? `assets/poppins-${font[1]}-[hash][extname]` : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});
