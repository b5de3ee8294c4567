// Splits the screen's words by language for the built application: the table
// in src/lib/i18n.tsx holds every key in English, Hindi and Arabic (so a key
// missing in one language is a type error), but a phone needs only one of
// them. The build keeps English in the first script and makes Hindi and
// Arabic scripts of their own, fetched when the language is chosen.
const file = /\/src\/lib\/i18n\.tsx$/;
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
  if (a < 0 || b < a) throw new Error('words plugin: the words table of i18n.tsx was not found');
  const literal = code.slice(a + tableStart.length - 1, b + 2);
  const rows = Function(`"use strict"; return (${literal});`)();
  return { rows, literal, at: a + tableStart.length - 1 };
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
      if (!file.test(id.split('?')[0])) return null;
      const { rows, literal, at } = readTable(code);
      tables = Object.fromEntries(langs.map((l, i) => [l, Object.fromEntries(Object.entries(rows).map(([k, row]) => [k, row[i] || row[0]]))]));
      for (const line of [tablesLine, fetchLine]) {
        if (!code.includes(line)) throw new Error(`words plugin: i18n.tsx no longer has the line ${JSON.stringify(line)}`);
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
