import './style.css';
import { api } from './lib/routes';
import { pageConfig, showFirstScreen, type FirstScreen } from './lib/firstscreen';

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

async function start() {
  let first: FirstScreen | null = null;
  try {
    // Drawn at once from the settings the page carries, else when asked.
    first = showFirstScreen(root, pageConfig() ?? (await api('GET /api/config')));
  } catch {
    // No settings (the main computer is off): the application says so and
    // tries again.
  }
  // The sign-in is painted and the page loaded first. Then the application's
  // scripts are fetched, and they run as soon as the person sends the PIN or
  // asks for the reset, or before that once they leave the screen alone for
  // a moment; when there is no sign-in to show, as soon as they are in.
  if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done, { once: true }));
  await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const fetched = prefetch();
  if (first?.state()) await Promise.race([first.needed(), quiet(1500)]);
  await fetched;
  const { takeOver } = await import('./main');
  await takeOver(first);
}
void start();
