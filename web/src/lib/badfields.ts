import { createContext, useContext, useEffect } from 'react';

// Fields that hold text the app cannot use say so here while they do, so the
// form around them refuses to save rather than drop what was typed.
export type ReportBad = (id: string, sentence: string | null) => void;

export const BadFieldsContext = createContext<ReportBad>(() => undefined);

export function useBadField(id: string, sentence: string | null) {
  const report = useContext(BadFieldsContext);
  useEffect(() => {
    report(id, sentence);
    return () => report(id, null);
  }, [id, sentence, report]);
}

// The fields wrong now, in the order they were reported.
export class BadFields {
  private map = new Map<string, string>();
  report: ReportBad = (id, sentence) => {
    if (sentence === null) this.map.delete(id);
    else this.map.set(id, sentence);
  };
  first(): { id: string; sentence: string } | null {
    for (const [id, sentence] of this.map) return { id, sentence };
    return null;
  }
}
