// Names the application's scripts (the chunk of `entry` and what it imports)
// in the built page, as a list the first screen's script reads once the page
// has loaded, to prefetch them: named as prefetches in the page itself, they
// would share the line with the first screen's own files. The first screen
// runs them when it hands over. `screens` (the list's element id -> a
// screen's module) adds a list per screen of what it needs beyond the
// application, for a page that opens on that screen to ask for at once: a
// signed-in browser's page (index.html) asks for the application's and the
// counter's as it starts.
export function prefetchPlugin(entry, screens = {}) {
  return {
    name: 'zlm-prefetch',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, { bundle }) {
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
        const files = new Set();
        // The files of the chunk that holds the module (rollup may give it no
        // facade of its own) and of what it imports, less those listed already.
        const listOf = (module) => {
          const start = chunks.find((c) => c.moduleIds.some((id) => id.split('?')[0].endsWith(module)));
          if (!start) throw new Error(`prefetch plugin: no chunk holds ${module}`);
          const list = [];
          // The page's own script is there already.
          const add = (c) => {
            if (files.has(c.fileName) || c.moduleIds.some((id) => id.split('?')[0].endsWith('/index.html'))) return;
            files.add(c.fileName);
            list.push(`/${c.fileName}`);
            for (const f of c.imports) add(bundle[f]);
          };
          add(start);
          return list;
        };
        // At the top of the page: the page's own script in the head reads
        // them as it runs.
        const tag = (id, list) => ({ tag: 'script', attrs: { type: 'application/json', id }, children: JSON.stringify(list), injectTo: 'head-prepend' });
        const tags = [tag('zlm-app', listOf(entry))];
        for (const [id, module] of Object.entries(screens)) tags.push(tag(id, listOf(module)));
        return tags;
      },
    },
  };
}
