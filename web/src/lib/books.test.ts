import { describe, expect, it } from 'vitest';
import { booksRights, bookViews, closeBody, draftOf, entriesQuery, entryBody, monthAfter, moneyAccounts, newDraft, passbookText, type EntryDraft } from './books';
import { isWordKey, word, type WordKey } from './i18n';
import type { Chart, Entry, EntryLine } from './types-books';

const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });

function draft(over: Partial<EntryDraft>): EntryDraft {
  return { ...newDraft('e'.repeat(20), 'receipt'), ...over };
}

// The server's tax on a typed amount, worked out here the way a shopkeeper
// would on paper: the tax contained in an amount with tax, or added on top.
function storedLine(typed: number, rateBP: number, inclusive: boolean, rcm: boolean, sign: number): Pick<EntryLine, 'amount' | 'tax'> {
  if (!rateBP) return { amount: sign * typed, tax: 0 };
  if (inclusive && !rcm) {
    const base = Math.round((typed * 10000) / (10000 + rateBP) - 1e-9);
    return { amount: sign * base, tax: sign * (typed - base) };
  }
  return { amount: sign * typed, tax: sign * Math.floor((typed * rateBP + 5000) / 10000) };
}

function entry(over: Partial<Entry>): Entry {
  return {
    id: 'e1', kind: 'receipt', series: 'RV', no: 1, date: '2026-12-01', money: 'cash', moneyName: 'Cash', partyId: '', partyName: '',
    ref: '', narration: '', priceMode: 'inclusive', total: 0, tax: 0, gstSplit: 0, tds: 0, createdAt: '', editedAt: '', lines: [], bills: [],
    userName: 'Owner', advBp: 0, advValue: 0, advTax: 0, advUsed: 0, ...over,
  };
}

