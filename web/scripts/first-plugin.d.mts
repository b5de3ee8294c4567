import type { Plugin } from 'vite';
export function firstPlugin(options?: { first?: string; app?: string }): Plugin[];
export function inlineable(text: string, what: string): string;
export function inlinePage(html: string, parts: { script: string; styles: string[] }): string;
