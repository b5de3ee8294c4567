import { createContext, useContext } from 'react';
import { Problem, word, type Lang, type WordKey } from './words';

export * from './words';

export const LangContext = createContext<Lang>('en');

export function useWords() {
  const lang = useContext(LangContext);
  const t = (key: WordKey, ...args: (string | number)[]) => word(lang, key, ...args);
  // An error's sentence: the server's as it came, one of ours in this language.
  const say = (e: unknown) => (e instanceof Problem ? t(e.key) : (e as Error).message);
  return { lang, t, say };
}
