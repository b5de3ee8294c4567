// Names the application's scripts (the chunk of `entry` and what it imports)
// in the built page, as a list the first screen's script reads once the page
// has loaded, to prefetch them: named as prefetches in the page itself, they
// would share the line with the first screen's own files. The first screen
// runs them when it hands over.
export function prefetchPlugin(entry) {
  return {
    name: 'zlm-prefetch',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, { bundle }) {
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
        // The chunk that holds the module (rollup may give it no facade of its own).
        const start = chunks.find((c) => c.moduleIds.some((id) => id.split('?')[0].endsWith(entry)));
        if (!start) throw new Error(`prefetch plugin: no chunk holds ${entry}`);
        const files = new Set();
        // The page's own script is there already.
        const add = (c) => {
          if (files.has(c.fileName) || c.moduleIds.some((id) => id.split('?')[0].endsWith('/index.html'))) return;
          files.add(c.fileName);
          for (const f of c.imports) add(bundle[f]);
        };
        add(start);
        const list = JSON.stringify([...files].map((f) => `/${f}`));
        return [{ tag: 'script', attrs: { type: 'application/json', id: 'zlm-app' }, children: list, injectTo: 'body' }];
      },
    },
  };
}
