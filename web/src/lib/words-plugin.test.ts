/// <reference types="vite/client" />
import { describe, expect, it } from 'vitest';
import { wordsPlugin } from '../../scripts/words-plugin.mjs';
import { isWordKey, word, type Lang, type WordKey } from './i18n';
import source from './i18n.tsx?raw';

// The build's split of the words, against the table as the screens read it here.
describe('the words of the built application', () => {
  const id = '/shop/web/src/lib/i18n.tsx';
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

  it('a changed i18n.tsx that the split no longer understands stops the build', () => {
    expect(() => plugin.transform(source.replace('const words = {', 'const words: Words = {'), id)).toThrow(/words table/);
    expect(() => plugin.transform(source.replace('= byLanguage(words);', '= byLanguage(words) ;'), id)).toThrow(/no longer has the line/);
  });
});
