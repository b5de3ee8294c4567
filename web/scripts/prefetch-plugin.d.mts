import type { Plugin } from 'vite';
export function prefetchPlugin(entry: string, screens?: Record<string, string>): Plugin;
