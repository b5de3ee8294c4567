import type { Item } from './types';

// The answers of the stock routes, as the server writes them.

// One row of the stock list: the item (its variants, when folded, each with
// its own stock) with its movements, whose opening quantity takes the
// place of the item's opening lines.
export interface StockRow extends Omit<Item, 'opening'> {
  opening: number;
  in: number;
  out: number;
  stock: number;
}

export interface StockPage {
  rows: StockRow[];
  total: number;
  sums?: { value?: number };
}

// One movement of an item, a batch or a code.
export interface MoveRow {
  date: string;
  id: string;
  type: string;
  no: string;
  party: string;
  in: number;
  out: number;
  rate: number;
  balance: number;
}

export interface ItemLedger {
  id: string;
  name: string;
  unit: string;
  group: string;
  from: string;
  to: string;
  opening: number;
  in: number;
  out: number;
  closing: number;
  total: number;
  rows: MoveRow[];
}

export interface SumRow {
  id: string;
  name: string;
  group: string;
  unit: string;
  opening: number;
  in: number;
  out: number;
  closing: number;
  parentId?: string;
  parent?: string;
  size?: string;
  colour?: string;
}

export interface StockSummary {
  groupId: string;
  group: string;
  from: string;
  to: string;
  rows: SumRow[];
  total: SumRow;
}

export interface LotCount {
  batches: number;
  qty: number;
  value: number;
}

export interface BatchRow {
  itemId: string;
  item: string;
  group: string;
  unit: string;
  batch: string;
  mfg: string;
  expiry: string;
  days: number | null;
  in: number;
  out: number;
  stock: number;
  value: number;
  expired: boolean;
  soon: boolean;
}

export interface BatchReport {
  status: string;
  days: number;
  today: string;
  stock: LotCount;
  soon: LotCount;
  expired: LotCount;
  total: number;
  sum: BatchRow;
  rows: BatchRow[];
}

export interface BatchHistory {
  itemId: string;
  item: string;
  unit: string;
  batch: string;
  mfg: string;
  expiry: string;
  in: number;
  out: number;
  stock: number;
  rows: MoveRow[];
}

export interface SerialMove {
  date: string;
  id: string;
  type: string;
  no: string;
  party: string;
  in: boolean;
}

export interface SerialRow {
  serial: string;
  itemId: string;
  item: string;
  group: string;
  inStock: boolean;
  came?: SerialMove | null;
  went?: SerialMove | null;
  moves: number;
}

export interface SerialReport {
  status: string;
  inStock: number;
  out: number;
  total: number;
  rows: SerialRow[];
}

export interface SerialHistory extends SerialRow {
  rows: SerialMove[];
}

export interface VariantCell {
  itemId: string;
  size: string;
  colour: string;
  sold: number;
  bought: number;
  amount: number;
  stock: number;
}

export interface VariantItem {
  id: string;
  name: string;
  group: string;
  unit: string;
  sold: number;
  bought: number;
  amount: number;
  stock: number;
  cells: VariantCell[];
}

export interface VariantTotal {
  name: string;
  sold: number;
  amount: number;
  stock: number;
}

export interface LowVariant {
  itemId: string;
  parentId: string;
  name: string;
  size: string;
  colour: string;
  stock: number;
  sold: number;
}

export interface VariantReport {
  from: string;
  to: string;
  low: number;
  items: VariantItem[];
  sizes: VariantTotal[];
  colours: VariantTotal[];
  short: LowVariant[];
}

export interface AttrRow {
  id: string;
  name: string;
  unit?: string;
  items: number;
  in: number;
  out: number;
  stock: number;
  value: number;
}

export interface AttrDim {
  by: string;
  name?: string;
}

export interface AttrReport {
  by: string;
  dims: AttrDim[];
  rows: AttrRow[];
  total: number;
  sum: AttrRow;
}

export interface BarcodeRow {
  code: string;
  itemId: string;
  item: string;
  group: string;
  unit: string;
  default: boolean;
  codes: number;
  added: string;
  fromId: string;
  fromType: string;
  fromNo: string;
  party: string;
  in: number;
  out: number;
  stock: number;
  bills: number;
  last: string;
}

export interface BarcodeCounts {
  all: number;
  many: number;
  new: number;
  unused: number;
  none: number;
}

export interface BarcodeReport {
  status: string;
  counts: BarcodeCounts;
  total: number;
  sum: BarcodeRow;
  rows: BarcodeRow[];
}

export interface BarcodeHistory extends Omit<BarcodeRow, 'codes'> {
  codes: string[];
  rows: MoveRow[];
}

export interface ReorderRow {
  id: string;
  name: string;
  group: string;
  location: string;
  unit: string;
  stock: number;
  minQty: number;
  maxQty: number;
  order: number;
  cost: number;
  supplier: string;
  sold30: number;
}

export interface ReorderReport {
  rows: ReorderRow[];
  locations: string[];
}

export interface ValueRow {
  id: string;
  name: string;
  group: string;
  unit: string;
  qty: number;
  rate: number;
  value: number;
  price: number;
  saleValue: number;
  expired?: number;
  expiredValue?: number;
  lastSold?: string;
  idle?: boolean;
  parentId?: string;
  parent?: string;
  size?: string;
  colour?: string;
}

export interface ValueGroup {
  name: string;
  items: number;
  value: number;
  saleValue: number;
  bank: number;
}

