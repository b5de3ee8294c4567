import { useEffect, useRef, useState } from 'react';
import { useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { useWords, type WordKey } from '../lib/i18n';
import { defaultPrintSettings, printers } from '../lib/printing';
import type { Printer } from '../lib/types';
import type { PrintLayout, PrintSettings as Settings } from '../lib/types-counter';
import '../components/counterScreens.css';

const layouts: PrintLayout[] = ['thermal', 'a4', 'a5'];
const layoutWord: Record<'' | PrintLayout, WordKey> = { '': 'layoutAuto', thermal: 'layoutThermal', a4: 'layoutA4', a5: 'layoutA5' };

// The printed parts a shop switches on and off, in the order of the paper.
const parts: [keyof Settings, WordKey][] = [
  ['logo', 'p.logo'], ['shopAddress', 'p.shopAddress'], ['shopContact', 'p.shopContact'], ['shopTaxId', 'p.shopTaxId'],
  ['partyAddress', 'p.partyAddress'], ['partyMobile', 'p.partyMobile'], ['partyTaxId', 'p.partyTaxId'],
  ['details', 'p.details'], ['notes', 'p.notes'], ['taxSummary', 'p.taxSummary'], ['due', 'p.due'], ['terms', 'p.terms'],
];

// How long after the last change the whole object is stored.
export const saveDelay = 500;

// The shop's print settings (the owner's): layout, language, the parts of
// the bill printed, the terms, and a printer for each layout and for
// kitchen tickets. Every change is stored half a second after the last.
export function PrintSettings() {
  const { t } = useWords();
  const [s, setS] = useState<Settings | null>(null);
  const [list, setList] = useState<Printer[]>([]);
  const reading = useCalls();
  const saving = useCalls();
  const error = saving.error || reading.error;
  const [state, setState] = useState<'' | 'saving' | 'saved'>('');
  const changes = useRef(0);

  const load = () =>
    reading.run(
      () => api('GET /api/print/settings'),
      (got) => {
        // What is typed and not yet stored is not replaced.
        if (changes.current === 0) setS({ ...defaultPrintSettings(), ...got, printers: got.printers ?? {} });
      },
    );
  useEffect(() => {
    void load();
    printers()
      .then((l) => setList(l.supported ? l.printers : []))
      .catch(() => setList([]));
  }, []);
  useTopics(['print'], () => void load());

  useEffect(() => {
    if (!s || changes.current === 0) return;
    const n = changes.current;
    const id = setTimeout(() => {
      setState('saving');
      void saving
        .run(
          () => api('PUT /api/print/settings', { body: s }),
          (stored) => {
            // The stored object is the tidied one (a cut terms text, a
            // printer name dropped); a change made meanwhile stays.
            if (changes.current === n) {
              changes.current = 0;
              setS({ ...defaultPrintSettings(), ...stored, printers: stored.printers ?? {} });
            }
            setState('saved');
          },
        )
        .then((stored) => stored || setState(''));
    }, saveDelay);
    return () => clearTimeout(id);
  }, [s]);

  if (!s) {
    return <main className="screen">{error ? <p className="error" role="alert">{error}</p> : <p>…</p>}</main>;
  }
  const change = (c: Partial<Settings>) => {
    changes.current++;
    setState('');
    setS({ ...s, ...c });
  };
  // A printer stored earlier that the main computer no longer lists stays
  // offered, so looking at the screen never drops it.
  const printerSelect = (name: string, label: string, value: string, set: (v: string) => void) => (
    <label>
      {label}
      <select name={name} value={value} onChange={(e) => set(e.target.value)}>
        <option value="">{t('usualPrinter')}</option>
        {list.map((p) => (
          <option key={p.name} value={p.name}>{p.name}</option>
        ))}
        {value && !list.some((p) => p.name === value) && <option value={value}>{value}</option>}
      </select>
    </label>
  );

  return (
    <main className="screen narrow printsettings">
      <h2>{t('printSetup')}</h2>
      <label>
        {t('layout')}
        <select name="layout" value={s.layout} onChange={(e) => change({ layout: e.target.value as Settings['layout'] })}>
          {(['', ...layouts] as const).map((l) => (
            <option key={l} value={l}>{t(layoutWord[l])}</option>
          ))}
        </select>
      </label>
      {s.layout === 'a5' && (
        <label className="choice">
          <input type="checkbox" name="landscape" checked={s.landscape} onChange={(e) => change({ landscape: e.target.checked })} />
          {t('landscape')}
        </label>
      )}
      <label>
        {t('billLang')}
        <select name="lang" value={s.lang} onChange={(e) => change({ lang: e.target.value as Settings['lang'] })}>
          <option value="">{t('screenLang')}</option>
          <option value="en">English</option>
          <option value="hi">हिन्दी</option>
          <option value="ar">العربية</option>
        </select>
      </label>
      <fieldset>
        <legend>{t('printedParts')}</legend>
        {parts.map(([k, w]) => (
          <label className="choice" key={k}>
            <input type="checkbox" name={k} checked={s[k] as boolean} onChange={(e) => change({ [k]: e.target.checked })} />
            {t(w)}
          </label>
        ))}
      </fieldset>
      <label>
        {t('termsText')}
        <textarea name="termsText" rows={3} value={s.termsText} onChange={(e) => change({ termsText: e.target.value })} />
      </label>
      <fieldset>
        <legend>{t('printers')}</legend>
        {layouts.map((l) =>
          printerSelect(`printer.${l}`, t(layoutWord[l]), s.printers[l] ?? '', (v) => {
            const p = { ...s.printers };
            if (v) p[l] = v;
            else delete p[l];
            change({ printers: p });
          }),
        )}
        {printerSelect('kotPrinter', t('kotPrinter'), s.kotPrinter, (v) => change({ kotPrinter: v }))}
      </fieldset>
      <p className="small" role="status">{state === 'saving' ? t('working') : state === 'saved' ? t('saved') : ''}</p>
      {error && <p className="error" role="alert">{error}</p>}
    </main>
  );
}
