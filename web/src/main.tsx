import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { App, fetchStartScreen } from './App';
import { firstLang, type FirstScreen } from './lib/firstscreen';
import { loadLanguage } from './lib/i18n';
import { setCompany } from './lib/api';
import type { Config } from './lib/types';

// React takes the page over from the first screen (first.ts): with its words
// at hand, at a moment no sign-in is on its way, and in one go, so the screen
// neither flashes nor loses a digit typed meanwhile. The built page carries
// the first screen's own copy of the modules it uses, so the company it
// showed is handed on here. started: the settings the first script was given
// when it drew no sign-in; the application starts from them rather than
// asking again, with its starting screen's script and words already in.
export async function takeOver(first: FirstScreen | null, started: Config | null = null): Promise<Root> {
  const shown = first?.state();
  const config = shown?.config ?? started;
  if (config) setCompany(config.companyId);
  const ready: Promise<unknown>[] = [];
  if (config) ready.push(loadLanguage(firstLang(config)).catch(() => undefined));
  if (started && !shown) ready.push(fetchStartScreen(started).catch(() => undefined));
  await Promise.all(ready);
  await first?.settled();
  const root = createRoot(document.getElementById('root')!);
  const state = first?.state() ?? null;
  flushSync(() => root.render(<App first={state} started={state ? null : started} />));
  first?.stop();
  return root;
}
