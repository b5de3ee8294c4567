import { OfflineError } from './api';
import { filled, readValues } from './billfields';
import { parseMoney, parseQty } from './money';
import { permsOf } from './rights';
import type { WordKey } from './i18n';
import { api, type SaleBody } from './routes';
import { billNo, type BillHead, type Mask, type MaskJobs, type Sale, type User } from './types';

// The garment shop's alteration jobs and the optical shop's lens orders:
// which shop and which user has them, and the requests their screens send.

// One job of the work list or of a report: its bill's head without the
// payments.
export interface Job extends Omit<BillHead, 'paid'> {
  status: string;
  attrs: Record<string, unknown>;
  items: string;
  createdAt: string;
}

export interface JobCount {
  name: string;
  jobs: number;
  done: number;
  ready: number;
  open: number;
  late: number;
}

export interface JobReport {
  from: string;
  to: string;
  jobs: number;
  done: number;
  ready: number;
  open: number;
  late: number;
  earned: number;
  tailors: JobCount[];
  works: JobCount[];
  list: Job[];
}

// One lens order as the list answers it.
export interface LensOrder {
  id: string;
  series: string;
  billNo: number;
  billDate: string;
  supplierId: string;
  supplier: string;
  supplierMobile: string;
  attrs: Record<string, unknown>;
  items: string;
  total: number;
  note: string;
  needBy: string;
  forId: string;
  forNo: string;
  forName: string;
  forLiveId: string;
  forStatus: string;
  forGone: boolean;
  arrived: string;
  arrivedOn: string;
  createdAt: string;
}

declare module './routes' {
  interface Routes {
    'GET /api/jobs': { query: { field: string; due?: string }; answer: Job[] };
    'GET /api/reports/jobs': {
      query: { field: string; due?: string; who?: string; from?: string; to?: string; today?: string };
      answer: JobReport;
    };
    'PUT /api/jobs/{id}/status': { body: { field: string; status: string }; answer: Sale };
    'GET /api/lens-orders': { query: { for?: string; days?: number; from?: string; to?: string }; answer: LensOrder[] };
  }
}

// ---- which user ----

// The rights as the server reads them (purchase vouchers only with the
// cost right); the owner holds them all.
const rightsOf = (me: User | null | undefined) => permsOf(me);

// The jobs' routes take the bills right or the sale voucher.
export const mayJobs = (me: User | null | undefined) => !!me && (rightsOf(me).flags.bills || rightsOf(me).vouchers.includes('sale'));
// The money of the report (earned, totals and dues) is the bills right's.
export const seesJobMoney = (me: User | null | undefined) => !!me && rightsOf(me).flags.bills;
// A job's status changes only on vouchers of a type the user makes.
export const mayMoveJob = (me: User | null | undefined, vtype: string) => !!me && rightsOf(me).vouchers.includes(vtype);
// Lens orders are purchase orders: listed and made by who may save one.
export const mayLens = (me: User | null | undefined) => !!me && rightsOf(me).vouchers.includes('purchase_order');
// The lenses' arrival is a purchase made from the order.
export const mayReceiveLens = (me: User | null | undefined) => !!me && rightsOf(me).vouchers.includes('purchase');
// The customer's order status is the bills right's.
export const mayCustomerStatus = (me: User | null | undefined) => !!me && rightsOf(me).flags.bills;

// ---- requests ----

export const jobListQuery = (j: MaskJobs) => ({ field: j.field, ...(j.due ? { due: j.due } : {}) });

export function jobReportQuery(j: MaskJobs, from: string, to: string, today: string) {
  return {
    field: j.field,
    ...(j.due ? { due: j.due } : {}),
    ...(j.who ? { who: j.who } : {}),
    ...(from ? { from } : {}),
    ...(to ? { to } : {}),
    today,
  };
}

export const jobStatusBody = (j: MaskJobs, status: string) => ({ field: j.field, status: status.trim() });

// The WhatsApp message kind a status change queues.
export const statusKind = (status: string) => (status === 'ready' ? 'ready' : `status:${status}`);

