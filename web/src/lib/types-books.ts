// The answers of the book routes: money vouchers, ledgers, the day book, the
// cash book, the statements and the year's summary, as the server writes them.
import type { Config } from './types';

export type EntryKind = 'payment' | 'receipt' | 'contra' | 'journal';
export const entryKinds: EntryKind[] = ['receipt', 'payment', 'contra', 'journal'];

export interface EntryLine {
  ln: number;
  account: string;
  name: string;
  groupId: string;
  amount: number;
  taxBp: number;
  tax: number;
  noCredit: boolean;
  note: string;
  rcm: boolean;
}

export interface EntryBill {
  saleId: string;
  amount: number;
  no?: string;
  date?: string;
}

export interface Entry {
  id: string;
  kind: EntryKind;
  series: string;
  no: number;
  date: string;
  money: string;
  moneyName: string;
  partyId: string;
  partyName: string;
  ref: string;
  narration: string;
  priceMode: string;
  total: number;
  tax: number;
  gstSplit: number;
  tds: number;
  createdAt: string;
  editedAt: string;
  lines: EntryLine[];
  bills: EntryBill[];
  userName: string;
  words?: string;
  advBp: number;
  advValue: number;
  advTax: number;
  advUsed: number;
}

export interface EntrySummary {
  id: string;
  kind: EntryKind;
  series: string;
  no: number;
  date: string;
  money: string;
  moneyName: string;
  head: string;
  headId: string;
  heads: number;
  partyName: string;
  ref: string;
  narration: string;
  total: number;
  tax: number;
  createdAt: string;
  editedAt: string;
}

export interface AccountGroup {
  id: string;
  name: string;
  parentId: string;
  nature: string;
  direct: boolean;
  system: boolean;
}

export interface Account {
  id: string;
  name: string;
  groupId: string;
  opening: number;
  openingDate: string;
  system: boolean;
  balance: number;
  taxBp: number | null;
  rcm: boolean;
  payTo: string;
}

export interface Chart {
  groups: AccountGroup[];
  accounts: Account[];
}

export interface LedgerLine {
  name: string;
  qty: number;
  free?: number;
  unit: string;
  rate: number;
  disc: number;
  taxBp: number;
  amount: number;
}

export interface LedgerRow {
  date: string;
  src: string;
  id: string;
  type: string;
  no: string;
  party: string;
  what: string;
  mode: string;
  note: string;
  others: { id: string; name: string }[] | null;
  against?: string[];
  dr: number;
  cr: number;
  balance: number;
  lines?: LedgerLine[];
}

export interface LedgerPeriod {
  from: string;
  to: string;
  count: number;
  dr: number;
  cr: number;
  balance: number;
}

export interface Ledger {
  id: string;
  name: string;
  groupId: string;
  kind: string;
  from: string;
  to: string;
  opening: number;
  dr: number;
  cr: number;
  closing: number;
  total: number;
  rows: LedgerRow[];
  periods?: LedgerPeriod[];
}

export interface SummaryRow {
  id: string;
  name: string;
  kind: string;
  opening: number;
  dr: number;
  cr: number;
  closing: number;
}

export interface GroupSummary {
  id: string;
  name: string;
  parentId: string;
  nature: string;
  from: string;
  to: string;
  rows: SummaryRow[];
  total: SummaryRow;
}

export interface DayVoucher {
  vtype: string;
  done?: boolean;
  count: number;
  total: number;
  paid: number;
  adjusted: number;
  exchanged?: number;
  due: number;
}

export interface DayLedger {
  id: string;
  name: string;
  groupId: string;
  opening: number;
  in: number;
  out: number;
  closing: number;
}

export interface DayStock {
  groupId: string;
  name: string;
  items: number;
  qty: number;
  value: number;
  in: number;
  out: number;
  outOfStock: number;
}

export interface FinRow {
  id: string;
  name: string;
  groupId: string;
  kind: string;
  amount: number;
  open?: number;
  dr?: number;
  cr?: number;
}

export interface DayBook {
  date: string;
  from: string;
  to: string;
  vouchers: DayVoucher[];
  entries: DayVoucher[];
  cancelled?: number;
  money?: DayLedger[];
  heads?: FinRow[];
  groups?: AccountGroup[];
  stock?: DayStock[];
  grossProfit?: number;
  netProfit?: number;
  receivable?: number;
  payable?: number;
}

export interface DayEntry {
  src: string;
  id: string;
  date: string;
  time: string;
  type: string;
  no: string;
  party: string;
  head: string;
  headId: string;
  lines: number;
  note: string;
  modes: string;
  modeName: string;
  user: string;
  cancelled: boolean;
  convertedTo?: string;
  amount: number;
  money: number;
  due: number;
}

export interface DayEntries {
  from: string;
  to: string;
  rows: DayEntry[];
  total: number;
  in: number;
  out: number;
}

export interface CashDay {
  date: string;
  opening: number;
  in: number;
  out: number;
  closing: number;
  count: number;
}

export interface CashBook extends Ledger {
  days: CashDay[];
  accounts: { id: string; name: string; groupId: string; bank: boolean }[];
}

export interface Financials {
  from: string;
  to: string;
  groups: AccountGroup[];
  trial: FinRow[];
  profit: FinRow[];
  openingStock: number;
  closingStock: number;
  grossProfit: number;
  netProfit: number;
  sheet: FinRow[];
  booksProfit: number;
  carriedProfit: number;
  openingDiff: number;
}

export interface OpenDoc {
  id: string;
  vtype: string;
  no: string;
  date: string;
  party: string;
  total: number;
}

export interface YearSummary {
  from: string;
  to: string;
  open: OpenDoc[];
  openCount: number;
  money: DayLedger[];
  receivable: number;
  payable: number;
  stock: number;
  profit: number;
  vouchers: number;
  later: { kind: string; count: number; first: string; last: string }[];
}

export interface BookYear {
  from: string;
  to: string;
  series: Record<string, string>;
  entries: Record<string, string>;
  closedAt: string;
  next?: Record<string, number>;
}

export interface Books {
  years: BookYear[];
  entrySeries: Record<string, string>;
  firstDate: string;
  kept: string;
}

// The books' routes the screens call, with the query each report reads.
declare module './routes' {
  interface Routes {
    'GET /api/ledger/group': { query: { id: string; from?: string; to?: string }; answer: GroupSummary };
    'GET /api/reports/day': { query: { date?: string; from?: string; to?: string }; answer: DayBook };
    'GET /api/reports/day/vouchers': {
      query: { date?: string; from?: string; to?: string; types?: string; offset?: number; limit?: number };
      answer: DayEntries;
    };
    'GET /api/reports/cash': { query: { id: string; from?: string; to?: string; offset?: number; limit?: number }; answer: CashBook };
    'GET /api/reports/financials': { query: { from?: string; to?: string }; answer: Financials };
    'GET /api/books/summary': { query: { from: string; to: string }; answer: YearSummary };
    'POST /api/books/close': {
      body: { to: string; month: number; series: Record<string, string>; entries: Record<string, string> };
      answer: Config;
    };
    'POST /api/books/undo': { answer: Config };
    'POST /api/books/keep': { body: { from: string }; answer: Config };
    'GET /api/entries': { query: { kind?: string; q?: string; from?: string; to?: string; limit?: number }; answer: EntrySummary[] };
    'GET /api/entries/{id}': { answer: Entry };
    'PUT /api/entries/{id}': { body: Record<string, unknown>; answer: Entry };
    'DELETE /api/entries/{id}': { answer: OK };
  }
}
