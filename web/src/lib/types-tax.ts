// The tax-return and profit routes' answers as the main computer writes them.

export interface CheckPoint {
  key: string;
  n: number;
  example?: string;
}

export interface GSTRow {
  id?: string;
  gstin?: string;
  name?: string;
  no?: string;
  date?: string;
  value: number;
  pos?: string;
  kind?: string;
  bp: number;
  taxable: number;
  igst: number;
  cgst: number;
  sgst: number;
  note?: string;
  port?: string;
  shipNo?: string;
  shipDate?: string;
  inter?: boolean;
  invType?: string;
}

export interface NilRow {
  kind: string;
  nil: number;
  exempt: number;
  nonGst: number;
}

export interface HSNRow {
  hsn: string;
  desc: string;
  uqc: string;
  qty: number;
  value: number;
  bp: number;
  taxable: number;
  igst: number;
  cgst: number;
  sgst: number;
}

export interface DocRow {
  nature: string;
  from: string;
  to: string;
  total: number;
  cancelled: number;
}

export interface GSTR1 {
  from: string;
  to: string;
  gstin: string;
  shopState: string;
  b2b: GSTRow[];
  b2cl: GSTRow[];
  b2cs: GSTRow[];
  cdnr: GSTRow[];
  cdnur: GSTRow[];
  exp: GSTRow[];
  at: GSTRow[];
  atadj: GSTRow[];
  nil: NilRow[];
  hsnB2b: HSNRow[];
  hsnB2c: HSNRow[];
  docs: DocRow[];
  warnings: CheckPoint[];
  blockers: CheckPoint[];
}

export interface TaxHeads {
  taxable: number;
  igst: number;
  cgst: number;
  sgst: number;
}

export interface GSTR3B {
  from: string;
  to: string;
  gstin: string;
  shopState: string;
  out31a: TaxHeads;
  out31b: TaxHeads;
  out31c: TaxHeads;
  out31d: TaxHeads;
  out31e: TaxHeads;
  inter: { pos: string; taxable: number; igst: number }[];
  itc: TaxHeads;
  itcRcm: TaxHeads;
  ineligible: TaxHeads;
  inwardInter: number;
  inwardIntra: number;
  nonGstInter: number;
  nonGstIntra: number;
  payable: TaxHeads;
  carry: TaxHeads;
  warnings: CheckPoint[];
  blockers: CheckPoint[];
  composition: boolean;
  turnover: number;
  inward: number;
}

export interface TaxRate {
  bp: number;
  taxable: number;
  tax: number;
}

export interface TaxDoc {
  id: string;
  kind: string;
  no: string;
  date: string;
  party: string;
  taxId: string;
  side: string;
  taxable: number;
  tax: number;
  cancel: boolean;
}

export interface TaxReport {
  from: string;
  to: string;
  output: TaxRate[];
  input: TaxRate[];
  noCredit: TaxRate[];
  outTax: number;
  inTax: number;
  ncTax: number;
  net: number;
  docs: TaxDoc[];
}

export interface PurchaseRow {
  id: string;
  gstin: string;
  name: string;
  refNo: string;
  refDate: string;
  no: string;
  date: string;
  state: string;
  return: boolean;
  rates: string;
  taxable: number;
  igst: number;
  cgst: number;
  sgst: number;
  total: number;
  eligible: boolean;
  rcm: boolean;
}

export interface PurchaseRegister {
  from: string;
  to: string;
  rows: PurchaseRow[];
  warnings: CheckPoint[];
}

export interface VATBox {
  region?: string;
  amount: number;
  vat: number;
}

export interface VATReturn {
  from: string;
  to: string;
  trn: string;
  country: string;
  standard: VATBox[];
  reverseCharge: VATBox;
  zero: VATBox;
  exempt: VATBox;
  expenses: VATBox;
  due: number;
  credit: number;
  net: number;
  warnings: CheckPoint[];
}

export interface ProfitSum {
  qty: number;
  sales: number;
  cost: number;
  profit: number;
  noCostSales: number;
  bills: number;
}

export interface ProfitRow extends ProfitSum {
  id: string;
  name: string;
  sub?: string;
  date?: string;
  vtype?: string;
  unit?: string;
  lines: number;
  noCost?: boolean;
  est?: boolean;
}

export interface ProfitReport {
  from: string;
  to: string;
  by: string;
  rows: ProfitRow[];
  total: number;
  sum: ProfitSum;
  counts: { all: number; loss: number; noCost: number };
  est: number;
  dims: { by: string; name?: string }[];
}

