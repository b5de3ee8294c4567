import { useEffect, useRef, useState } from 'react';
import { newID, readable } from '../lib/api';
import { useWords } from '../lib/i18n';
import { billPageURL, drawBillPages, layoutFor, printBody, printers, sendPrint } from '../lib/printing';
import type { Printer } from '../lib/types';

const pickKey = 'zlm.printer';
const browserChoice = '';

// Prints a stored bill: through this device's own print dialog, or on a
// printer of the main computer chosen from its list (remembered here).
// With a hot key, that key prints too (shown on the button).
export function PrintBill({ saleId, hotKey }: { saleId: string; hotKey?: string }) {
  const { t, lang, say } = useWords();
  const [list, setList] = useState<Printer[]>([]);
  const [auto, setAuto] = useState<Record<string, string>>({});
  const [choice, setChoice] = useState(() => localStorage.getItem(pickKey) ?? browserChoice);
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    printers()
      .then((l) => {
        if (!live) return;
        setList(l.supported ? l.printers : []);
        setAuto(l.auto ?? {});
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const pick = (v: string) => {
    setChoice(v);
    localStorage.setItem(pickKey, v);
  };

  const viaBrowser = async () => {
    const url = billPageURL(saleId, lang, 'a4');
    // Asked for first, so a refusal shows the server's words.
    await readable(url);
    if (frame.current) {
      frame.current.onload = () => frame.current?.contentWindow?.print();
      frame.current.src = url;
    }
  };

  const viaPrinter = async () => {
    const name = chosen === '*' ? '' : chosen;
    const printer = list.find((p) => p.name === name) ?? list.find((p) => p.name === auto.a4);
    const layout = layoutFor(printer);
    const dots = printer?.dots ?? 0;
    const url = billPageURL(saleId, lang, layout, dots);
    await readable(url);
    const pages = await drawBillPages(url, layout, dots);
    const r = await sendPrint(saleId, printBody(newID(), layout, name, pages));
    setNote(r.savedTo ? t('savedTo', r.savedTo) : t('printedOn', r.printer));
  };

  // A remembered printer the main computer no longer has: this device's dialog.
  const chosen = choice === '*' || list.some((p) => p.name === choice) ? choice : browserChoice;

  const print = async () => {
    setBusy(true);
    setError('');
    setNote('');
    try {
      if (chosen === browserChoice) await viaBrowser();
      else await viaPrinter();
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };

  const printNow = useRef(print);
  printNow.current = print;
  useEffect(() => {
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