// A job's works as one line: the detail is a list of works or one text;
// a work that is one of the field's options shows as its label.
export function worksOf(job: { attrs: Record<string, unknown> }, field: string, label: (w: string) => string = (w) => w): string {
  const v = job.attrs?.[field];
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === 'string' && x.trim() !== '').map(label).join(', ');
  return typeof v === 'string' ? label(v) : '';
}

export const textAttr = (attrs: Record<string, unknown> | undefined, key?: string) => {
  const v = key ? attrs?.[key] : undefined;
  return typeof v === 'string' ? v : '';
};

// Open and not ready by its date: late, as the report counts it.
export const isLate = (job: Job, dueKey: string | undefined, today: string) => {
  const due = textAttr(job.attrs, dueKey);
  return job.status !== 'delivered' && job.status !== 'ready' && due !== '' && due < today;
};

// ---- the lens order form ----

export type Eyes = 'both' | 'r' | 'l';

export interface LensLine {
  ln: number;
  itemId: string;
  name: string;
  on: boolean;
  qty: string;
  rate: string;
}

// What is typed for one lens order; kept in the browser until it is saved.
export interface LensForm {
  id: string; // made here, so a resend after a lost answer stores it once
  forId: string;
  forNo: string;
  forName: string;
  lab: string;
  labMobile: string;
  eyes: Eyes;
  needBy: string;
  note: string;
  lines: LensLine[];
  attrs: Record<string, unknown>; // the customer's prescription and lens fields
}

const lensGroup = /lens|लेंस|عدس/i;
const money = (paise: number) => (paise / 100).toFixed(2);

// The form for a customer's voucher: its lens lines ticked (the lines of
// a lens group) at their cost, the prescription and the lens fields copied,
// the customer's delivery date as the date the lenses are needed.
export function lensForm(sale: Sale, mask: Mask | undefined, id: string): LensForm {
  const fields = mask?.fields ?? [];
  const values = readValues(sale.attrs);
  const attrs: Record<string, unknown> = {};
  for (const f of fields) {
    // A person picked from a list (the doctor) is the shop's business, not the lab's.
    if (f.type === 'pick' || f.key === 'deliveryDate') continue;
    if (filled(values[f.key])) attrs[f.key] = sale.attrs?.[f.key];
  }
  const needBy = typeof sale.attrs?.deliveryDate === 'string' ? sale.attrs.deliveryDate : '';
  const lines = sale.lines.map((l) => ({
    ln: l.ln,
    itemId: l.itemId,
    name: l.name,
    on: lensGroup.test(l.group ?? '') || lensGroup.test(l.name),
    qty: String(l.qty),
    rate: money(l.itemCost ?? 0),
  }));
  return {
    id,
    forId: sale.id,
    forNo: billNo(sale),
    forName: sale.partyName || sale.partyMobile,
    lab: '',
    labMobile: '',
    eyes: 'both',
    needBy,
    note: '',
    lines,
    attrs,
  };
}

// A fault of the form, at its field, in the screen's words.
export interface FormFault {
  field: string;
  key: WordKey;
}

// A rate as typed (empty is no rate here: a lens is never free).
const rateOf = (s: string) => (s.trim() === '' ? null : parseMoney(s));
const qtyOf = (s: string) => {
  const q = parseQty(s);
  return q !== null && q >= 0.001 ? q : null;
};

export function lensFaults(f: LensForm): FormFault[] {
  const out: FormFault[] = [];
  if (!f.lab.trim()) out.push({ field: 'lab', key: 'lens.noLab' });
  const mobile = f.labMobile.replace(/\D/g, '');
  if (f.labMobile.trim() && (mobile.length < 6 || mobile.length > 15)) out.push({ field: 'labMobile', key: 'lens.badMobile' });
  if (f.needBy && !/^\d{4}-\d{2}-\d{2}$/.test(f.needBy)) out.push({ field: 'needBy', key: 'lens.badDate' });
  const on = f.lines.filter((l) => l.on);
  if (on.length === 0) out.push({ field: 'lines', key: 'lens.noLines' });
  for (const l of on) {
    if (qtyOf(l.qty) === null) out.push({ field: `qty.${l.ln}`, key: 'lens.badQty' });
    const r = rateOf(l.rate);
    if (r === null || r < 0) out.push({ field: `rate.${l.ln}`, key: 'lens.badRate' });
  }
  return out;
}

