// The shapes the server answers, as far as the screens read them. Where a
// shape is the whole of a record the program writes, it comes from the types
// made from the program's own field tables (generated/records.ts).
import type * as records from '../generated/records';

export type Text = Record<string, string>;

export interface ShopField {
  key: string;
  label: Text;
  hint?: Text;
  print?: boolean;
}

export interface MaskSummary {
  sector: string;
  icon: string;
  name: Text;
  tagline: Text;
  shopFields?: ShopField[];
}

export interface MaskOption {
  value: string;
  label: Text;
  hint?: Text;
}

export interface Eye {
  key: string;
  label: Text;
}

export interface EyeCol {
  key: string;
  label: string;
  kind?: string; // "power" or "axis"
  min?: number;
  max?: number;
  farOnly?: boolean;
}

export interface MaskField {
  key: string;
  type: string;
  label: Text;
  options?: MaskOption[];
  default?: string;
  required?: boolean;
  hint?: Text;
  showIf?: { field: string; filled?: boolean; equals?: string; notEquals?: string };
  inGrid?: string;
  list?: string; // the people list of a "pick" field
  quick?: boolean;
  pack?: string;
  sumOf?: string[];
  eyes?: Eye[];
  nearEyes?: Eye[];
  cols?: EyeCol[];
  kindField?: string;
  visionField?: string;
  rememberOnCustomer?: boolean; // kept with the customer, offered on their next bill
}

export interface MaskJobs {
  field: string; // the field whose filling makes a bill a job
  due?: string;
  who?: string;
  note?: string;
  label?: Text;
}

// Presets for making an item's size and colour variants.
export interface MaskVariants {
  sizeSets?: { label: Text; sizes: string[] }[];
  colours?: string[];
}

export interface Mask {
  sector: string;
  name: Text;
  detailsTitle?: Text;
  jobs?: MaskJobs;
  variants?: MaskVariants;
  fields?: MaskField[];
  shopFields?: ShopField[];
}

export interface Company {
  name: string;
  printName?: string;
  sector: string;
  address?: string;
  phone?: string;
  email?: string;
  taxId?: string;
  currency: string;
  taxSystem: string;
  defaultTaxBp: number;
  taxRates?: number[];
  priceMode: string;
  roundTo: number;
  country?: string;
  state?: string;
  lang?: string;
  attrs?: Record<string, string>;
  statuses?: StatusDef[] | null;
  [k: string]: unknown;
}

export interface StatusDef {
  id: string;
  name: string;
  color?: string;
}

export interface User {
  id: string;
  name: string;
  role: string;
  hasPin?: boolean;
  active?: boolean;
  perms?: Record<string, unknown>;
}

export interface LoginUser {
  id: string;
  name: string;
  role: string;
  job?: string;
}

export interface AuthInfo {
  mode: string;
  me: User | null;
  users: LoginUser[];
  canLogout: boolean;
  main: boolean;
  // Through the relay: the name whose phone waits for the owner's yes.
  remote?: boolean;
  waiting?: string;
  remoteAsks?: number;
}

export interface VoucherInfo {
  type: string;
  series?: string;
  next: number;
  off?: boolean;
}

export interface Config {
  configured: boolean;
  company: Company;
  vouchers: VoucherInfo[];
  nextBarcode: string;
  mask?: Mask;
  masks: MaskSummary[];
  lanUrls: string[];
  localUrl: string;
  product: { name: string; edition: string; version: string };
  auth: AuthInfo;
  companyId: string;
  companies: number;
}

// The records the item and bill routes answer, whole: a field the program
// adds to one is in these types at once, and a screen that builds one
// (a test's fixture) fails to compile until it gives it.
export type Item = records.Item;
export type ItemSize = records.ItemSize;
export type SaleLine = records.SaleLine;
export type Sale = records.Sale;

// A variant as the item form keeps and sends it: a new one has only its
// size and colour yet.
export type ItemSizeDraft = Partial<ItemSize>;
// An item as the item form keeps and sends it: a new one has only what the
// form has filled in.
export type ItemDraft = Pick<Item, 'name' | 'price' | 'taxBp'> & Partial<Omit<Item, 'sizes'>> & { sizes?: ItemSizeDraft[] };

// What a bill's read and its list row both carry.
export type BillHead = Pick<
  Sale,
  'id' | 'vtype' | 'series' | 'billNo' | 'billDate' | 'partyName' | 'partyMobile' | 'total' | 'paid' | 'due'
>;

export interface Party {
  id: string;
  name: string;
  mobile: string;
  balance: number;
  attrs?: Record<string, unknown>;
}

export interface Printer {
  name: string;
  default?: boolean;
  kind: string; // "thermal", "page" or "virtual"
  dots?: number;
  offline?: boolean;
}

export interface PrinterList {
  supported: boolean;
  printers: Printer[];
  auto: Record<string, string>;
}

export interface Person {
  id: string;
  name: string;
  active: boolean;
}

export interface SaleSummary extends BillHead {
  items: number;
  firstItem: string;
  cancelled: string;
  status: string;
}

export interface Paged<T> {
  rows: T[];
  total: number;
  sums?: Record<string, number>;
}

export const billNo = (s: { series?: string; billNo: number }) => (s.series ? `${s.series}-${s.billNo}` : String(s.billNo));
