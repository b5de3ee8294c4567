// The batches and serial numbers of an item in stock, as the counter offers
// them: the batch it takes by itself, and the serial numbers typed or
// scanned for a line.

export interface Lot {
  batch: string;
  mfg: string;
  expiry: string; // "YYYY-MM-DD", "YYYY-MM" or empty
  qty: number; // in the item's main unit
  mrp: number; // of the batch's latest incoming entry with one; 0 when none
}

// The main computer lists the batches holding stock by expiry (none last),
// then by batch; the serial numbers in stock in byte order.
export interface ItemLots {
  batches: Lot[];
  serials: string[];
}

declare module './routes' {
  interface Routes {
    'GET /api/items/{id}/lots': { answer: ItemLots };
  }
}

// Whether a batch has expired on the bill date: an expiry and the date
// compared on their common length, so a month expiry lasts through its month.
export function expiredOn(expiry: string, billDate: string): boolean {
  if (!expiry || !billDate) return false;
  const n = Math.min(expiry.length, billDate.length);
  return expiry.slice(0, n) < billDate.slice(0, n);
}

// The batch a sale takes unless the cashier picks another: the first to
// expire that has not expired on the bill date, a batch without an expiry
// after every dated one; null when every batch in stock has expired (or
// none is in stock).
export function firstBatch(lots: Lot[], billDate: string): Lot | null {
  const live = lots.filter((l) => l.qty > 0.000001 && !expiredOn(l.expiry, billDate));
  // A month expiry runs to the month's end, after any day in it.
  const end = (l: Lot) => (l.expiry.length === 7 ? `${l.expiry}-99` : l.expiry);
  const cmp = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);
  const dated = live.filter((l) => l.expiry).sort((a, b) => cmp(end(a), end(b)) || cmp(a.batch, b.batch));
  return dated[0] ?? live.find((l) => !l.expiry) ?? null;
}

// Serial numbers as the main computer splits them: at commas, semicolons and
// white space; repeats dropped; first order and letter case kept.
export function splitSerials(text: string): string[] {
  const out: string[] = [];
  for (const s of text.split(/[,;\s]+/)) if (s && !out.includes(s)) out.push(s);
  return out;
}
