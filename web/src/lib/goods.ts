import { computeWith, reverseCharge, type Totals } from './billing';
import { parseMoney, parsePercent, parseQty, percent } from './money';
import { permsOf } from './rights';
import type { Company, Item, Sale, User } from './types';
import type { MatchHow } from './types-office';
import type { WordKey } from './words';

// The goods vouchers other than the counter's sale: purchases, orders,
// challans and the returns of both sides, typed on one form. The draft keeps
// every number as typed, so a half-typed figure survives a reload and its
// fault is shown at its own field when the voucher is saved.

export const goodsTypes = [
  'purchase', 'purchase_order', 'purchase_challan', 'purchase_return', 'purchase_challan_return',
  'sale_order', 'sale_challan', 'sale_return', 'sale_challan_return',
] as const;
export type GoodsType = (typeof goodsTypes)[number] | 'sale';

// The types this user may make here, in the form's order.
export function typesFor(me: User | null | undefined): GoodsType[] {
  const p = permsOf(me);
  return goodsTypes.filter((v) => p.vouchers.includes(v));
}

export const purchaseSide = (v: string) => v.startsWith('purchase');
export const isReturn = (v: string) => v.endsWith('_return');
const classOf = (v: string) => {
  const base = v.replace(/_return$/, '');
  return base.endsWith('_order') ? 0 : base.endsWith('_challan') ? 1 : 2;
};
// Orders move no goods; the rest move them in or out by side and return.
export function stockWay(v: string): -1 | 0 | 1 {
  if (classOf(v) === 0) return 0;
  const out = purchaseSide(v) === isReturn(v);
  return out ? -1 : 1;
}
// Only invoices (and their returns) touch the party's account; an order's
// payment is an advance.
export const postsMoney = (v: string) => classOf(v) === 2;

// What an order or challan may be made into on its own side.
export function intoTypes(from: string, may: (v: string) => boolean): GoodsType[] {
  if (isReturn(from)) return [];
  const side = purchaseSide(from) ? 'purchase' : 'sale';
  const all: GoodsType[] = [side === 'purchase' ? 'purchase' : 'sale', `${side}_challan` as GoodsType];
  return all.filter((t) => classOf(t) > classOf(from) && may(t));
}

export type Track = '' | 'batch' | 'serial';

export interface Lot {
  batch: string;
  mfg: string;
  expiry: string;
  qty: number;
  mrp: number;
}

export interface GoodsLine {
  key: string;
  itemId: string; // empty: a supplier's line not tied to an item yet
  name: string;
  code: string;
  unit: string;
  track: Track;
  qty: string;
  free: string;
  rate: string;
  disc: string;
  tax: string; // per cent as typed
  itemTax: string; // the item's own rate, to send a rate only when changed
  mrp: string;
  batch: string;
  mfg: string;
  expiry: string;
  serials: string[];
  src?: string; // the order or challan it came from
  max?: number; // how many may come back on a return
  lots?: Lot[]; // the item's batches in stock when it was added
  offered?: string[]; // the serials a return may take back
  sheetName?: string; // the supplier's own name of the line
  how?: MatchHow | 'picked' | 'new';
}

export interface GoodsParty {
  id: string;
  name: string;
  mobile: string;
  taxId: string;
}

export type PayMode = 'credit' | 'cash' | 'upi' | 'card';

export interface GoodsDraft {
  id: string;
  vtype: GoodsType;
  billDate: string;
  party: GoodsParty;
  refNo: string;
  refDate: string;
  inclusive: boolean;
  lines: GoodsLine[];
  charges: { name: string; amount: string }[];
  rcm: boolean;
  payMode: PayMode;
  paid: string; // empty: the whole balance
  sources: { id: string; no: string; advance: number }[];
  returnOf: string;
  returnOfNo: string;
  note: string;
  // Came from a supplier's bill sheet: its names are learnt on saving.
  sheet?: { supplier: string; taxId: string };
}

export const emptyParty = (): GoodsParty => ({ id: '', name: '', mobile: '', taxId: '' });

export function newGoodsDraft(id: string, vtype: GoodsType, billDate: string, c: Company): GoodsDraft {
  return {
    id, vtype, billDate, party: emptyParty(), refNo: '', refDate: '',
    // A supplier's bill states its rates before tax.
    inclusive: purchaseSide(vtype) ? false : c.priceMode !== 'exclusive',
    lines: [], charges: [], rcm: false, payMode: 'credit', paid: '',
    sources: [], returnOf: '', returnOfNo: '', note: '',
  };
}

let seq = 0;
export const lineKey = () => `${Date.now().toString(36)}-${++seq}`;

const trackOf = (t: unknown): Track => (t === 'batch' || t === 'serial' ? t : '');
const money = (m: number | undefined) => (m ? (m / 100).toFixed(2) : '');