describe('money voucher bodies', () => {
  it.each([
    ['a receipt goes as typed, with its TDS and advance rate', draft({ tds: '10', advRate: '18', lines: [{ account: 'sales', name: 'Sales', amount: '1,180.00', side: 'dr', rate: '18', rcm: false, noCredit: false, note: ' shop ' }] }),
      { kind: 'receipt', money: 'cash', tds: 1000, advBp: 1800, lines: [{ account: 'sales', amount: 118000, taxBp: 1800, note: 'shop' }] }],
    ['a journal credit line goes negative and the money side empty', draft({ kind: 'journal', money: 'cash', tds: '5', lines: [
      { account: 'rent', name: 'Rent', amount: '500', side: 'dr', rate: '', rcm: false, noCredit: true, note: '' },
      { account: 'p:x', name: 'Landlord', amount: '500', side: 'cr', rate: '', rcm: false, noCredit: false, note: '' }] }),
      { kind: 'journal', money: '', lines: [{ account: 'rent', amount: 50000, taxBp: 0, note: '', noCredit: true }, { account: 'p:x', amount: -50000, taxBp: 0, note: '' }] }],
    ['a payment keeps reverse charge; a blank line goes for the server to drop', draft({ kind: 'payment', money: 'bank1', lines: [
      { account: 'legal', name: 'Legal fees', amount: '1000', side: 'dr', rate: '18', rcm: true, noCredit: false, note: '' }, { account: '', name: '', amount: '', side: 'dr', rate: '', rcm: false, noCredit: false, note: '' }] }),
      { kind: 'payment', money: 'bank1', tds: 0, lines: [{ account: 'legal', amount: 100000, taxBp: 1800, note: '', rcm: true }, { account: '', amount: 0, taxBp: 0, note: '' }] }],
  ])('%s', (_, d, want) => {
    const got = entryBody(d);
    expect('body' in got).toBe(true);
    if ('body' in got) expect(got.body).toMatchObject(want);
    if ('body' in got && d.kind === 'journal') expect(got.body).not.toHaveProperty('tds');
  });

  it.each([
    ['12.345', '', '', 'amount'],
    ['-5', '', '', 'amount'],
    ['10', '5%', '', 'taxRate'],
    ['10', '', 'ten', 'bk.tds'],
  ])('amount %s, rate %s, TDS %s is refused on %s', (amount, rate, tds, field) => {
    const got = entryBody(draft({ tds, lines: [{ account: 'sales', name: '', amount, side: 'dr', rate, rcm: false, noCredit: false, note: '' }] }));
    expect(got).toEqual({ problem: 'badMoney', field });
  });

  // Whatever the server stored for a typed amount, changing the voucher shows
  // the same amount again (random amounts, rates, kinds and modes).
  it('a stored voucher comes back as the amounts typed', () => {
    let seed = 7;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const rates = [0, 5, 250, 500, 1200, 1800, 2800, 10000];
    for (let i = 0; i < 400; i++) {
      const kind = (['receipt', 'payment', 'journal'] as const)[rnd(3)];
      const inclusive = rnd(2) === 0;
      const typed = 1 + rnd(5_000_000_00);
      const rate = rates[rnd(rates.length)];
      const rcm = kind !== 'receipt' && rate > 0 && rnd(2) === 0;
      const sign = kind === 'receipt' || (kind === 'journal' && rnd(2) === 0) ? -1 : 1;
      const s = storedLine(typed, rate, inclusive, rcm, sign);
      const e = entry({ kind, priceMode: inclusive ? 'inclusive' : 'exclusive', money: kind === 'journal' ? '' : 'cash', lines: [
        { ln: 0, account: 'cash', name: 'Cash', groupId: 'cash_in_hand', amount: 1, taxBp: 0, tax: 0, noCredit: false, note: '', rcm: false },
        { ln: 1, account: 'x', name: 'X', groupId: 'g', amount: s.amount, taxBp: rate, tax: s.tax, noCredit: false, note: 'n', rcm },
        { ln: 99, account: 'tds_payable', name: 'TDS', groupId: 'g', amount: -5, taxBp: 0, tax: 0, noCredit: false, note: '', rcm: false },
      ] });
      const d = draftOf(e);
      expect(d.lines).toHaveLength(1);
      const want = `${Math.floor(typed / 100)}.${String(typed % 100).padStart(2, '0')}`;
      expect(d.lines[0].amount, `${kind} ${typed} at ${rate} ${inclusive ? 'with tax' : 'before tax'}${rcm ? ' rcm' : ''}`).toBe(want);
      if (kind === 'journal') expect(d.lines[0].side).toBe(sign < 0 ? 'cr' : 'dr');
      const body = entryBody(d);
      expect('body' in body && (body.body.lines as { amount: number }[])[0].amount).toBe(kind === 'journal' ? sign * typed : typed);
    }
  });

  it('a change keeps the voucher id, kind and TDS, and leaves its bills alone', () => {
    const d = draftOf(entry({ id: 'abcdefabcdefabcdef', kind: 'payment', tds: 1000, advBp: 0, bills: [{ saleId: 's1', amount: 500 }],
      lines: [{ ln: 1, account: 'p:p1', name: 'Ravi', groupId: 'creditors', amount: 20000, taxBp: 0, tax: 0, noCredit: false, note: '', rcm: false }] }));
    expect(d.stored).toBe(true);
    const got = entryBody(d);
    expect('body' in got && got.body).toMatchObject({ id: 'abcdefabcdefabcdef', kind: 'payment', tds: 1000 });
    expect('body' in got && got.body).not.toHaveProperty('bills');
  });
});

