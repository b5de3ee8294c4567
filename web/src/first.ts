import './style.css';
import { api } from './lib/routes';
import { pageConfig, showFirstScreen, type FirstScreen } from './lib/firstscreen';
import type { Config } from './lib/types';

// The page's first script: the sign-in drawn without React, then React and
// the application run to take over (main.tsx). A phone on a slow line picks
// its name and types the PIN before React is in; React's scripts come over
// the line meanwhile. The build puts this script and the style rules inside
// the page (scripts/first-plugin.mjs), so the sign-in waits for no file.
const root = document.getElementById('root')!;

// Resolves once nobody has tapped or typed for ms: running the application
// (a long stretch on a slow phone) then does not hold up a tap.
function quiet(ms: number): Promise<void> {
  return new Promise((done) => {
    const finish = () => {
      removeEventListener('pointerdown', poke, true);
      removeEventListener('keydown', poke, true);
      done();
    };
    let timer = setTimeout(finish, ms);
    function poke() {
      clearTimeout(timer);
      timer = setTimeout(finish, ms);
    }
    addEventListener('pointerdown', poke, true);
    addEventListener('keydown', poke, true);
  });
}

// Prefetches the application's scripts (the build lists them in the page)
// and resolves once they are in or failed: the application's import then
// takes them from the browser's cache rather than asking for the same files
// a second time beside them. A browser that does not prefetch (Safari) is
// not waited for, nor a prefetch that never says it ended.
function prefetch(): Promise<unknown> {
  const list = document.getElementById('zlm-app')?.textContent;
  if (!list || !document.createElement('link').relList.supports?.('prefetch')) return Promise.resolve();
  const all = Promise.all((JSON.parse(list) as string[]).map((href) => new Promise((done) => {
    const l = Object.assign(document.createElement('link'), { rel: 'prefetch', href, crossOrigin: '' });
    l.addEventListener('load', done, { once: true });
    l.addEventListener('error', done, { once: true });
    document.head.append(l);
  })));
  return Promise.race([all, new Promise((done) => setTimeout(done, 10000))]);
}

// Asks for the application's scripts at once when the page carried settings
// that draw no sign-in (a shop not set up, a phone waiting for the owner):
// each is fetched and compiled beside the others rather than found one
// after another as each imports the next. A page without settings asked
// for them as it started (index.html).
function preload() {
  const list = document.getElementById('zlm-app')?.textContent;
  for (const href of list ? (JSON.parse(list) as string[]) : []) {
    document.head.append(Object.assign(document.createElement('link'), { rel: 'modulepreload', href }));
  }
}

async function start() {
  let first: FirstScreen | null = null;
  let config: Config | null = null;
  const carried = pageConfig();
  try {
    // Drawn at once from the settings the page carries, else when asked.
    config = carried ?? (await api('GET /api/config'));
    first = showFirstScreen(root, config);
  } catch {
    // No settings (the main computer is off): the application says so and
    // tries again.
  }
  if (first?.state()) {
    // The sign-in is painted and the page loaded first. Then the
    // application's scripts are fetched, and they run as soon as the person
    // sends the PIN or asks for the reset, or before that once they leave
    // the screen alone for a moment.
    if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done, { once: true }));
    await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const fetched = prefetch();
    await Promise.race([first.needed(), quiet(1500)]);
    await fetched;
  } else if (carried) {
    // Nothing to show before the application: it is asked for now.
    preload();
  }
  const { takeOver } = await import('./main');
  // The settings asked for here are the application's first.
  await takeOver(first, first?.state() ? null : config);
}
void start();
