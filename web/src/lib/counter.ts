import { computeWith, type Line, type LineResult, type Totals } from './billing';
import type { Attrs } from './billfields';
import type { Company, Item, Mask } from './types';
import { firstBatch, splitSerials, type Lot } from './lots';

// The bill being typed at the counter, kept as plain data so it can be saved
// in the browser after every change and survive a reload or a lost network.

export interface Found {
  itemId: string;
  name: string;
  code: string; // the code that was scanned; the item's own barcode when picked by name
  unit: string;
  price: number;
  taxBp: number;
  loose: number; // loose units in one unit; below 2 when not sold loose
  looseUnit: string;
  track?: string; // "batch" or "serial" when the item's stock is kept so
}

export interface CounterLine extends Found {
  key: string;
  qty: number;
  isLoose: boolean;
  disc: number;
  // The batch the line's goods come from, with its expiry and MRP as the
  // item's lots gave them; undefined until one is taken.
  batch?: string;
  expiry?: string;
  mrp?: number;
  // The serial number of each piece of a serial-tracked item.
  serials?: string[];
  // A stored line's own facts the counter does not show (batch, expiry,
  // serial numbers, its fields): sent back unchanged when the bill is edited.
  keep?: Record<string, unknown>;
}

export interface Payments {
  cash: number | null; // null: not typed
  upi: number | null;
  card: number | null;
}

// A stored bill opened at the counter to be changed: the server keeps its
// id, type and number; its date stays unless the bill's own rules move it.
export interface EditOf {
  no: string;
  vtype: string;
  billDate: string;
  partyId: string;
  partyMobile: string;
  otherAttrs: Record<string, unknown>; // stored values of no field on the counter
  status?: string; // kept: a change at the counter does not touch the bill's status
}

export interface Draft {
  id: string;
  lines: CounterLine[];
  mobile: string;
  partyName: string;
  billDisc: number;
  pay: Payments;
  attrs: Attrs;
  editOf?: EditOf;
  vtype?: string; // "sale" unless said
  returnOf?: string; // the bill whose goods come back
}

export function emptyDraft(id: string): Draft {
  return { id, lines: [], mobile: '', partyName: '', billDisc: 0, pay: { cash: null, upi: null, card: null }, attrs: {} };
}

function foundOf(item: Item, code: string, name = item.name, price = item.price, itemId = item.id ?? ''): Found {
  return {
    itemId,
    name,
    code,
    unit: item.unit ?? '',
    price,
    taxBp: item.taxBp ?? 0,
    loose: item.loose ?? 0,
    looseUnit: item.looseUnit ?? '',
    ...(item.track === 'batch' || item.track === 'serial' ? { track: item.track as string } : {}),
  };
}

// The item of a scanned code among search results: the item's own barcode or
// one of its size and colour variants' codes.
export function matchCode(items: Item[], code: string): Found | null {
  const c = code.trim();
  if (!c) return null;
  for (const it of items) {
    if (it.barcode === c || it.extra?.includes(c)) return foundOf(it, c);
    for (const v of it.sizes ?? []) {
      if (v.barcode === c && v.id) {
        const label = [v.name, v.colour].filter(Boolean).join(' ');
        return foundOf(it, c, label ? `${it.name} ${label}` : it.name, v.price || it.price, v.id);
      }
    }
  }
  return null;
}

// An item picked from the search list counts as its own barcode scanned, so
// picking and scanning the same item add to one line.
export function pickedItem(item: Item): Found {
  return foundOf(item, item.barcode ?? '');
}

let lineSeq = 0;

// One more of the found item: the line of the same item and code grows by
// one; otherwise a new line goes to the end.
export function addFound(d: Draft, f: Found): Draft {
  const i = d.lines.findIndex((l) => l.itemId === f.itemId && l.code === f.code && !l.isLoose);
  if (i >= 0) {
    const lines = d.lines.slice();
    lines[i] = { ...lines[i], qty: Math.round((lines[i].qty + 1) * 1000) / 1000 };
    return { ...d, lines };
  }
  const line: CounterLine = { ...f, key: `${Date.now().toString(36)}-${++lineSeq}`, qty: 1, isLoose: false, disc: 0 };
  return { ...d, lines: [...d.lines, line] };
}

// The line's goods taken from a batch of the item's lots.
export const withBatch = (l: CounterLine, lot: Lot): CounterLine => ({ ...l, batch: lot.batch, expiry: lot.expiry, mrp: lot.mrp });

// A line of a batch item that has no batch yet takes the first to expire;
// null when it needs none or none can be taken.
export function autoBatch(l: CounterLine, lots: Lot[], billDate: string): CounterLine | null {
  if (l.track !== 'batch' || l.batch) return null;
  const lot = firstBatch(lots, billDate);
  return lot ? withBatch(l, lot) : null;
}

