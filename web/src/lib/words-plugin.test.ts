/// <reference types="vite/client" />
import { describe, expect, it } from 'vitest';
import { firstWordsOf, wordsPlugin } from '../../scripts/words-plugin.mjs';
import { isWordKey, word, type Lang, type WordKey } from './i18n';
import source from './words.ts?raw';
import firstSource from './firstwords.ts?raw';
import { firstKeys, firstWord } from './firstwords';

// The build's split of the words, against the table as the screens read it here.
describe('the words of the built application', () => {
  const id = '/shop/web/src/lib/words.ts';
  const plugin = wordsPlugin() as unknown as {
    transform: (code: string, id: string) => { code: string } | null;
    resolveId: (id: string) => string | null;
    load: (id: string) => string | null;
  };
  const out = plugin.transform(source, id)!;
  const table = (lang: Lang): Record<string, string> => {
    const code = plugin.load(plugin.resolveId(`virtual:zlm-words/${lang}`)!)!;
    return JSON.parse(code.replace(/^export default /, '').replace(/;$/, ''));
  };

  it.each(['en', 'hi', 'ar'] as const)('the %s script has every key with the words the screens show', (lang) => {
    const t = table(lang);
    const keys = Object.keys(table('en'));
    expect(keys.length).toBeGreaterThan(500);
    expect(Object.keys(t).sort()).toEqual([...keys].sort());
    for (const k of keys) {
      expect(isWordKey(k)).toBe(true);
      expect(t[k]).toBe(word(lang, k as WordKey));
    }
  });

  it('the first script carries English only, and fetches Hindi and Arabic when chosen', () => {
    // A few words of each language, taken from the table itself.
    const hi = Object.values(table('hi')).filter((w) => /[\u0900-\u097f]/.test(w));
    const ar = Object.values(table('ar')).filter((w) => /[\u0600-\u06ff]/.test(w));
    expect(hi.length).toBeGreaterThan(300);
    expect(ar.length).toBeGreaterThan(300);
    expect(out.code).not.toMatch(/[\u0900-\u097f\u0600-\u06ff]/);
    expect(out.code).toContain("import wordsEn from 'virtual:zlm-words/en';");
    expect(out.code).toContain("import('virtual:zlm-words/hi')");
    expect(out.code).toContain("import('virtual:zlm-words/ar')");
    expect(out.code).toContain('let tables: Partial<Record<Lang, Table>> = { en: wordsEn };');
  });

  it('a changed words.ts that the split no longer understands stops the build', () => {
    expect(() => plugin.transform(source.replace('const words = {', 'const words: Words = {'), id)).toThrow(/words table/);
    expect(() => plugin.transform(source.replace('= byLanguage(words);', '= byLanguage(words) ;'), id)).toThrow(/no longer has the line/);
  });

  it("the first screen's script gets its own few keys in every language, without the table", () => {
    const code = firstWordsOf(firstSource, source);
    // Types only, which the build drops: nothing of the table's module.
    const fromTable = code.split('\n').filter((l) => l.includes("from './words'"));
    expect(fromTable.every((l) => l.startsWith('import type '))).toBe(true);
    expect(code).not.toContain('rowsOf');
    const literal = /const rows: Record<string, readonly string\[\]> = (\{.*\});/.exec(code);
    expect(literal).not.toBeNull();
    const rows = JSON.parse(literal![1]) as Record<string, string[]>;
    expect(Object.keys(rows).sort()).toEqual([...firstKeys].sort());
    for (const k of firstKeys) {
      (['en', 'hi', 'ar'] as const).forEach((lang, i) => {
        expect(rows[k][i] || rows[k][0]).toBe(word(lang, k));
        expect(firstWord(lang, k)).toBe(word(lang, k));
      });
    }
    expect(firstWord('ar', 'wait', 7)).toBe(word('ar', 'wait', 7));
    // Only those few: a handful of the other screens' words are not there.
    for (const other of ['saveBill', 'scanOrSearch', 'v.sale'] as const) expect(code).not.toContain(word('en', other));
  });

  it('a first-screen key the table lacks, or a firstwords.ts the split no longer understands, stops the build', () => {
    expect(() => firstWordsOf(firstSource.replace("'whoAreYou',", "'whoAreYou', 'noSuchKey',"), source)).toThrow(/noSuchKey/);
    expect(() => firstWordsOf(firstSource.replace("import { rowsOf } from './words';", "import { rowsOf } from './words.ts';"), source)).toThrow(/no longer has/);
  });
});
