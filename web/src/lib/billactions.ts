import { readValues, type Attrs } from './billfields';
import { computeWith } from './billing';
import { isWordKey, type WordKey } from './i18n';
import { untaxed, type CounterLine, type Draft, type EditOf } from './counter';
import { splitSerials } from './lots';
import { billNo, type Company, type MaskField, type Sale, type SaleLine, type StatusDef, type User } from './types';

// What the bill screen does to a stored bill: who may do it, and the bodies
// it sends for a change, a cancellation, a status and a return of goods.

const flag = (me: User | null, key: string) => !!me && (me.role === 'admin' || me.perms?.[key] === true);

// Editing and cancelling take the edit-bills right; the status the bills
// right. The owner may do everything.
export const mayEdit = (me: User | null) => flag(me, 'editBills');
export const mayCancel = mayEdit;
export const maySetStatus = (me: User | null) => flag(me, 'bills');
// A return is a new voucher: the save decides per voucher type.
export const mayReturn = (me: User | null) =>
  !!me && (me.role === 'admin' || (Array.isArray(me.perms?.vouchers) && (me.perms?.vouchers as string[]).includes('sale_return')));

// A stored bill is changed, cancelled or returned only while it stands.
export const standing = (s: Sale) => !s.cancelled && !s.convertedTo;

let seq = 0;
const lineKey = () => `s${Date.now().toString(36)}-${++seq}`;

// The stored line's facts that the counter keeps without showing, named as
// the line record names them.
const keptFacts = ['batch', 'mfg', 'expiry', 'serials', 'note', 'free', 'mrp', 'attrs'] as const satisfies readonly (keyof SaleLine)[];

function kept(l: SaleLine): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keptFacts) {
    const v: unknown = l[k];
    if (v === undefined || v === '' || v === 0 || v === null) continue;
    if (k === 'attrs' && (typeof v !== 'object' || Object.keys(v as object).length === 0)) continue;
    out[k] = v;
  }
  return out;
}

function counterLine(l: SaleLine): CounterLine {
  return {
    key: lineKey(),
    itemId: l.itemId,
    name: l.name,
    code: l.barcode ?? '',
    unit: l.itemUnit || l.unit,
    price: l.price,
    taxBp: l.taxBp,
    loose: l.itemLoose ?? 0,
    looseUnit: l.itemLooseUnit ?? '',
    qty: l.qty,
    isLoose: !!l.loose,
    disc: l.disc,
    keep: kept(l),
    // Shown and changed on the line like a new one's.
    ...(l.track === 'batch' || l.track === 'serial' ? { track: l.track } : {}),
    ...(l.track === 'batch' && l.batch ? { batch: l.batch, expiry: l.expiry ?? '' } : {}),
    ...(l.track === 'serial' ? { serials: splitSerials(l.serials ?? '') } : {}),
  };
}

// The counter's draft of a stored bill being changed.
export function draftFromSale(s: Sale, fields: MaskField[]): Draft {
  const values = readValues(s.attrs);
  const attrs: Attrs = {};
  const otherAttrs: Record<string, unknown> = {};
  const keys = new Set(fields.map((f) => f.key));
  for (const [k, v] of Object.entries(s.attrs ?? {})) {
    if (keys.has(k)) {
      if (values[k] !== undefined) attrs[k] = values[k];
    } else otherAttrs[k] = v;
  }
  const pay = { cash: null, upi: null, card: null } as Draft['pay'];
  const payments = s.payments ?? [];
  // Paid in full in cash: the payment follows the changed total.
  const wholeCash = payments.length === 1 && payments[0].mode === 'cash' && payments[0].amount === s.total;
  if (!wholeCash) {
    for (const p of payments) {
      if (p.mode === 'cash' || p.mode === 'upi' || p.mode === 'card') pay[p.mode] = (pay[p.mode] ?? 0) + p.amount;
    }
    if (payments.length === 0) pay.cash = 0;
  }
  const editOf: EditOf = {
    no: billNo(s),
    vtype: s.vtype,
    billDate: s.billDate,
    partyId: s.partyId ?? '',
    partyMobile: s.partyMobile ?? '',
    otherAttrs,
    status: s.status ?? '',
  };
  return {
    id: s.id,
    lines: s.lines.map(counterLine),
    mobile: s.partyMobile ?? '',
    partyName: s.partyName ?? '',
    billDisc: s.billDisc,
    pay,
    attrs,
    editOf,
  };
}

// ---- returns ----

export interface ReturnRow {
  line: SaleLine;
  left: number; // still returnable, in the line's own unit
}

const round3 = (q: number) => Math.round(q * 1000) / 1000;

// Each line with what may still come back: the item's quantity on the bill
// less what earlier returns took, in the line's unit (loose pieces on a loose
// line), handed out to the item's lines in bill order.
export function returnRows(s: Sale): ReturnRow[] {
  const gone: Record<string, number> = { ...(s.returned ?? {}) };
  return s.lines.map((line) => {
    const per = line.loose && (line.itemLoose ?? 0) >= 2 ? 1 / (line.itemLoose as number) : 1;
    const units = round3(line.qty * per);
    const taken = Math.min(gone[line.itemId] ?? 0, units);
    gone[line.itemId] = round3((gone[line.itemId] ?? 0) - taken);
    return { line, left: Math.max(0, round3((units - taken) / per)) };
  });
}

// The draft of a return: the picked quantities of the bill's lines at the
// bill's prices, with their share of the line and bill discounts.
export function returnDraft(s: Sale, picks: Record<number, number>, id: string): Draft {
  const lines: CounterLine[] = [];
  for (const l of s.lines) {
    const q = picks[l.ln] ?? 0;
    if (!(q > 0)) continue;
    const share = l.qty > 0 ? q / l.qty : 0;
    const c = counterLine(l);
    lines.push({ ...c, qty: round3(q), disc: Math.round((l.disc + (l.billDisc ?? 0)) * share), keep: {} });
  }
  return {
    id,
    lines,
    mobile: s.partyMobile ?? '',
    partyName: s.partyName ?? '',
    billDisc: 0,
    pay: { cash: null, upi: null, card: null },
    attrs: {},
    vtype: 'sale_return',
    returnOf: s.id,
  };
}

// The return's total under the bill's own price mode.
export function returnTotal(d: Draft, s: Sale & { priceMode?: string }, c: Company): number {
  const noTax = untaxed(c);
  const lines = d.lines.map((l) => ({ qty: l.qty, price: l.price, disc: l.disc, taxBp: noTax ? 0 : l.taxBp }));
  const inclusive = (s.priceMode ?? c.priceMode) !== 'exclusive';
  return computeWith(lines, 0, 0, 0, inclusive, c.roundTo).total;
}

// ---- cancellation ----

export interface CancelForm {
  date: string;
  refund: number;
  mode: 'cash' | 'upi' | 'card';
  note: string;
}

export const cancelForm = (s: Sale, today: string): CancelForm => ({ date: today, refund: s.paid, mode: 'cash', note: '' });

export function cancelBody(f: CancelForm) {
  return { date: f.date, refund: f.refund, mode: f.mode, note: f.note.trim() };
}

// ---- status ----

// The name of a status: the shop's own, else the words of a built-in one.
export function statusName(st: StatusDef, word: (k: WordKey) => string): string {
  if (st.name) return st.name;
  const key = `st.${st.id}`;
  return isWordKey(key) ? word(key) : st.id;
}

export const statusesOf = (c: Company): StatusDef[] => (Array.isArray(c.statuses) ? c.statuses : []);