describe('book queries and rights', () => {
  it.each([
    [{ kind: '' as const, q: ' ravi ', from: '', to: '' }, 60, undefined, '?q=ravi&limit=60'],
    [{ kind: 'receipt' as const, q: '', from: '2026-04-01', to: '2026-04-30' }, 900, undefined, '?kind=receipt&from=2026-04-01&to=2026-04-30&limit=500'],
    [{ kind: 'journal' as const, q: 'rent', from: '', to: '' }, 60, 'xlsx' as const, '?kind=journal&q=rent&format=xlsx&lang=hi'],
  ])('voucher list %j, %i rows asks %s', (f, limit, format, want) => {
    expect(entriesQuery(f, limit, format, 'hi')).toBe(want);
  });

  it.each([
    ['the owner', { id: 'u1', name: 'O', role: 'admin' }, ['receipt', 'payment', 'contra', 'journal'], ['ledger', 'group', 'day', 'dayVouchers', 'cash', 'statements', 'year'], true, true],
    ['a cashier with receipts and the day', staff({ vouchers: ['sale', 'receipt'], today: true }), ['receipt'], ['day'], false, false],
    ['an accountant who may change and export', staff({ vouchers: ['journal', 'payment'], accounts: true, editBills: true, export: true, today: true, bills: true }),
      ['payment', 'journal'], ['ledger', 'group', 'day', 'dayVouchers', 'cash', 'statements'], true, true],
    ['parties only', staff({ parties: true }), [], ['ledger'], false, false],
  ])('%s', (_, me, kinds, views, download, editPayment) => {
    const r = booksRights(me);
    expect(r.kinds).toEqual(kinds);
    expect(bookViews(r)).toEqual(views);
    expect(r.download).toBe(download);
    expect(r.edit('payment')).toBe(editPayment);
  });

  it('a staff user may change only kinds they may make, with the edit right', () => {
    const r = booksRights(staff({ vouchers: ['receipt'], editBills: true }));
    expect([r.edit('receipt'), r.edit('payment')]).toEqual([true, false]);
  });

  it('the money side offers cash and bank accounts, however deep their group', () => {
    const chart: Chart = {
      groups: [
        { id: 'cash_in_hand', name: 'Cash', parentId: 'current_assets', nature: 'asset', direct: false, system: true },
        { id: 'bank_accounts', name: 'Banks', parentId: 'current_assets', nature: 'asset', direct: false, system: true },
        { id: 'branch_banks', name: 'Branch banks', parentId: 'bank_accounts', nature: 'asset', direct: false, system: false },
        { id: 'current_assets', name: 'Current assets', parentId: '', nature: 'asset', direct: false, system: true },
        { id: 'indirect_expenses', name: 'Expenses', parentId: '', nature: 'expense', direct: false, system: true },
      ],
      accounts: ['cash:cash_in_hand', 'sbi:bank_accounts', 'hdfc:branch_banks', 'rent:indirect_expenses', 'loose:current_assets'].map((x) => {
        const [id, groupId] = x.split(':');
        return { id, name: id, groupId, opening: 0, openingDate: '', system: false, balance: 0, taxBp: null, rcm: false, payTo: '' };
      }),
    };
    expect(moneyAccounts(chart).map((a) => a.id)).toEqual(['cash', 'sbi', 'hdfc']);
  });

  it.each([
    ['2027-03-31', 4],
    ['2026-12-31', 1],
    ['2028-02-28', 2],
    ['2028-02-29', 3],
    ['31-03-2027', 0],
  ])('a year ending %s hands over to month %i', (to, month) => {
    expect(monthAfter(to)).toBe(month);
  });

  it('a close sends only the series typed, in capitals', () => {
    expect(closeBody('2027-03-31', 4, { sale: ' sl2728 ', purchase: '  ' }, { receipt: 'rv28', payment: '' })).toEqual({
      to: '2027-03-31', month: 4, series: { sale: 'SL2728' }, entries: { receipt: 'RV28' },
    });
  });
});

describe('a ledger row as a passbook reads it', () => {
  const t = (k: WordKey, ...a: (string | number)[]) => word('en', k, ...a);
  const row = { src: 'sale', type: 'sale', no: 'SL-2', what: 'bill', mode: '', note: '' };
  it.each([
    ['a bill', row, 'Sale bill SL-2'],
    ['money paid on a bill', { ...row, what: 'pay', mode: 'upi' }, 'Money on Sale bill SL-2 · UPI'],
    ['a cancelled bill', { ...row, what: 'cancel' }, 'Sale bill SL-2 cancelled'],
    ['a refund', { ...row, what: 'refund', mode: 'cash' }, 'Money given back on Sale bill SL-2 · Cash'],
    ['a receipt against bills', { src: 'entry', type: 'receipt', no: 'RV-1', what: 'entry', mode: '', note: 'by hand', others: [{ name: 'Cash' }], against: ['SL-2', 'SL-23'] }, 'Receipt RV-1 against SL-2, SL-23 · Cash · by hand'],
    ['a journal with no bills', { src: 'entry', type: 'journal', no: 'JV-4', what: 'entry', mode: '', note: '', others: [{ name: 'Rent' }, { name: 'Bank' }] }, 'Journal JV-4 · Rent, Bank'],
  ])('%s', (_, r, want) => {
    expect(passbookText(r, t, isWordKey)).toBe(want);
  });
});