export interface StockValue {
  asOn: string;
  groupId: string;
  group: string;
  idleDays: number;
  rows: ValueRow[];
  groups: ValueGroup[];
  total: { items: number; value: number; saleValue: number; bank: number; expiredValue: number; idleValue: number; minus: number };
}

// Without the accounts right the book-debt figures are left out.
export interface BankStatement {
  asOn: string;
  debtors?: number;
  old?: number;
  creditors?: number;
  stockMargin: number;
  debtMargin: number;
  limit: number;
  stock: number;
  expired: number;
  eligible: number;
  paid?: number;
  stockDP?: number;
  goodDebts?: number;
  debtDP?: number;
  dp?: number;
  available?: number;
}

export interface StockValueAnswer {
  value: StockValue;
  bank: BankStatement | null;
  books: boolean;
}

// ---- stock audits ----

export interface AuditScope {
  groups: string[];
  locations: string[];
}

export interface Audit {
  id: string;
  no: number;
  name: string;
  scope: AuditScope;
  where: string[];
  blind: boolean;
  status: 'open' | 'done' | 'cancelled';
  missing: string;
  date: string;
  saleId: string;
  saleNo: string;
  startedAt: string;
  startedBy: string;
  doneAt: string;
  doneBy: string;
  note: string;
  items: number;
  counted: number;
  matched: number;
  short: number;
  extra: number;
  zeroed: number;
  pieces: number;
  shortQty: number;
  extraQty: number;
  shortValue: number;
  extraValue: number;
}

export interface AuditRow {
  itemId: string;
  name: string;
  group: string;
  location: string;
  unit: string;
  barcode: string;
  track: string;
  cost: number;
  done: boolean;
  counted: number;
  book: number;
  diff: number;
  serials?: string[];
  zeroed?: boolean;
  by?: string;
  at?: string;
}

export interface AuditDetail {
  audit: Audit;
  rows: AuditRow[];
  total: number;
  seesBook: boolean;
}

export interface AuditList {
  audits: Audit[];
  locations: string[];
}

export interface AuditHit {
  row?: AuditRow;
  change: number;
  serial?: string;
  again: boolean;
  notInBook: boolean;
  problem?: string;
  name: string;
  code?: string;
}

// An item attribute the shop keeps (colour, size…) with its choices.
export interface AttrDef {
  id: string;
  name: string;
  options: string[];
}

// A page of a long report: where it starts and how many rows.
interface PageQuery {
  offset?: number;
  limit?: number;
}

// The stock list's filter: the item query, in or out of stock, variants
// folded into their item, and an attribute's value as "attr.<id>".
export type StockQuery = { q?: string; group?: string; stock?: string; fold?: boolean; paged?: boolean } & {
  [attr: `attr.${string}`]: string;
};

// The stock routes the screens call, with the query each report reads.
declare module './routes' {
  interface Routes {
    'GET /api/item-attrs': { answer: AttrDef[] };
    'GET /api/reports/stock': { query: StockQuery & PageQuery; answer: StockPage };
    'GET /api/reports/stock-value': {
      query: { asOn?: string; group?: string; bank?: boolean; margin?: string; dmargin?: string; limit?: string };
      answer: StockValueAnswer;
    };
    'GET /api/ledger/item': { query: { id: string; from?: string; to?: string } & PageQuery; answer: ItemLedger };
    'GET /api/ledger/stock': { query: { group?: string; from?: string; to?: string }; answer: StockSummary };
    'GET /api/barcodes': { query: { q?: string; status?: string } & PageQuery; answer: BarcodeReport };
    'GET /api/barcodes/history': { query: { item: string; code: string }; answer: BarcodeHistory };
    'POST /api/items/{id}/barcodes': { body: { code: string }; answer: Item };
    'GET /api/reports/reorder': { query: { q?: string; group?: string; location?: string; show?: string }; answer: ReorderReport };
    'GET /api/reports/variants': { query: { from?: string; to?: string; low?: string }; answer: VariantReport };
    'GET /api/lots/attrs': { query: { by: string; q?: string; value?: string; name?: string } & PageQuery; answer: AttrReport };
    'GET /api/lots/batches': { query: { q?: string; status?: string; days?: string } & PageQuery; answer: BatchReport };
    'GET /api/lots/batch': { query: { item: string; batch: string }; answer: BatchHistory };
    'GET /api/lots/serials': { query: { q?: string; status?: string; item?: string } & PageQuery; answer: SerialReport };
    'GET /api/lots/serial': { query: { item: string; serial: string }; answer: SerialHistory };

    'GET /api/audits': { answer: AuditList };
    'POST /api/audits': { body: { name: string; blind: boolean; scope: AuditScope }; answer: Audit };
    'GET /api/audits/{id}': { query: { show?: string; q?: string; group?: string; location?: string } & PageQuery; answer: AuditDetail };
    'POST /api/audits/{id}/scan': { body: { code: string; qty: number; device: string }; answer: AuditHit };
    'PUT /api/audits/{id}/items/{item}': {
      body: { set?: number; add?: number; serials?: string[]; clear?: boolean; device: string };
      answer: AuditHit;
    };
    'POST /api/audits/{id}/undo': { body: { device: string }; answer: AuditHit };
    'POST /api/audits/{id}/finish': { body: { missing: 'keep' | 'zero'; date: string; note: string }; answer: Audit };
    'POST /api/audits/{id}/cancel': { answer: OK };
    'POST /api/audits/{id}/reopen': { answer: Audit };
  }
}
