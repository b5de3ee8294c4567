import './style.css';
import { api } from './lib/routes';
import { showFirstScreen, type FirstScreen } from './lib/firstscreen';

// The page's first script: the sign-in drawn without React, then React and
// the application run to take over (main.tsx). A phone on a slow line picks
// its name and types the PIN before React is in; the page names React's
// scripts as prefetches, so they come over the line meanwhile.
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

async function start() {
  let first: FirstScreen | null = null;
  try {
    first = showFirstScreen(root, await api('GET /api/config'));
  } catch {
    // No settings (the main computer is off): the application says so and
    // tries again.
  }
  // The sign-in is painted and the page loaded first. Then the application
  // runs as soon as the person sends the PIN or asks for the reset, or
  // before that once they leave the screen alone for a moment; when there
  // is no sign-in to show, at once.
  if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done, { once: true }));
  await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  if (first?.state()) await Promise.race([first.needed(), quiet(1500)]);
  const { takeOver } = await import('./main');
  await takeOver(first);
}
void start();