// A new line of an item: a purchase takes its cost, a sale its price.
export function lineOfItem(it: Item, vtype: string, code = it.barcode ?? ''): GoodsLine {
  const rate = purchaseSide(vtype) ? it.cost ?? 0 : it.price;
  return {
    key: lineKey(), itemId: it.id ?? '', name: it.name, code, unit: it.unit ?? '', track: trackOf(it.track),
    qty: '1', free: '', rate: money(rate), disc: '', tax: percent(it.taxBp ?? 0), itemTax: percent(it.taxBp ?? 0),
    mrp: money(it.mrp), batch: '', mfg: '', expiry: '', serials: [],
  };
}

// Adds an item as a line, or one more to its line; a serial item grows by
// its scanned serials instead.
export function addItem(d: GoodsDraft, it: Item, code?: string): GoodsDraft {
  const i = d.lines.findIndex((l) => l.itemId === it.id && l.track !== 'serial' && l.track !== 'batch');
  if (i >= 0) {
    const q = parseQty(d.lines[i].qty);
    if (q !== null) return setLine(d, d.lines[i].key, { qty: String(Math.round((q + 1) * 1000) / 1000) });
  }
  return { ...d, lines: [...d.lines, lineOfItem(it, d.vtype, code)] };
}

export function setLine(d: GoodsDraft, key: string, n: Partial<GoodsLine>): GoodsDraft {
  return { ...d, lines: d.lines.map((l) => (l.key === key ? { ...l, ...n } : l)) };
}

// A scanned serial: once on the line; the quantity follows the count.
export function addSerial(l: GoodsLine, text: string): GoodsLine {
  const s = text.trim();
  if (!s || l.serials.includes(s)) return l;
  const serials = [...l.serials, s];
  const free = parseQty(l.free) ?? 0;
  return { ...l, serials, qty: String(Math.max(serials.length - free, 1)) };
}

// The first batch to expire among those in stock: what goes out first.
export function firstToExpire(lots: Lot[]): Lot | null {
  const live = lots.filter((b) => b.qty > 0);
  if (!live.length) return null;
  const key = (b: Lot) => b.expiry || '9999';
  return live.slice().sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0))[0];
}

// A fault the form shows at one field: the field's id and the words.
export interface FieldFault {
  field: string;
  key: WordKey;
  args: (string | number)[];
}

export interface Built {
  body: Record<string, unknown> & { id: string };
  totals: Totals;
}

const fault = (field: string, key: WordKey, ...args: (string | number)[]): FieldFault => ({ field, key, args });

// The totals as the main computer will work them out.
export function goodsTotals(d: GoodsDraft, c: Company): Totals {
  const noTax = c.taxSystem === 'none' || (c.taxSystem === 'gst' && c.gstScheme === 'composition');
  const lines = d.lines.map((l) => ({
    qty: parseQty(l.qty) ?? 0,
    price: parseMoney(l.rate) ?? 0,
    disc: parseMoney(l.disc) ?? 0,
    taxBp: noTax ? 0 : parsePercent(l.tax) ?? 0,
  }));
  const charge = d.charges.reduce((s, x) => s + Math.max(parseMoney(x.amount) ?? 0, 0), 0);
  const rcm = d.rcm && purchaseSide(d.vtype) && !noTax;
  const t = computeWith(lines, 0, charge, 0, rcm ? false : d.inclusive, c.roundTo);
  return rcm ? reverseCharge(t, c.roundTo) : t;
}

const advanceOf = (d: GoodsDraft) => d.sources.reduce((s, x) => s + x.advance, 0);
const hasParty = (p: GoodsParty) => !!(p.id || p.mobile.trim() || p.name.trim());

