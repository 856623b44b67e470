import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: true,
    // The shell stays small; markdown and highlighting go with the views that render Markdown.
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (id.includes('node_modules/@vue/') || id.includes('node_modules/vue/') || id.includes('node_modules/vue-router/')) return 'vue'
          if (id.includes('node_modules/markdown-it') || id.includes('node_modules/highlight.js') || id.includes('node_modules/dompurify')
            || id.includes('node_modules/mdurl') || id.includes('node_modules/uc.micro') || id.includes('node_modules/linkify-it')
            || id.includes('node_modules/entities') || id.includes('node_modules/punycode')
            || id.includes('/src/lib/markdown.ts') || id.includes('/src/components/MarkdownView.vue')
            || id.includes('/src/styles/prose.css')) return 'markdown'
        },
      },
    },
  },
  server: {
    proxy: {
      '/api': 'http://127.0.0.1:8000',
      '/uploads': 'http://127.0.0.1:8000',
      '/rss.xml': 'http://127.0.0.1:8000',
    },
  },
})
