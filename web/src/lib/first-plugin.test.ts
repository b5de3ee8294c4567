// @vitest-environment node
import { build, type Rollup } from 'vite';
import { beforeAll, describe, expect, it } from 'vitest';
import { firstPlugin, inlineable, inlinePage } from '../../scripts/first-plugin.mjs';

// The built page carries the first screen (its script and every style rule),
// and the application is an entry of its own that shares no module with it.
// Built here from the small application in test/first-fixture, laid out as
// the real one.
describe('the first screen inside the built page', () => {
  let html = '';
  const files: Record<string, string> = {};
  beforeAll(async () => {
    const out = (await build({
      configFile: false,
      root: new URL('../test/first-fixture', import.meta.url).pathname,
      logLevel: 'silent',
      plugins: [firstPlugin()],
      build: { write: false, cssCodeSplit: false, modulePreload: { polyfill: false } },
    })) as Rollup.RollupOutput;
    for (const f of out.output) files[f.fileName] = f.type === 'chunk' ? f.code : String(f.source);
    html = files['index.html'];
  }, 120000);

  const mainFile = () => Object.keys(files).find((f) => /^assets\/main-[\w-]+\.js$/.test(f))!;

  it('runs the first script from the page, importing the application by its built name', () => {
    const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
    // A plain script, run as the parser reaches it, its names kept to itself.
    expect(scripts.map((s) => s[1])).toEqual(['']);
    expect(scripts[0][2]).toMatch(/^\(function\(\)\{[\s\S]*\}\)\(\);\s*$/);
    const script = scripts[0][2];
    expect(script).toContain('shared-module-text');
    expect(script).toContain(`import("/${mainFile()}")`);
    // The page is all the first screen waits for: no other file is named.
    expect(html.replace(/<script[^>]*>[\s\S]*?<\/script>/g, '')).not.toMatch(/\b(src|href)=/);
    expect(html.indexOf('<div id="root">')).toBeLessThan(html.indexOf('<script'));
  });

  it('carries every style rule, the first screen first, and no style sheet file', () => {
    const style = /<head>[\s\S]*<style>([\s\S]*?)<\/style>[\s\S]*<\/head>/.exec(html)?.[1] ?? '';
    expect(style.indexOf('.signin')).toBeGreaterThanOrEqual(0);
    expect(style.indexOf('.counter')).toBeGreaterThan(style.indexOf('.signin'));
    expect(Object.keys(files).filter((f) => f.endsWith('.css'))).toEqual([]);
  });

  it("builds the application as an entry that keeps its exports and holds its own copy of what the first script shares", () => {
    const main = files[mainFile()];
    expect(main).toMatch(/export\s*\{[^}]*\btakeOver\b/);
    // Nothing of the application imports the page's script, which has no file.
    for (const [name, code] of Object.entries(files)) {
      if (!name.endsWith('.js')) continue;
      for (const m of code.matchAll(/from\s*"([^"]+)"|import\("([^"]+)"\)/g)) {
        const target = (m[1] ?? m[2]).replace(/^\.\//, 'assets/').replace(/^\//, '');
        expect(files[target], `${name} imports ${target}`).toBeDefined();
      }
    }
    expect(Object.entries(files).filter(([f, code]) => f.endsWith('.js') && code.includes('shared-module-text'))).toHaveLength(1);
  });
});

describe('text put inside the page', () => {
  it.each([
    ['a script end', 'x="</script>"'],
    ['a script end in capitals', 'x="</SCRIPT >"'],
    ['a style end', 'a::after{content:"</style>"}'],
    ['a comment start', 'x="<!--"'],
  ])('stops the build on %s', (_, text) => {
    expect(() => inlineable(text, 'the first script')).toThrow(/the first script holds text that would end its element/);
  });

  it('takes text without them as it is', () => {
    expect(inlineable('a<b&&c>d', 'x')).toBe('a<b&&c>d');
  });

  it('puts the rules at the end of the head and the script at the end of the body, and drops the built sheets\' links', () => {
    const page = '<html><head><title>Z</title>\n  <link rel="stylesheet" crossorigin href="/assets/style-ab12.css">\n</head><body><div id="root"></div></body></html>';
    expect(inlinePage(page, { script: 'go()', styles: ['a{}', 'b{}'] })).toBe(
      '<html><head><title>Z</title>\n<style>a{}b{}</style>\n</head><body><div id="root"></div><script>go()</script>\n</body></html>',
    );
    expect(() => inlinePage('<html><body></body></html>', { script: '', styles: [] })).toThrow(/no root element/);
  });
});
