// Puts the first screen into the built page itself: on a phone on a slow
// line each file the page waits for costs a round trip before the sign-in
// shows. The page carries the first script (src/first.ts, built on its own
// with what it imports) and every style rule inline, so the sign-in is drawn
// from the page's own bytes. The application (src/main.tsx) is built as an
// entry of its own that the first script imports by its hashed name, and
// shares no module with it: the inline script cannot be imported again.
// The script is a plain one in a function of its own, run as the parser
// reaches it rather than once the whole page is read. The development
// server keeps the page as written (the script from /src/first.ts).
import { resolve } from 'node:path';
import { build } from 'vite';
import { wordsPlugin } from './words-plugin.mjs';

const pageScript = /[ \t]*<script type="module" src="\/src\/first\.ts"><\/script>\n?/;
const styleLink = /[ \t]*<link rel="stylesheet"[^>]*href="\/(assets\/[^"]+\.css)"[^>]*>\n?/g;

// Text put inside a <script> or <style> element must not end it early or
// open a comment the parser would keep looking for the end of.
export function inlineable(text, what) {
  if (/<\/(script|style)|<!--/i.test(text)) throw new Error(`first plugin: ${what} holds text that would end its element`);
  return text;
}

// The page with the first script's place and the built style sheets'
// links taken out, and the style rules and the script put in.
export function inlinePage(html, { script, styles }) {
  if (!html.includes('<div id="root">')) throw new Error('first plugin: the page has no root element');
  const style = `<style>${inlineable(styles.join(''), 'the style sheet')}</style>\n`;
  const tag = `<script>${inlineable(script, 'the first script')}</script>\n`;
  return html.replace(styleLink, '').replace('</head>', `${style}</head>`).replace('</body>', `${tag}</body>`);
}

export function firstPlugin({ first = 'src/first.ts', app = 'src/main.tsx' } = {}) {
  let root = '';
  const appPath = () => resolve(root, app);
  // How the first script names the application: './main' beside it.
  const isApp = (id) => id === appPath() || resolve(resolve(root, first), '..', id) === appPath().replace(/\.tsx?$/, '');
  return [
    {
      // Before the page's scripts are gathered: the first script is not
      // part of the application's build, which starts from the application.
      name: 'zlm-first-out',
      apply: 'build',
      config(c) {
        root = resolve(c.root ?? process.cwd());
        // The application's entry keeps its exports (the first script calls
        // takeOver); it may lend the screens what they share with it.
        return { build: { rollupOptions: { input: { index: resolve(root, 'index.html'), main: appPath() }, preserveEntrySignatures: 'allow-extension' } } };
      },
      transformIndexHtml: {
        order: 'pre',
        handler(html) {
          if (!pageScript.test(html)) throw new Error('first plugin: the page no longer loads /src/first.ts');
          return html.replace(pageScript, '');
        },
      },
    },
    {
      name: 'zlm-first-in',
      apply: 'build',
      transformIndexHtml: {
        order: 'post',
        async handler(html, { bundle }) {
          if (!bundle) return html;
          const main = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry && c.facadeModuleId === appPath());
          if (!main) throw new Error(`first plugin: no entry chunk holds ${app}`);
          const out = await build({
            configFile: false,
            root,
            logLevel: 'warn',
            plugins: [wordsPlugin()],
            build: {
              write: false,
              target: 'es2020',
              modulePreload: false,
              cssCodeSplit: false,
              rollupOptions: {
                input: resolve(root, first),
                // The application stays outside, named by its built address.
                external: isApp,
                makeAbsoluteExternalsRelative: false,
                output: { format: 'iife', paths: () => `/${main.fileName}` },
              },
            },
          });
          const files = (Array.isArray(out) ? out[0] : out).output;
          const script = files.filter((f) => f.type === 'chunk');
          if (script.length !== 1) throw new Error(`first plugin: the first script came out as ${script.length} files`);
          if (script[0].dynamicImports.join() !== `/${main.fileName}`) throw new Error(`first plugin: the first script imports ${script[0].dynamicImports.join()}, not the application alone`);
          // The first screen's rules first, then the application's, as one sheet.
          const styles = files.filter((f) => f.type === 'asset' && f.fileName.endsWith('.css')).map((f) => String(f.source));
          for (const m of html.matchAll(styleLink)) {
            const sheet = bundle[m[1]];
            if (!sheet) throw new Error(`first plugin: the page links ${m[1]}, which the build did not make`);
            styles.push(String(sheet.source));
            delete bundle[m[1]];
          }
          return inlinePage(html, { script: script[0].code, styles });
        },
      },
    },
  ];
}