// The purchase order of a checked form: the lab as its party, the ticked
// lines at their rates, and the customer it is for.
export function lensOrderBody(f: LensForm, billDate: string): SaleBody {
  const mobile = f.labMobile.replace(/\D/g, '');
  return {
    id: f.id,
    vtype: 'purchase_order',
    billDate,
    party: { name: f.lab.trim(), mobile, keep: true },
    attrs: {
      ...f.attrs,
      lensFor: { id: f.forId, no: f.forNo, name: f.forName, eyes: f.eyes },
      ...(f.needBy ? { deliveryDate: f.needBy } : {}),
    },
    note: f.note.trim(),
    lines: f.lines
      .filter((l) => l.on)
      .map((l) => ({ itemId: l.itemId, qty: qtyOf(l.qty) as number, price: rateOf(l.rate) as number, disc: 0 })),
    payments: [],
  };
}

// The lenses came: the whole order becomes a purchase on credit, its lines
// as ordered.
export function arrivalBody(order: Sale, id: string, billDate: string): SaleBody {
  return {
    id,
    vtype: 'purchase',
    billDate,
    sources: [order.id],
    party: { ...(order.partyId ? { id: order.partyId } : {}), name: order.partyName, mobile: order.partyMobile },
    attrs: order.attrs ?? {},
    lines: order.lines.map((l) => ({ itemId: l.itemId, qty: l.qty, price: l.price, disc: l.disc, src: order.id })),
    payments: [],
  };
}

// ---- waiting while the main computer is away ----

// A status change or a lens order that could not reach the main computer
// waits here and goes again; both are safe to send twice (the same status,
// the same voucher id).
export type Waiting =
  | { kind: 'status'; id: string; no: string; field: string; status: string }
  | { kind: 'saleStatus'; id: string; no: string; status: string }
  | { kind: 'order'; id: string; no: string; body: SaleBody };

// Sends one waiting change as it was first asked.
export function sendOne(w: Waiting): Promise<unknown> {
  if (w.kind === 'status') return api('PUT /api/jobs/{id}/status', { params: { id: w.id }, body: { field: w.field, status: w.status } });
  if (w.kind === 'saleStatus') return api('PUT /api/sales/{id}/status', { params: { id: w.id }, body: { status: w.status } });
  return api('POST /api/sales', { body: w.body });
}

export const waitingKey = (company: string) => `zlm.jobs.waiting.${company || 'main'}`;

export function readWaiting(company: string): Waiting[] {
  try {
    const v = JSON.parse(localStorage.getItem(waitingKey(company)) ?? '[]');
    return Array.isArray(v) ? (v as Waiting[]) : [];
  } catch {
    return [];
  }
}

export function keepWaiting(company: string, w: Waiting) {
  const list = readWaiting(company).filter((x) => !(x.kind === w.kind && x.id === w.id));
  localStorage.setItem(waitingKey(company), JSON.stringify([...list, w]));
}

export function dropWaiting(company: string, w: Waiting) {
  localStorage.setItem(waitingKey(company), JSON.stringify(readWaiting(company).filter((x) => !(x.kind === w.kind && x.id === w.id))));
}

// Sends everything waiting once, in order: what arrives or is refused
// leaves the list (a refusal is reported), what still finds no main computer stays.
export async function sendWaiting(company: string, send: (w: Waiting) => Promise<unknown> = sendOne): Promise<{ refused: { w: Waiting; error: string }[] }> {
  const refused: { w: Waiting; error: string }[] = [];
  for (const w of readWaiting(company)) {
    try {
      await send(w);
      dropWaiting(company, w);
    } catch (e) {
      if (e instanceof OfflineError) break;
      dropWaiting(company, w);
      refused.push({ w, error: (e as Error).message });
    }
  }
  return { refused };
}
