import { useCallback, useRef, useState } from 'react';
import { ApiError, newID } from '../lib/api';
import { api } from '../lib/routes';
import { ticketPrinter, ticketStations } from '../lib/dine';
import { useWords } from '../lib/i18n';
import { drawBillPages } from '../lib/printing';
import type { Kitchens, Kot } from '../lib/types-dine';

const autoKey = 'zlm.dine.printKots';
const printerKey = 'zlm.dine.kotPrinter';
// Receipt paper 80 mm wide unless the printer tells otherwise.
const kotDots = 576;

export function kotPageURL(id: string, lang: string, station: string, dots = kotDots): string {
  const q = new URLSearchParams({ lang, dots: String(dots) });
  if (station) q.set('station', station);
  return `/api/dine/kots/${encodeURIComponent(id)}/print?${q.toString()}`;
}

// Prints a page through the browser's own dialog, for a device whose main
// computer cannot print directly.
async function printInBrowser(url: string): Promise<void> {
  const frame = document.createElement('iframe');
  frame.className = 'printframe';
  document.body.appendChild(frame);
  try {
    await new Promise<void>((resolve, reject) => {
      frame.onload = () => resolve();
      frame.onerror = () => reject(new Error('page'));
      frame.src = url;
    });
    frame.contentWindow?.print();
  } finally {
    frame.remove();
  }
}

// Whether a ticket of this device has a printer to go to: a station's own
// printer or the one chosen on this device. Without one nothing prints by
// itself: the main computer may have no printer at all.
export function kotPrinterChosen(kitchens: Kitchens, device: string): boolean {
  return device !== '' || kitchens.stations.some((s) => s.printer !== '' && s.printer !== '-');
}

// The kitchen tickets of this device: each KOT is printed right after it is
// made, one paper per station, one job after another, once a printer is chosen.
export function useKotPrinter(kitchens: Kitchens, lang: string) {
  const { t, say } = useWords();
  const [device, setDeviceState] = useState(() => localStorage.getItem(printerKey) ?? '');
  const [autoWanted, setAuto] = useState(() => localStorage.getItem(autoKey) !== 'off');
  const chosen = kotPrinterChosen(kitchens, device);
  const [message, setMessage] = useState('');
  const [failed, setFailed] = useState<Kot | null>(null);
  const chain = useRef<Promise<void>>(Promise.resolve());

  const printOne = useCallback(
    async (kot: Kot) => {
      for (const station of ticketStations(kot, kitchens)) {
        const printer = ticketPrinter(kitchens, station, device);
        const url = kotPageURL(kot.id, lang, station);
        const where = { params: { id: kot.id }, query: { station: station || undefined } };
        try {
          const pages = await drawBillPages(url, 'thermal', kotDots);
          const r = await api('POST /api/dine/kots/{id}/print', { ...where, body: {
            key: newID(),
            layout: 'thermal',
            landscape: false,
            printer,
            pages,
          } });
          setMessage(t('kotPrinted', kot.no, r.printer));
        } catch (e) {
          // The main computer has no printer to take it: the browser prints
          // and the ticket is reported printed.
          if (e instanceof ApiError && e.status === 503 && e.code === 'no_printer') {
            await printInBrowser(url);
            await api('POST /api/dine/kots/{id}/printed', where);
            continue;
          }
          setFailed(kot);
          setMessage(`${say(e)} ${t('kotNotPrinted', kot.no)}`);
          return;
        }
      }
      setFailed(null);
    },
    [kitchens, lang, t, say, device],
  );

  const print = useCallback(
    (kot: Kot) => {
      const next = chain.current.then(() => printOne(kot));
      chain.current = next.catch(() => undefined);
      return next;
    },
    [printOne],
  );

  return {
    autoPrint: chosen && autoWanted,
    chosen,
    device,
    setDevice: (name: string) => {
      if (name) localStorage.setItem(printerKey, name);
      else localStorage.removeItem(printerKey);
      setDeviceState(name);
    },
    setAutoPrint: (on: boolean) => {
      localStorage.setItem(autoKey, on ? 'on' : 'off');
      setAuto(on);
    },
    print,
    retry: () => (failed ? print(failed) : Promise.resolve()),
    message,
    failed: failed !== null,
  };
}
