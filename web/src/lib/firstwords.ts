import { rowsOf } from './words';
import type { Lang, WordKey } from './words';

// The words of the first screen, in every language. The first screen's script
// carries these few and neither React nor the table of every word: the build
// writes the rows out here (scripts/words-plugin.mjs), so a shop in Arabic
// signs in without waiting for the Arabic words of the other screens.
export const firstKeys = ['whoAreYou', 'pin', 'wait', 'forgotPin', 'owner', 'staffName', 'job.waiter', 'job.kitchen'] as const satisfies readonly WordKey[];
export type FirstKey = (typeof firstKeys)[number];
const rows: Record<string, readonly string[]> = rowsOf(firstKeys);
const index: Record<Lang, number> = { en: 0, hi: 1, ar: 2 };

export function firstWord(lang: Lang, key: FirstKey, ...args: (string | number)[]): string {
  const row = rows[key];
  let s = row[index[lang]] || row[0];
  for (const a of args) s = s.replace('%s', String(a));
  return s;
}
