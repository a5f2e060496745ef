import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Tests mount components, which needs Svelte's browser build.
export default mergeConfig(viteConfig, defineConfig({ resolve: { conditions: ['browser'] } }));