// The request for the voucher, or every fault found, each at its field.
export function goodsBody(d: GoodsDraft, c: Company): Built | { faults: FieldFault[] } {
  const faults: FieldFault[] = [];
  const way = stockWay(d.vtype);
  const purchase = purchaseSide(d.vtype);
  if (d.lines.length === 0) faults.push(fault('scan', 'gd.noLines'));
  const lines = d.lines.map((l) => {
    const at = (f: string) => `${l.key}.${f}`;
    if (!l.itemId) faults.push(fault(at('item'), 'gd.pickItem', l.sheetName || l.name));
    const qty = parseQty(l.qty);
    const free = l.free.trim() === '' ? 0 : parseQty(l.free);
    const rate = parseMoney(l.rate);
    const disc = parseMoney(l.disc);
    const tax = parsePercent(l.tax);
    const mrp = parseMoney(l.mrp);
    if (qty === null || qty <= 0 || qty > 100000) faults.push(fault(at('qty'), 'gd.badQty', l.name));
    if (free === null || free > 100000) faults.push(fault(at('free'), 'gd.badFree', l.name));
    if (rate === null || rate < 0) faults.push(fault(at('rate'), 'gd.badRate', l.name));
    if (disc === null || disc < 0 || (rate !== null && qty !== null && disc > Math.round(rate * qty))) {
      faults.push(fault(at('disc'), 'gd.badDisc', l.name));
    }
    if (tax === null || tax > 10000) faults.push(fault(at('tax'), 'gd.badTax', l.name));
    if (mrp === null || mrp < 0) faults.push(fault(at('mrp'), 'gd.badMrp', l.name));
    const pieces = (qty ?? 0) + (free ?? 0);
    if (l.max !== undefined && pieces > l.max + 0.0005) faults.push(fault(at('qty'), 'gd.tooMany', l.name, l.max));
    if (way !== 0 && l.track === 'batch') {
      if (!l.batch.trim() && (way > 0 || (l.lots ?? []).some((b) => b.qty > 0))) {
        faults.push(fault(at('batch'), way > 0 ? 'gd.needBatch' : 'gd.chooseBatch', l.name));
      } else if (way > 0 && c.sector === 'pharmacy' && !l.expiry.trim() && !(l.lots ?? []).some((b) => b.batch === l.batch.trim().toUpperCase())) {
        faults.push(fault(at('expiry'), 'gd.needExpiry', l.name, l.batch.trim().toUpperCase()));
      }
    }
    if (way !== 0 && l.track === 'serial' && qty !== null && free !== null) {
      if (!Number.isInteger(qty) || !Number.isInteger(free)) faults.push(fault(at('qty'), 'gd.wholePieces', l.name));
      else if (l.serials.length !== pieces) faults.push(fault(at('serials'), 'gd.serialCount', l.name, pieces, l.serials.length));
    }
    const taxBp = tax ?? 0;
    return {
      itemId: l.itemId,
      qty: qty ?? 0,
      price: rate ?? 0,
      disc: disc ?? 0,
      ...(free ? { free } : {}),
      ...(l.code ? { barcode: l.code } : {}),
      ...(l.batch.trim() ? { batch: l.batch.trim().toUpperCase() } : {}),
      ...(l.mfg ? { mfg: l.mfg } : {}),
      ...(l.expiry ? { expiry: l.expiry } : {}),
      ...(l.serials.length ? { serials: l.serials.join(', ') } : {}),
      ...(l.tax.trim() !== l.itemTax.trim() ? { taxBp } : {}),
      // An MRP typed on a bought line is written to the item's batch.
      ...(purchase && !isReturn(d.vtype) && mrp ? { mrp } : {}),
      ...(l.src ? { src: l.src } : {}),
    };
  });
  const charges = d.charges.flatMap((x, i) => {
    if (!x.name.trim() && !x.amount.trim()) return [];
    const amount = parseMoney(x.amount);
    if (!x.name.trim()) faults.push(fault(`charge${i}.name`, 'gd.chargeName'));
    if (amount === null || amount <= 0) faults.push(fault(`charge${i}.amount`, 'gd.badCharge', x.name.trim()));
    return [{ name: x.name.trim(), amount: amount ?? 0 }];
  });
  if (purchase && d.refDate && d.billDate && d.refDate > d.billDate) faults.push(fault('refDate', 'gd.refAfter'));
  const totals = goodsTotals(d, c);
  const balance = Math.max(totals.total - advanceOf(d), 0);
  let payments: { mode: string; amount: number }[] = [];
  if (d.payMode !== 'credit') {
    const typed = d.paid.trim() === '' ? balance : parseMoney(d.paid);
    if (typed === null || typed < 0) faults.push(fault('paid', 'gd.badPaid'));
    else if (typed > balance && postsMoney(d.vtype)) faults.push(fault('paid', 'gd.paidOver', (balance / 100).toFixed(2)));
    else if (typed > 0) payments = [{ mode: d.payMode, amount: typed }];
  }
  const paidNow = payments.reduce((s, p) => s + p.amount, 0);
  // Goods on credit, or an advance on an order, are kept in a party's account.
  const owes = postsMoney(d.vtype) ? balance > paidNow : paidNow > 0;
  if (owes && !hasParty(d.party)) faults.push(fault('party', purchase ? 'gd.needSupplier' : 'gd.needCustomer'));
  if (d.party.taxId.trim() && !/^[0-9A-Z]{15}$/.test(d.party.taxId.trim().toUpperCase()) && c.taxSystem === 'gst') {
    faults.push(fault('partyTaxId', 'gd.badGstin'));
  }
  if (faults.length) return { faults };
  const p = d.party;
  const body = {
    id: d.id,
    vtype: d.vtype,
    billDate: d.billDate,
    priceMode: d.inclusive ? 'inclusive' : 'exclusive',
    party: {
      ...(p.id ? { id: p.id } : {}),
      name: p.name.trim(),
      mobile: p.mobile.trim(),
      ...(p.taxId.trim() ? { attrs: { taxId: p.taxId.trim().toUpperCase() } } : {}),
      // A new supplier typed here is kept as a party though it has no mobile.
      keep: true,
    },
    lines,
    charges,
    payments,
    ...(purchase && d.refNo.trim() ? { refNo: d.refNo.trim() } : {}),
    ...(purchase && d.refDate ? { refDate: d.refDate } : {}),
    ...(d.rcm && purchase ? { rcm: true } : {}),
    ...(d.sources.length ? { sources: d.sources.map((s) => s.id) } : {}),
    ...(d.returnOf ? { returnOf: d.returnOf } : {}),
    ...(d.note.trim() ? { note: d.note.trim() } : {}),
  };
  return { body, totals };
}

