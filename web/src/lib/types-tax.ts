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