export interface CostPart {
  how: string;
  type?: string;
  id?: string;
  no?: string;
  date?: string;
  party?: string;
  qty: number;
  cost: number;
}

export interface ProfitLine {
  saleId: string;
  vtype: string;
  no: string;
  date: string;
  partyId: string;
  party: string;
  mobile: string;
  itemId: string;
  item: string;
  group: string;
  unit: string;
  qty: number;
  sales: number;
  cost: number;
  profit: number;
  noCost?: boolean;
  est?: boolean;
  batch?: string;
  serials?: string;
  parts: CostPart[];
  salesman?: string;
}

export interface ProfitLines {
  rows: ProfitLine[];
  total: number;
  sum: ProfitSum;
}

export interface InsightTotals {
  sales: number;
  returns: number;
  bills: number;
  customers: number;
  new: number;
  walkin: number;
  profit: number;
  taxable: number;
  purchases: number;
}

export interface ItemPerf {
  id: string;
  name: string;
  group: string;
  unit: string;
  qty: number;
  sales: number;
  prevQty: number;
  prevSales: number;
  profit: number;
  stock: number;
  noCost?: boolean;
}

export interface DeadItem {
  id: string;
  name: string;
  group: string;
  unit: string;
  stock: number;
  value: number;
  lastSale: string;
  lastIn: string;
  idle: number;
  supplier: string;
  cover?: number;
}

export interface ReorderItem {
  id: string;
  name: string;
  unit: string;
  stock: number;
  perDay: number;
  cover: number;
  order: number;
  rate: number;
  value: number;
  supplier: string;
  sold30: number;
}

export interface CustomerPerf {
  id: string;
  name: string;
  mobile: string;
  visits: number;
  spent: number;
  first: string;
  last: string;
  away: number;
  gap: number;
  nowSpent: number;
  nowVisits: number;
}

export interface SupplierPerf {
  id: string;
  name: string;
  items: number;
  qty: number;
  sales: number;
  prevSales: number;
  profit: number;
  bought: number;
  boughtQty: number;
  stockValue: number;
  deadValue: number;
}

export interface Forecast {
  next: number;
  low: number;
  high: number;
  last: number;
  days: number;
  trendPct: number;
  seasonPct: number;
  season: boolean;
}

export interface Business {
  from: string;
  to: string;
  prevFrom: string;
  prevTo: string;
  firstBill: string;
  now: InsightTotals;
  prev: InsightTotals;
  pay: Record<string, number>;
  months: { month: string; sales: number; bills: number }[];
  forecast: Forecast;
  top: ItemPerf[];
  rising: ItemPerf[];
  falling: ItemPerf[];
  dead: DeadItem[];
  deadCount: number;
  deadValue: number;
  slow: DeadItem[];
  reorder: ReorderItem[];
  suppliers: SupplierPerf[];
  topBuyers: CustomerPerf[];
  lost: CustomerPerf[];
  atRisk: CustomerPerf[];
  lostCount: number;
  lostYear: number;
  lostSpent: number;
  stockValue: number;
  items: number;
  deadDays: number;
  leadDays: number;
  coverDays: number;
  lostDays: number;
}

// The business report as it comes: an empty list is sent as null.
export type BusinessListKey = 'top' | 'rising' | 'falling' | 'dead' | 'slow' | 'reorder' | 'suppliers' | 'topBuyers' | 'lost' | 'atRisk';
export type BusinessAnswer = Omit<Business, BusinessListKey> & { [K in BusinessListKey]: Business[K] | null };

// A period of a tax return or report.
interface PeriodQuery {
  from?: string;
  to?: string;
}

// The tax and profit routes the screens call.
declare module './routes' {
  interface Routes {
    'GET /api/reports/gstr1': { query: PeriodQuery; answer: GSTR1 };
    'GET /api/reports/gstr3b': { query: PeriodQuery; answer: GSTR3B };
    'GET /api/reports/purchase-register': { query: PeriodQuery; answer: PurchaseRegister };
    'GET /api/reports/vat-return': { query: PeriodQuery; answer: VATReturn };
    'GET /api/reports/tax': { query: PeriodQuery; answer: TaxReport };
    'GET /api/reports/profit': {
      query: PeriodQuery & { by?: string; q?: string; view?: string; sort?: string; limit?: number; offset?: number };
      answer: ProfitReport;
    };
    'GET /api/reports/profit/lines': { query: PeriodQuery & { by?: string; id: string; limit?: number }; answer: ProfitLines };
    'GET /api/reports/business': { query: PeriodQuery; answer: BusinessAnswer };
  }
}
