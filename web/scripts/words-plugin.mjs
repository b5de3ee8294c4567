// Splits the screen's words by language for the built application: the table
// in src/lib/words.ts holds every key in English, Hindi and Arabic (so a key
// missing in one language is a type error), but a phone needs only one of
// them. The build keeps English in the application's script and makes Hindi
// and Arabic scripts of their own, fetched when the language is chosen. The
// first screen's own script (src/lib/firstwords.ts) gets only its few keys, in
// all three languages, written out in place of the table it picks them from.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const file = /\/src\/lib\/words\.ts$/;
const firstFile = /\/src\/lib\/firstwords\.ts$/;
const firstImport = "import { rowsOf } from './words';\n";
const firstRowsLine = 'const rows: Record<string, readonly string[]> = rowsOf(firstKeys);';
const firstKeysLine = /export const firstKeys = (\[[^\]]*\]) as const/;
const virtualPrefix = 'virtual:zlm-words/';
const langs = ['en', 'hi', 'ar'];
const tableStart = 'const words = {';
const tableEnd = '\n} satisfies Record<string, readonly [string, string, string]>;';
const tablesLine = 'let tables: Partial<Record<Lang, Table>> = byLanguage(words);';
const fetchLine = 'const fetchWords = async (lang: Lang): Promise<Table> => byLanguage(words)[lang];';

// The rows of the table, read by evaluating its literal (plain strings,
// arrays and comments only).
export function readTable(code) {
  const a = code.indexOf(tableStart);
  const b = code.indexOf(tableEnd);
  if (a < 0 || b < a) throw new Error('words plugin: the words table of words.ts was not found');
  const literal = code.slice(a + tableStart.length - 1, b + 2);
  const rows = Function(`"use strict"; return (${literal});`)();
  return { rows, literal, at: a + tableStart.length - 1 };
}

// firstwords.ts with its rows written out and no import of the whole table.
export function firstWordsOf(code, tableCode) {
  const keysAt = firstKeysLine.exec(code);
  if (!keysAt || !code.includes(firstImport) || !code.includes(firstRowsLine)) {
    throw new Error('words plugin: firstwords.ts no longer has its keys, its import of rowsOf or its rows line');
  }
  const keys = Function(`"use strict"; return (${keysAt[1]});`)();
  const { rows } = readTable(tableCode);
  const picked = Object.fromEntries(keys.map((k) => {
    if (!rows[k]) throw new Error(`words plugin: the first screen's key ${k} is not in the table`);
    return [k, rows[k]];
  }));
  return code.replace(firstImport, '').replace(firstRowsLine, `const rows: Record<string, readonly string[]> = ${JSON.stringify(picked)};`);
}

export function wordsPlugin() {
  let tables = null;
  return {
    name: 'zlm-words',
    apply: 'build',
    enforce: 'pre',
    resolveId(id) {
      return id.startsWith(virtualPrefix) ? `\0${id}` : null;
    },
    load(id) {
      if (!id.startsWith(`\0${virtualPrefix}`)) return null;
      const lang = id.slice(virtualPrefix.length + 1);
      if (!tables || !langs.includes(lang)) throw new Error(`words plugin: no words for ${lang}`);
      return `export default ${JSON.stringify(tables[lang])};`;
    },
    transform(code, id) {
      const path = id.split('?')[0];
      if (firstFile.test(path)) return { code: firstWordsOf(code, readFileSync(join(dirname(path), 'words.ts'), 'utf8')), map: null };
      if (!file.test(path)) return null;
      const { rows, literal, at } = readTable(code);
      tables = Object.fromEntries(langs.map((l, i) => [l, Object.fromEntries(Object.entries(rows).map(([k, row]) => [k, row[i] || row[0]]))]));
      for (const line of [tablesLine, fetchLine]) {
        if (!code.includes(line)) throw new Error(`words plugin: words.ts no longer has the line ${JSON.stringify(line)}`);
      }
      // The table stays for its keys' type; its rows go.
      let out = `${code.slice(0, at)}{}${code.slice(at + literal.length)}`;
      out = out.replace(tablesLine, 'let tables: Partial<Record<Lang, Table>> = { en: wordsEn };');
      out = out.replace(
        fetchLine,
        "const fetchWords = async (lang: Lang): Promise<Table> => (await (lang === 'hi' ? import('virtual:zlm-words/hi') : lang === 'ar' ? import('virtual:zlm-words/ar') : Promise.resolve({ default: wordsEn }))).default;",
      );
      return { code: `import wordsEn from 'virtual:zlm-words/en';\n${out}`, map: null };
    },
  };
}
