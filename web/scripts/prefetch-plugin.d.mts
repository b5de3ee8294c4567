import type { Plugin } from 'vite';
export function prefetchPlugin(entry: string): Plugin;
