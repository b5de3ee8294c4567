import { createContext, useContext } from 'react';
import { ApiError } from './api';
import { isWordKey, Problem, word, type Lang, type WordKey } from './words';

export * from './words';

export const LangContext = createContext<Lang>('en');

export function useWords() {
  const lang = useContext(LangContext);
  const t = (key: WordKey, ...args: (string | number)[]) => word(lang, key, ...args);
  // An error's sentence: one of ours in this language; the server's in this
  // language when its code has words here, else as it came.
  const say = (e: unknown) => (e instanceof Problem ? t(e.key) : e instanceof ApiError ? serverSays(lang, e) : (e as Error).message);
  return { lang, t, say };
}

// A refusal of the main computer in the screen's language: printer failures
// (they name their printer) and refusals of a right have words of their own.
export function serverSays(lang: Lang, e: ApiError): string {
  const key = 'printer' in e.body ? `prErr.${e.code}` : `err.${e.code}`;
  return e.code && isWordKey(key) ? word(lang, key) : e.message;
}
