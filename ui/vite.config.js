import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The built files are embedded into the program; the window serves them from its own origin.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  publicDir: '../resources/icons',
  build: {
    outDir: process.env.PAGES_OUT_DIR || 'dist',
    emptyOutDir: true,
    // Left to itself Vite 6 lowers the syntax for older browsers than the window's WebKitGTK
    // (Debian 12's too), which runs this level.
    target: ['chrome107', 'edge107', 'firefox104', 'safari16'],
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
  },
})