// How much of each line of a stored voucher is still to come back.
function leftOf(s: Sale) {
  const returned: Record<string, number> = { ...(s.returned ?? {}) };
  return s.lines.map((l) => {
    const all = Math.round((l.qty + (l.free ?? 0)) * (l.per ?? 1) * 1000) / 1000;
    const back = Math.min(returned[l.itemId] ?? 0, all);
    returned[l.itemId] = (returned[l.itemId] ?? 0) - back;
    return Math.round((all - back) * 1000) / 1000;
  });
}

const stored = (l: Sale['lines'][number], vtype: string): GoodsLine => ({
  key: lineKey(), itemId: l.itemId, name: l.name, code: l.barcode ?? '', unit: l.unit, track: trackOf(l.track),
  qty: String(l.qty), free: l.free ? String(l.free) : '', rate: money(l.price), disc: money(l.disc),
  tax: percent(l.taxBp), itemTax: percent(l.taxBp), mrp: purchaseSide(vtype) && !isReturn(vtype) ? money(l.mrp) : '',
  batch: l.batch ?? '', mfg: l.mfg ?? '', expiry: l.expiry ?? '',
  serials: (l.serials ?? '').split(/[\s,;]+/).filter(Boolean),
});

// An order or challan made into a bill (or a challan): its party, its
// lines with what is left of them, its advance taken over. The user may
// lower a quantity or drop a line to bill only a part.
export function convertDraft(s: Sale, into: GoodsType, id: string, billDate: string, c: Company): GoodsDraft {
  const d = newGoodsDraft(id, into, billDate, c);
  return {
    ...d,
    inclusive: s.priceMode ? s.priceMode === 'inclusive' : d.inclusive,
    party: { id: s.partyId ?? '', name: s.partyName, mobile: s.partyMobile, taxId: '' },
    lines: s.lines.map((l) => ({ ...stored(l, into), src: s.id })),
    sources: [{ id: s.id, no: `${s.series}-${s.billNo}`, advance: s.paid + (s.adjusted ?? 0) }],
  };
}

// A return against a stored voucher: each line with what may still come
// back (nothing chosen yet), its batch and serials as they went.
export function returnDraftOf(s: Sale, id: string, billDate: string, c: Company): GoodsDraft {
  const vtype = `${s.vtype}_return` as GoodsType;
  const left = leftOf(s);
  const d = newGoodsDraft(id, vtype, billDate, c);
  return {
    ...d,
    inclusive: s.priceMode ? s.priceMode === 'inclusive' : d.inclusive,
    party: { id: s.partyId ?? '', name: s.partyName, mobile: s.partyMobile, taxId: '' },
    returnOf: s.id,
    returnOfNo: `${s.series}-${s.billNo}`,
    lines: s.lines.flatMap((l, i) => {
      if (left[i] <= 0) return [];
      const g = stored(l, vtype);
      // A serial line's serials are offered to pick from; none are chosen yet.
      return [{ ...g, qty: '0', free: '', max: Math.round((left[i] / (l.per || 1)) * 1000) / 1000, serials: [], offered: g.serials }];
    }),
  };
}

// The lines of a return that carry a quantity: lines left at 0 are dropped
// before saving.
export function withoutEmpty(d: GoodsDraft): GoodsDraft {
  return { ...d, lines: d.lines.filter((l) => (parseQty(l.qty) ?? 1) > 0 || (parseQty(l.free) ?? 0) > 0) };
}

// The pairs of supplier's names and items to learn once a purchase from a
// supplier's bill is saved.
export function learnPairs(d: GoodsDraft): { name: string; itemId: string }[] {
  return d.lines.flatMap((l) => (l.sheetName && l.itemId ? [{ name: l.sheetName, itemId: l.itemId }] : []));
}