// One more serial number on a line: a repeat is left out, and the line
// grows to a piece for each serial.
export function addSerial(l: CounterLine, typed: string): CounterLine {
  const have = l.serials ?? [];
  const more = splitSerials(typed).filter((s) => !have.includes(s));
  if (more.length === 0) return l;
  const serials = [...have, ...more];
  return { ...l, serials, qty: Math.max(l.qty, serials.length) };
}

// The first line whose serial numbers do not match its pieces, as the main
// computer would refuse it: its name, the pieces and the serials entered.
export function serialShort(d: Draft): { name: string; want: number; got: number; key: string } | null {
  for (const l of d.lines) {
    if (l.track !== 'serial') continue;
    const got = (l.serials ?? []).length;
    if (got !== l.qty) return { name: l.name, want: l.qty, got, key: l.key };
  }
  return null;
}

// Sell a line by the loose piece (a strip's tablets) or by the whole unit;
// the price follows.
export function setLoose(l: CounterLine, loose: boolean): CounterLine {
  if (loose === l.isLoose || l.loose < 2) return l;
  const price = loose ? Math.round(l.price / l.loose) : l.price * l.loose;
  return { ...l, isLoose: loose, price };
}

export const untaxed = (c: Company) =>
  c.taxSystem === 'none' || (c.taxSystem === 'gst' && c.gstScheme === 'composition');

export function totalsOf(d: Draft, c: Company): Totals {
  const noTax = untaxed(c);
  const lines: Line[] = d.lines.map((l) => ({ qty: l.qty, price: l.price, disc: l.disc, taxBp: noTax ? 0 : l.taxBp }));
  return computeWith(lines, d.billDisc, 0, 0, c.priceMode !== 'exclusive', c.roundTo);
}

// A line's amount as the printed bill shows it: its value less its own
// discount. The bill discount and any tax added on top are shown once, in the
// totals, as on the paper.
export const paperAmount = (r: LineResult | undefined) => (r ? r.gross - r.disc : 0);

// What was paid: the payments typed, or the whole total in cash when none was.
export function paymentsOf(d: Draft, total: number): { mode: string; amount: number }[] {
  const typed = (['cash', 'upi', 'card'] as const)
    .filter((m) => d.pay[m] !== null)
    .map((m) => ({ mode: m, amount: d.pay[m] as number }));
  if (typed.length === 0) return total > 0 ? [{ mode: 'cash', amount: total }] : [];
  return typed.filter((p) => p.amount > 0);
}

// The status a new bill starts in, as the business type gives it: a job
// (its job detail filled) starts "pending"; otherwise the shop's default
// status for the voucher type. Only a status the shop has; else none.
export function startStatus(vtype: string, attrs: Record<string, unknown>, c: Company, mask?: Mask): string {
  const have = new Set((Array.isArray(c.statuses) ? c.statuses : []).map((s) => s.id));
  const jobField = mask?.jobs?.field;
  const v = jobField ? attrs[jobField] : undefined;
  const isJob = (vtype === 'sale' || vtype === 'sale_order') && v !== undefined && v !== null && v !== '' && !(Array.isArray(v) && v.length === 0);
  if (isJob && have.has('pending')) return 'pending';
  const byType = c.defaultStatus && typeof c.defaultStatus === 'object' ? (c.defaultStatus as Record<string, unknown>)[vtype] : undefined;
  return typeof byType === 'string' && have.has(byType) ? byType : '';
}

// A stored line's own facts sent back; its dates stay only with its own
// batch (the main computer takes a new batch's dates).
function keptOf(l: CounterLine): Record<string, unknown> {
  const k = { ...(l.keep ?? {}) };
  if (l.batch !== undefined && l.batch !== k.batch) {
    delete k.mfg;
    delete k.expiry;
  }
  return k;
}

export function saleBody(d: Draft, total: number, billDate: string, status = '') {
  const e = d.editOf;
  const mobile = d.mobile.trim();
  // An edited bill keeps its party while its mobile stays the one stored.
  const keepParty = e && e.partyId && mobile === e.partyMobile;
  return {
    id: d.id,
    vtype: e?.vtype ?? d.vtype ?? 'sale',
    billDate: e?.billDate ?? billDate,
    ...(d.returnOf ? { returnOf: d.returnOf } : {}),
    ...((e ? e.status : status) ? { status: e ? e.status : status } : {}),
    party: { ...(keepParty ? { id: e.partyId } : {}), name: d.partyName.trim(), mobile },
    attrs: e ? { ...e.otherAttrs, ...d.attrs } : d.attrs,
    billDisc: d.billDisc,
    lines: d.lines.map((l) => ({
      ...keptOf(l),
      ...(l.batch !== undefined ? { batch: l.batch } : {}),
      ...(l.serials !== undefined ? { serials: l.serials.join(', ') } : {}),
      itemId: l.itemId,
      qty: l.qty,
      price: l.price,
      disc: l.disc,
      barcode: l.code,
      loose: l.isLoose,
    })),
    payments: paymentsOf(d, total),
  };
}

export function today(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}
