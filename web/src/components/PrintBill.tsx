import { useLayoutEffect, useRef, useState } from 'react';
import { newID, readable } from '../lib/api';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import {
  billPageURL, browserPageCSS, defaultPrintSettings, drawBillPages, printBody, printers, printPlan, pxToMm, sendPrint,
} from '../lib/printing';
import type { Printer } from '../lib/types';
import type { PrintSettings } from '../lib/types-counter';

const pickKey = 'zlm.printer';
const browserChoice = '';

// Prints a stored bill: through this device's own print dialog, or on a
// printer of the main computer chosen from its list (remembered here).
// With a hot key, that key prints too (shown on the button).
export function PrintBill({ saleId, hotKey }: { saleId: string; hotKey?: string }) {
  const { t, lang, say } = useWords();
  const [list, setList] = useState<Printer[]>([]);
  const [auto, setAuto] = useState<Record<string, string>>({});
  // The shop's choices, asked once; a print waits for them (the defaults
  // while the main computer cannot say).
  const settings = useRef<Promise<PrintSettings> | null>(null);
  // The main computer's printers, asked once: a print made before they are in
  // (F4 right after the save) waits for them rather than taking this device's
  // dialog for a printer it does not know yet.
  const known = useRef<Promise<{ list: Printer[]; auto: Record<string, string> }> | null>(null);
  const [choice, setChoice] = useState(() => localStorage.getItem(pickKey) ?? browserChoice);
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  // Layout effects: they run as the box is put on the screen, so a key
  // pressed the moment it shows (F4 right after the save) finds the asks
  // begun and the key heard, instead of falling to this device's dialog.
  useLayoutEffect(() => {
    let live = true;
    known.current = printers()
      .then((l) => ({ list: l.supported ? l.printers : [], auto: l.auto ?? {} }))
      .catch(() => ({ list: [], auto: {} }));
    void known.current.then((k) => {
      if (!live) return;
      setList(k.list);
      setAuto(k.auto);
    });
    settings.current = api('GET /api/print/settings')
      .then((s) => ({ ...defaultPrintSettings(), ...s, printers: s?.printers ?? {} }))
      .catch(() => defaultPrintSettings());
    return () => {
      live = false;
    };
  }, []);

  const pick = (v: string) => {
    setChoice(v);
    localStorage.setItem(pickKey, v);
  };

  const planFor = async (c: string) => {
    const s = (await settings.current) ?? defaultPrintSettings();
    const k = (await known.current) ?? { list, auto };
    return { s, p: printPlan(s, { supported: true, printers: k.list, auto: k.auto }, c, lang) };
  };

  // This device's dialog, on paper of the layout's size: a receipt as long as
  // the bill, a page on its sheet.
  const viaBrowser = async () => {
    const { s, p } = await planFor(browserChoice);
    const url = billPageURL(saleId, p.lang, p.layout, p.dots, s);
    // Asked for first, so a refusal shows the server's words.
    await readable(url);
    const f = frame.current;
    if (!f) return;
    f.onload = () => {
      const doc = f.contentDocument;
      if (doc) {
        const style = doc.createElement('style');
        style.textContent = browserPageCSS(p.layout, p.landscape, p.dots);
        doc.head.appendChild(style);
        const page = doc.querySelector<HTMLElement>('.page');
        if (p.layout === 'thermal' && page) style.textContent = browserPageCSS(p.layout, p.landscape, p.dots, pxToMm(page.getBoundingClientRect().height));
      }
      f.contentWindow?.print();
    };
    f.src = url;
  };

  const viaPrinter = async (c: string) => {
    const { s, p } = await planFor(c);
    const url = billPageURL(saleId, p.lang, p.layout, p.dots, s);
    await readable(url);
    const pages = await drawBillPages(url, p.layout, p.dots);
    const r = await sendPrint(saleId, printBody(newID(), p.layout, p.printer, pages, p.landscape));
    setNote(r.savedTo ? t('savedTo', r.savedTo) : t('printedOn', r.printer));
  };

  // A remembered printer the main computer no longer has: this device's dialog.
  const pickOf = (names: Printer[]) => (choice === '*' || names.some((p) => p.name === choice) ? choice : browserChoice);
  const chosen = pickOf(list);

  const print = async () => {
    setBusy(true);
    setError('');
    setNote('');
    try {
      const c = pickOf((await known.current)?.list ?? list);
      if (c === browserChoice) await viaBrowser();
      else await viaPrinter(c);
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };

  const printNow = useRef(print);
  printNow.current = print;
  useLayoutEffect(() => {
    if (!hotKey) return;
    const onKey = (e: KeyboardEvent) => {
      // A box just taken off the screen prints nothing.
      if (e.key !== hotKey || !frame.current?.isConnected) return;
      e.preventDefault();
      void printNow.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hotKey]);

  return (
    <div className="printbill">
      {list.length > 0 && (
        <label>
          {t('printer')}
          <select name="printer" value={chosen} onChange={(e) => pick(e.target.value)}>
            <option value={browserChoice}>{t('browserPrint')}</option>
            <option value="*">{t('autoPrinter')}</option>
            {list.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name} {p.offline ? t('offlinePrinter') : ''}
              </option>
            ))}
          </select>
        </label>
      )}
      <button className="primary" disabled={busy} aria-keyshortcuts={hotKey} onClick={() => void print()}>
        {busy ? t('printing') : t('print')}
        {hotKey && !busy && <kbd aria-hidden> {hotKey}</kbd>}
      </button>
      {note && <p className="ok">{note}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      <iframe ref={frame} title="bill" className="printframe" />
    </div>
  );
}
