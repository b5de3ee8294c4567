import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Config } from '../lib/types';
import { config, fakeServer } from '../test/fakeServer';
import { Books } from './Books';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });
const chart = {
  groups: [
    { id: 'current_assets', name: 'Current assets', parentId: '', nature: 'asset', direct: false, system: true },
    { id: 'debtors', name: 'Sundry debtors', parentId: 'current_assets', nature: 'asset', direct: false, system: true },
  ],
  accounts: [{ id: 'cash', name: 'Cash', groupId: 'cash_in_hand', opening: 0, openingDate: '', system: true, balance: 0, taxBp: null, rcm: false, payTo: '' }],
};
const tabs = () => screen.getAllByRole('tab').map((b) => b.textContent);
const ledger = (id: string, name: string) => ({
  id, name, groupId: 'debtors', kind: 'party', from: '', to: '', opening: 0, dr: 5000, cr: 0, closing: 5000, total: 1,
  rows: [{ date: '2026-12-01', src: 'sale', id: 's1', type: 'sale', no: 'A-1', party: name, what: 'Sale', mode: '', note: '', others: null, dr: 5000, cr: 0, balance: 5000 }],
});

describe('Books', () => {
  afterEach(cleanup);

  it.each([
    ['the owner', owner, ['Ledger', 'Group summary', 'Day book', 'Day vouchers', 'Cash book', 'Statements', 'Year close']],
    ['a cashier with the day only', staff({ today: true }), ['Day book']],
    ['a cashier with the day and bills', staff({ today: true, bills: true }), ['Day book', 'Day vouchers']],
    // The year's summary and its close are the owner's alone.
    ['an accountant', staff({ accounts: true }), ['Ledger', 'Group summary', 'Cash book', 'Statements']],
  ])('%s sees the books their rights open', async (_, me, want) => {
    fakeServer({ 'GET /api/accounts': () => ({ body: chart }) });
    render(<Books config={config()} me={me} />);
    expect(tabs()).toEqual(want);
  });

  it('walks the group summary down a group and opens a party ledger from it, with the server balances', async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/ledger/group': ({ query: q }) => {
        asked.push(q.toString());
        return q.get('id') === 'current_assets'
          ? { body: { id: 'current_assets', name: 'Current assets', parentId: '', nature: 'asset', from: '', to: '', rows: [{ id: 'debtors', name: 'Sundry debtors', kind: 'group', opening: 0, dr: 5000, cr: 0, closing: 5000 }], total: { id: '', name: '', kind: '', opening: 0, dr: 5000, cr: 0, closing: 5000 } } }
          : { body: { id: 'debtors', name: 'Sundry debtors', parentId: 'current_assets', nature: 'asset', from: '', to: '', rows: [{ id: 'p:p1', name: 'Ravi', kind: 'party', opening: 1000, dr: 5000, cr: 7000, closing: -1000 }], total: { id: '', name: '', kind: '', opening: 1000, dr: 5000, cr: 7000, closing: -1000 } } };
      },
      'GET /api/ledger': ({ query: q }) => ({ body: ledger(q.get('id')!, 'Ravi') }),
    });
    render(<Books config={config()} me={owner} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Group summary' }));
    const ravi = await screen.findByText('Ravi');
    expect(ravi.closest('tr')!.textContent).toBe('Ravi10.00 Dr50.0070.0010.00 Cr');
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/ledger/group?id=debtors&format=xlsx&lang=en');
    fireEvent.click(screen.getByText('Up'));
    fireEvent.click(await screen.findByText('Sundry debtors', { selector: 'strong' }));
    fireEvent.click(await screen.findByText('Ravi'));
    await screen.findByText('A-1');
    expect(asked).toEqual(['id=debtors', 'id=current_assets', 'id=debtors']);
    expect((document.querySelector('input[name=ledgerAccount]') as HTMLInputElement).value).toBe('Ravi');
  });

  it('shows the day book as the server counts it, with profit and stock value only for the cost right', async () => {
    const day = {
      date: '2026-12-05', from: '2026-12-05', to: '2026-12-05',
      vouchers: [{ vtype: 'sale', count: 3, total: 30000, paid: 25000, adjusted: 0, due: 5000 }],
      entries: [{ vtype: 'receipt', count: 1, total: 4000, paid: 4000, adjusted: 0, due: 0 }],
      cancelled: 1,
      money: [{ id: 'cash', name: 'Cash', groupId: 'cash_in_hand', opening: 1000, in: 29000, out: 0, closing: 30000 }],
      heads: [{ id: 'sales', name: 'Sales', groupId: 'sales', kind: 'account', amount: -30000 }],
      stock: [{ groupId: 'g1', name: 'Soaps', items: 4, qty: 20, value: 9000, in: 0, out: 3, outOfStock: 1 }],
      grossProfit: 7000, netProfit: 6500, receivable: 5000, payable: 0,
    };
    for (const [me, costs] of [[owner, true], [staff({ today: true }), false]] as const) {
      fakeServer({ 'GET /api/accounts': () => ({ body: chart }), 'GET /api/reports/day': () => ({ body: day }) });
      render(<Books config={config()} me={me} />);
      if (me === owner) fireEvent.click(screen.getByRole('tab', { name: 'Day book' }));
      const region = await screen.findByRole('region', { name: 'Day book' });
      await within(region).findByText('Cancelled', { exact: false });
      expect(within(region).getByText('Sale bill').closest('tr')!.textContent).toBe('Sale bill3300.00250.000.0050.00');
      expect(within(region).getByTestId('moneyRows').textContent).toContain('Cash10.00290.000.00300.00');
      expect(within(region).getByTestId('dayHeads').textContent).toContain('Sales300.00');
      expect(within(region).getByTestId('dayTotals').textContent!.includes('Net profit65.00')).toBe(costs);
      expect(within(region).getByTestId('dayStock').textContent!.includes('90.00')).toBe(costs);
      expect(within(region).queryByText('Download workbook') !== null).toBe(costs);
      cleanup();
    }
  });

  it('pages the cash book with the server offsets and keeps the chosen account for the workbook', async () => {
    const asked: string[] = [];
    const row = (i: number) => ({ date: '2026-12-01', src: 'entry', id: `e${i}`, type: 'receipt', no: `RV-${i}`, party: 'Ravi', what: 'Receipt', mode: '', note: '', others: null, dr: 100, cr: 0, balance: 100 * (i + 1) });
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/reports/cash': ({ query: q }) => {
        asked.push(q.toString());
        const offset = Number(q.get('offset'));
        return { body: {
          id: 'cash', name: 'Cash', groupId: 'cash_in_hand', kind: 'account', from: '', to: '', opening: 0, dr: 15000, cr: 0, closing: 15000, total: 150,
          rows: Array.from({ length: offset ? 50 : 100 }, (_, i) => row(i + offset)),
          days: [{ date: '2026-12-01', opening: 0, in: 15000, out: 0, closing: 15000, count: 150 }],
          accounts: [{ id: 'cash', name: 'Cash', groupId: 'cash_in_hand', bank: false }, { id: 'sbi', name: 'SBI', groupId: 'bank_accounts', bank: true }],
        } };
      },
    });
    render(<Books config={config()} me={owner} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Cash book' }));
    await screen.findByText('Receipt RV-99');
    expect(screen.getByTestId('cashSums').textContent).toBe('Opening balance 0.00 · In 150.00 · Out 0.00 · Closing balance 150.00');
    fireEvent.click(screen.getByText('More'));
    await screen.findByText('Receipt RV-149');
    expect(screen.queryByText('More')).toBeNull();
    expect(screen.getByTestId('cashRows').querySelectorAll('tbody tr')).toHaveLength(150);
    fireEvent.change(document.querySelector('select[name=cashAccount]')!, { target: { value: 'sbi' } });
    await waitFor(() => expect(asked[asked.length - 1]).toBe('id=sbi&limit=100&offset=0'));
    expect(asked.slice(0, 2)).toEqual(['id=cash&limit=100&offset=0', 'id=cash&limit=100&offset=100']);
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/reports/cash?id=sbi&format=xlsx&lang=en');
  });

  it('lists the day vouchers of the chosen types, cancelled bills struck through, with their count and the server sums', async () => {
    const asked: string[] = [];
    const row = (over: Record<string, unknown>) => ({
      src: 'sale', id: 's1', date: '2026-12-05', time: '10:02', type: 'sale', no: 'A-9', party: 'Ravi', head: '', headId: '', lines: 2, note: '',
      modes: 'cash', modeName: 'Cash', user: 'Meena', cancelled: false, amount: 11800, money: 11800, due: 0, ...over,
    });
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/reports/day/vouchers': ({ query: q }) => {
        asked.push(q.toString());
        return { body: q.get('types') === 'receipt'
          ? { from: '2026-12-05', to: '2026-12-05', rows: [row({ src: 'entry', id: 'e1', type: 'receipt', no: 'RV-3', money: 4000, amount: 4000 })], total: 1, in: 4000, out: 0 }
          : { from: '2026-12-05', to: '2026-12-05', rows: [row({}), row({ id: 's2', no: 'A-10', cancelled: true })], total: 2, in: 11800, out: 0 } };
      },
    });
    render(<Books config={config()} me={staff({ today: true, bills: true })} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Day vouchers' }));
    await screen.findByText('Sale bill A-10');
    expect(screen.getByText('Sale bill A-10').closest('tr')!.className).toBe('cancelled');
    expect(screen.getByText('Sale bill A-9').closest('tr')!.className).toBe('');
    expect(screen.getByTestId('dayListSums').textContent).toBe('Vouchers 2 · In 118.00 · Out 0.00');
    fireEvent.change(document.querySelector('select[name=dayTypes]')!, { target: { value: 'receipt' } });
    await screen.findByText('Receipt RV-3');
    expect(screen.getByTestId('dayListSums').textContent).toBe('Vouchers 1 · In 40.00 · Out 0.00');
    expect(asked).toEqual(['limit=100&offset=0', 'types=receipt&limit=100&offset=0']);
  });

  it('shows the three statements with the server totals', async () => {
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/reports/financials': () => ({ body: {
        from: '2026-04-01', to: '2027-03-31', groups: [{ id: 'sales', name: 'Sales accounts', parentId: '', nature: 'income', direct: true, system: true }],
        trial: [{ id: 'sales', name: 'Sales', groupId: 'sales', kind: 'account', amount: -50000, cr: 50000 }],
        profit: [{ id: 'sales', name: 'Sales', groupId: 'sales', kind: 'account', amount: -50000 }],
        openingStock: 1000, closingStock: 2000, grossProfit: 51000, netProfit: 40000,
        sheet: [{ id: 'cash', name: 'Cash', groupId: 'sales', kind: 'account', amount: 40000 }], booksProfit: 45000, carriedProfit: 5000, openingDiff: 0,
      } }),
    });
    render(<Books config={config()} me={owner} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Statements' }));
    const trial = await screen.findByTestId('trialRows');
    expect(trial.textContent).toContain('Sales accounts');
    expect(trial.textContent).toContain('Sales500.00500.00 Cr');
    fireEvent.click(screen.getByRole('tab', { name: 'Profit and loss' }));
    expect((await screen.findByTestId('profitTotals')).textContent).toBe('Opening stock10.00Closing stock20.00Gross profit510.00Net profit400.00');
    fireEvent.click(screen.getByRole('tab', { name: 'Balance sheet' }));
    expect((await screen.findByTestId('sheetTotals')).textContent).toBe('Net profit400.00Profit before the period50.00Profit of all the books450.00');
  });

  it('lets the owner close a year with new series, shows a refusal in words, and undoes it', async () => {
    const books = (years: unknown[]) => ({ years, entrySeries: { payment: 'PV', receipt: 'RV', contra: 'CV', journal: 'JV' }, firstDate: '2026-04-02', kept: '' });
    const base = config({ vouchers: [{ type: 'sale', series: 'SL', next: 7 }, { type: 'purchase', series: 'PU', next: 2 }] });
    const withBooks = (years: unknown[]) => ({ ...base, books: books(years) }) as Config;
    let refuse = true;
    const calls = fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/books/summary': () => ({ body: {
        from: '2026-04-01', to: '2027-03-31', open: [{ id: 'o1', vtype: 'sale_order', no: 'SO-3', date: '2027-03-30', party: 'Ravi', total: 9900 }], openCount: 140,
        money: [], receivable: 5000, payable: 700, stock: 12345, profit: 2000, vouchers: 321, later: [{ kind: 'sale', count: 2, first: 'SL-90', last: 'SL-91' }],
      } }),
      'POST /api/books/close': () => {
        if (refuse) return { status: 400, body: { error: 'Series PU was used for other vouchers before. Please pick another.' } };
        return { body: withBooks([{ from: '', to: '2027-03-31', series: { sale: 'SL' }, entries: {}, closedAt: '2027-04-02T10:00:00+05:30' }]) };
      },
      'POST /api/books/undo': () => ({ body: withBooks([]) }),
    });
    render(<Books config={withBooks([])} me={owner} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Year close' }));
    fireEvent.change(document.querySelector('input[name=yearFrom]')!, { target: { value: '2026-04-01' } });
    fireEvent.change(document.querySelector('input[name=yearTo]')!, { target: { value: '2027-03-31' } });
    expect((await screen.findByTestId('yearTotals')).textContent).toBe('Bills and vouchers321To receive50.00To pay7.00Closing stock123.45Net profit20.00');
    expect(screen.getByText('Open orders and challans: 140')).toBeTruthy();
    expect(screen.getByTestId('laterDocs').textContent).toContain('Sale bill2SL-90SL-91');
    fireEvent.change(document.querySelector('input[name=series-sale]')!, { target: { value: ' sl2728' } });
    fireEvent.change(document.querySelector('input[name=series-purchase]')!, { target: { value: 'pu' } });
    fireEvent.change(document.querySelector('input[name=entrySeries-receipt]')!, { target: { value: 'rv28' } });
    expect(screen.queryByText('Undo the last close')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close the year' }));
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.click(screen.getAllByRole('button', { name: 'Close the year' }).slice(-1)[0]);
    await screen.findByText('Series PU was used for other vouchers before. Please pick another.');
    expect(calls.find((c) => c.path === '/api/books/close')!.body).toEqual({ to: '2027-03-31', month: 4, series: { sale: 'SL2728', purchase: 'PU' }, entries: { receipt: 'RV28' } });
    refuse = false;
    fireEvent.click(screen.getAllByRole('button', { name: 'Close the year' }).slice(-1)[0]);
    await screen.findByText('The year is closed.');
    expect(screen.getByTestId('closedYears').textContent).toContain('2027-03-31');
    fireEvent.click(screen.getByText('Undo the last close'));
    await screen.findByText('The last close is undone.');
    expect(screen.queryByTestId('closedYears')).toBeNull();
  });
});
