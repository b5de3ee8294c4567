import { describe, expect, it } from 'vitest';
import { prefetchPlugin } from '../../scripts/prefetch-plugin.mjs';

// The page's list of the application's scripts, from a made bundle.
type Tag = { tag: string; attrs: Record<string, string>; children: string; injectTo: string };
const chunk = (fileName: string, moduleIds: string[], imports: string[] = [], dynamicImports: string[] = [], isEntry = false) =>
  ({ type: 'chunk', fileName, moduleIds, imports, dynamicImports, isEntry });
const bundle = Object.fromEntries([
  chunk('assets/index-a1.js', ['/w/index.html', '/w/src/first.ts', '/w/src/lib/api.ts'], [], ['assets/main-b2.js'], true),
  chunk('assets/main-b2.js', ['/w/src/main.tsx', '/w/src/App.tsx'], ['assets/react-c3.js', 'assets/index-a1.js', 'assets/money-d4.js'], ['assets/Counter-e5.js']),
  chunk('assets/react-c3.js', ['/w/node_modules/react/index.js']),
  chunk('assets/money-d4.js', ['/w/src/lib/money.ts'], ['assets/react-c3.js']),
  chunk('assets/Counter-e5.js', ['/w/src/screens/Counter.tsx'], ['assets/money-d4.js']),
  { type: 'asset', fileName: 'assets/style-f6.css' },
].map((c) => [c.fileName, c]));
const run = (entry: string, b: Record<string, unknown>, screens?: Record<string, string>) => {
  const hook = prefetchPlugin(entry, screens).transformIndexHtml as unknown as { handler: (html: string, ctx: { bundle: unknown }) => Tag[] };
  return hook.handler('<html></html>', { bundle: b });
};

describe("the page's list of the application's scripts", () => {
  it('names the chunk of the entry and what it imports, not the page script nor the screens fetched later', () => {
    const [tag, ...more] = run('/src/main.tsx', bundle);
    expect(more).toEqual([]);
    expect(tag).toMatchObject({ tag: 'script', attrs: { type: 'application/json', id: 'zlm-app' } });
    expect(JSON.parse(tag.children)).toEqual(['/assets/main-b2.js', '/assets/react-c3.js', '/assets/money-d4.js']);
  });

  it('names the application when it is an entry of its own beside the page', () => {
    const own = { ...bundle, 'assets/main-b2.js': { ...bundle['assets/main-b2.js'], isEntry: true, imports: ['assets/react-c3.js', 'assets/money-d4.js'] } };
    delete (own as Record<string, unknown>)['assets/index-a1.js'];
    const [tag] = run('/src/main.tsx', own);
    expect(JSON.parse(tag.children)).toEqual(['/assets/main-b2.js', '/assets/react-c3.js', '/assets/money-d4.js']);
  });

  it("lists a screen's own scripts apart, without those the application brings", () => {
    const tags = run('/src/main.tsx', bundle, { 'zlm-counter': '/src/screens/Counter.tsx' });
    expect(tags.map((t) => t.attrs.id)).toEqual(['zlm-app', 'zlm-counter']);
    expect(JSON.parse(tags[0].children)).toEqual(['/assets/main-b2.js', '/assets/react-c3.js', '/assets/money-d4.js']);
    expect(JSON.parse(tags[1].children)).toEqual(['/assets/Counter-e5.js']);
  });

  it('stops the build when no chunk holds the entry or a screen', () => {
    expect(() => run('/src/start.tsx', bundle)).toThrow(/no chunk holds \/src\/start\.tsx/);
    expect(() => run('/src/main.tsx', bundle, { 'zlm-x': '/src/screens/Gone.tsx' })).toThrow(/no chunk holds \/src\/screens\/Gone\.tsx/);
  });
});
