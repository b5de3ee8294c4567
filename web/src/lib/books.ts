// What the book screens send and may show: rights, queries and the money
// voucher typed on screen turned into the body the server takes (and back).
import { query } from './api';
import type { WordKey } from './i18n';
import { parseMoney, parsePercent, percent } from './money';
import { permsOf } from './rights';
import type { User } from './types';
import { entryKinds, type AccountGroup, type Chart, type Entry, type EntryKind } from './types-books';

// What a user may do on the book screens; the owner everything. The server
// decides again on every call; this only keeps out of sight what it refuses.
export function booksRights(me: User | null | undefined) {
  const owner = !me || me.role === 'admin';
  const p = permsOf(me ?? { role: 'admin' });
  const f = p.flags;
  const kinds = entryKinds.filter((k) => owner || p.vouchers.includes(k));
  return {
    owner,
    kinds,
    // All kinds at once in the list: the owner, and staff with the accounts
    // right, who see every voucher in the ledgers anyway; other staff name a kind.
    allKinds: owner || f.accounts,
    edit: (k: EntryKind) => owner || (f.editBills && kinds.includes(k)),
    download: owner || f.export,
    accounts: owner || f.accounts,
    parties: owner || f.parties,
    today: owner || f.today,
    dayVouchers: owner || (f.today && f.bills),
    bills: owner || f.bills,
    seeCost: owner || f.seeCost,
  };
}
export type BooksRights = ReturnType<typeof booksRights>;

// The parts of the books screen a user may open, in their order on screen.
export type BookView = 'ledger' | 'group' | 'day' | 'dayVouchers' | 'cash' | 'statements' | 'year';
export function bookViews(r: BooksRights): BookView[] {
  const open: Record<BookView, boolean> = {
    ledger: r.accounts || r.parties,
    group: r.accounts,
    day: r.today,
    dayVouchers: r.dayVouchers,
    cash: r.accounts,
    statements: r.accounts,
    // The year's summary and its close are the owner's alone.
    year: r.owner,
  };
  return (Object.keys(open) as BookView[]).filter((v) => open[v]);
}

export interface EntryFilter {
  kind: '' | EntryKind;
  q: string;
  from: string;
  to: string;
}

// The voucher list's query; the list has no offset, so more rows are a
// larger limit (the server's largest page is 500).
export const entryPage = 60;
export function entriesQuery(f: EntryFilter, limit: number, format?: 'xlsx', lang?: string) {
  const base = { kind: f.kind, q: f.q.trim(), from: f.from, to: f.to };
  if (format) return query({ ...base, format, lang });
  return query({ ...base, limit: Math.min(limit, 500) });
}

// A query for a report of the books: the period and what else it takes, a
// page of rows, or the whole as a workbook in the screen's language.
export function reportQuery(params: Record<string, string | number | boolean | undefined>, page?: { limit: number; offset: number }, format?: 'xlsx', lang?: string) {
  if (format) return query({ ...params, format, lang });
  return query({ ...params, ...(page ?? {}) });
}

export interface LineDraft {
  account: string;
  name: string;
  amount: string;
  // A journal line's side; the other kinds' lines take the kind's side.
  side: 'dr' | 'cr';
  rate: string;
  rcm: boolean;
  noCredit: boolean;
  note: string;
}

export interface EntryDraft {
  id: string;
  // Set when the draft changes a stored voucher.
  stored: boolean;
  kind: EntryKind;
  date: string;
  money: string;
  ref: string;
  narration: string;
  priceMode: 'inclusive' | 'exclusive';
  place: '' | 'local' | 'inter';
  tds: string;
  advRate: string;
  lines: LineDraft[];
}

export const blankLine = (): LineDraft => ({ account: '', name: '', amount: '', side: 'dr', rate: '', rcm: false, noCredit: false, note: '' });

export function newDraft(id: string, kind: EntryKind, priceMode = 'inclusive'): EntryDraft {
  return {
    id, stored: false, kind, date: '', money: kind === 'journal' ? '' : 'cash', ref: '', narration: '',
    priceMode: priceMode === 'exclusive' ? 'exclusive' : 'inclusive', place: '', tds: '', advRate: '',
    lines: kind === 'journal' ? [blankLine(), { ...blankLine(), side: 'cr' }] : [blankLine()],
  };
}

export interface BodyProblem {
  problem: WordKey;
  field: WordKey;
}

