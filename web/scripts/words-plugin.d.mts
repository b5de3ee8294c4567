import type { Plugin } from 'vite';
export function wordsPlugin(): Plugin;
export function readTable(code: string): { rows: Record<string, string[]>; literal: string; at: number };
export function firstWordsOf(code: string, tableCode: string): string;
