import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { App } from './App';
import { firstLang, type FirstScreen } from './lib/firstscreen';
import { loadLanguage } from './lib/i18n';
import { setCompany } from './lib/api';

// React takes the page over from the first screen (first.ts): with its words
// at hand, at a moment no sign-in is on its way, and in one go, so the screen
// neither flashes nor loses a digit typed meanwhile. The built page carries
// the first screen's own copy of the modules it uses, so the company it
// showed is handed on here.
export async function takeOver(first: FirstScreen | null): Promise<Root> {
  const shown = first?.state();
  if (shown) setCompany(shown.config.companyId);
  if (shown) await loadLanguage(firstLang(shown.config)).catch(() => undefined);
  await first?.settled();
  const root = createRoot(document.getElementById('root')!);
  const state = first?.state() ?? null;
  flushSync(() => root.render(<App first={state} />));
  first?.stop();
  return root;
}