// The body of a save, or what is wrong with the typed text. Figures go as
// typed; the server works out the tax, the money line and the checks.
export function entryBody(d: EntryDraft): { body: Record<string, unknown> } | BodyProblem {
  const lines: Record<string, unknown>[] = [];
  for (const l of d.lines) {
    const amount = parseMoney(l.amount);
    if (amount === null || amount < 0) return { problem: 'badMoney', field: 'amount' };
    const rate = parsePercent(l.rate);
    if (rate === null) return { problem: 'badMoney', field: 'taxRate' };
    const line: Record<string, unknown> = { account: l.account, amount: d.kind === 'journal' && l.side === 'cr' ? -amount : amount, taxBp: rate, note: l.note.trim() };
    if (l.rcm) line.rcm = true;
    if (l.noCredit) line.noCredit = true;
    lines.push(line);
  }
  const tds = parseMoney(d.tds);
  if (tds === null || tds < 0) return { problem: 'badMoney', field: 'bk.tds' };
  const adv = parsePercent(d.advRate);
  if (adv === null) return { problem: 'badMoney', field: 'bk.advanceRate' };
  const body: Record<string, unknown> = {
    id: d.id, kind: d.kind, date: d.date, money: d.kind === 'journal' ? '' : d.money, ref: d.ref, narration: d.narration,
    priceMode: d.priceMode, place: d.place, lines,
  };
  if (d.kind === 'payment' || d.kind === 'receipt') body.tds = tds;
  if (d.kind === 'receipt') body.advBp = adv;
  return { body };
}

// A stored voucher back as typed text. The server keeps a head line's amount
// without its tax; what was typed is the amount with the tax it contained
// (an inclusive line that is not reverse charge) or the amount alone.
export function draftOf(e: Entry): EntryDraft {
  const inclusive = e.priceMode !== 'exclusive';
  const lines: LineDraft[] = e.lines.filter((l) => l.ln >= 1 && l.ln <= 97).map((l) => {
    const typed = inclusive && !l.rcm ? l.amount + l.tax : l.amount;
    return {
      account: l.account, name: l.name, amount: moneyText(Math.abs(typed)), side: typed < 0 ? 'cr' : 'dr',
      rate: l.taxBp ? percent(l.taxBp) : '', rcm: l.rcm, noCredit: l.noCredit, note: l.note,
    };
  });
  return {
    id: e.id, stored: true, kind: e.kind, date: e.date, money: e.money, ref: e.ref, narration: e.narration,
    priceMode: inclusive ? 'inclusive' : 'exclusive', place: '', tds: e.tds ? moneyText(e.tds) : '',
    advRate: e.advBp ? percent(e.advBp) : '', lines: lines.length ? lines : [blankLine()],
  };
}

// Hundredths as the plain text typed in a box: 118000 is "1180.00".
export function moneyText(m: number): string {
  const a = Math.abs(m);
  return `${m < 0 ? '-' : ''}${Math.floor(a / 100)}.${String(a % 100).padStart(2, '0')}`;
}

// The groups a group is in, itself first (at most 20 steps, as the server walks).
function groupChain(groups: Map<string, AccountGroup>, id: string): string[] {
  const out: string[] = [];
  let at: string | undefined = id;
  while (at && out.length < 20 && !out.includes(at)) {
    out.push(at);
    at = groups.get(at)?.parentId;
  }
  return out;
}

// The cash and bank accounts of the chart: the money side of a voucher.
export function moneyAccounts(c: Chart) {
  const groups = new Map(c.groups.map((g) => [g.id, g]));
  return c.accounts.filter((a) => groupChain(groups, a.groupId).some((g) => g === 'cash_in_hand' || g === 'bank_accounts'));
}

// The series of the year's vouchers wanted after a close: a blank box keeps
// the current series, so only typed ones are sent, upper case.
export function closeBody(to: string, month: number, series: Record<string, string>, entries: Record<string, string>) {
  const typed = (m: Record<string, string>) =>
    Object.fromEntries(Object.entries(m).map(([k, v]) => [k, v.trim().toUpperCase()]).filter(([, v]) => v !== ''));
  return { to, month, series: typed(series), entries: typed(entries) };
}

// The day after a date, as the close's month check sees it: the month a year
// ending on `to` hands to the next.
export function monthAfter(to: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(to);
  if (!m) return 0;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1));
  return d.getUTCMonth() + 1;
}

// A ledger row as a passbook reads it: "Receipt RV-1 against SL-2, SL-23 · Cash",
// "Sale bill SL-2", "Received · UPI"; never the row's bare kind.
export interface PassbookRow {
  src: string;
  type: string;
  no: string;
  what: string;
  mode: string;
  note: string;
  others?: { name: string }[] | null;
  against?: string[];
}
export function passbookText(r: PassbookRow, t: (k: WordKey, ...a: (string | number)[]) => string, isKey: (k: string) => k is WordKey): string {
  const typed = (type: string) => (isKey(`v.${type}`) ? t(`v.${type}` as WordKey) : type);
  const mode = r.mode ? (isKey(r.mode) ? t(r.mode as WordKey) : r.mode) : '';
  const doc = `${typed(r.type)} ${r.no}`.trim();
  let parts: string[];
  if (r.src === 'entry') {
    const against = r.against?.length ? ` ${t('bk.against', r.against.join(', '))}` : '';
    parts = [doc + against, (r.others ?? []).map((o) => o.name).join(', '), r.note];
  } else if (r.what === 'pay') parts = [t('ld.paidOn', doc), mode];
  else if (r.what === 'refund') parts = [t('ld.refundOn', doc), mode];
  else if (r.what === 'cancel') parts = [t('ld.cancelOf', doc)];
  else parts = [doc];
  return parts.filter(Boolean).join(' · ');
}
