import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import { formatQty, stockRights } from '../lib/stock';
import { config, fakeServer } from '../test/fakeServer';
import { Stock, stockViews } from './Stock';
import { noStockFilter, stockQuery } from './StockList';
import { limitPaise } from './StockValue';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });

const row = (id: string, name: string, over: Record<string, unknown> = {}) => ({
  id, name, barcode: `89${id}`, group: 'Soaps', unit: 'PCS', price: 4500, cost: 3000, taxBp: 1800, stockable: true,
  opening: 10, in: 5, out: 3, stock: 12, ...over,
});

// The stock list's route: pages of the rows, the count and, for those who
// may see costs, the value as the server hides it.
function stockRoute(rows: ReturnType<typeof row>[], value = 123456) {
  return ({ query: q }: { query: URLSearchParams }) => {
    const offset = Number(q.get('offset') ?? 0);
    const limit = Number(q.get('limit') ?? 100);
    return { body: { rows: rows.slice(offset, offset + limit), total: rows.length, sums: { value } } };
  };
}

const ledger = {
  id: 'i1', name: 'Neem soap', unit: 'PCS', group: 'Soaps', from: '', to: '2026-12-15', opening: 10, in: 5, out: 3, closing: 12, total: 3,
  rows: [
    { date: '2026-12-01', id: 'b1', type: 'purchase', no: 'P-4', party: '', in: 5, out: 0, rate: 3000, balance: 15 },
    { date: '2026-12-02', id: 'b2', type: 'sale', no: 'A-9', party: '', in: 0, out: 2, rate: 4500, balance: 13 },
    { date: '2026-12-03', id: 'b3', type: 'sale_return', no: 'A-10', party: 'Ravi', in: 0, out: 1, rate: 4500, balance: 12 },
  ],
};

describe('Stock', () => {
  afterEach(cleanup);

  it.each([
    [noStockFilter, undefined, '?paged=1'],
    [{ q: ' neem ', group: 'g1', stock: 'in' as const, fold: true, attrs: { brand: 'Lux', fabric: '' } }, undefined, '?q=neem&group=g1&stock=in&fold=1&attr.brand=Lux&paged=1'],
    [{ ...noStockFilter, stock: 'out' as const }, { lang: 'hi' }, '?stock=out&format=xlsx&lang=hi'],
  ])('the stock filter %j asks %s', (f, format, want) => {
    expect(stockQuery(f, format)).toBe(want);
  });

  it.each([
    ['the owner', owner, { owner: true, items: true, cost: true, download: true, bills: true, value: true, editItems: true }],
    ['staff with items only', staff({ items: true }), { owner: false, items: true, cost: false, download: false, bills: false, value: false, editItems: false }],
    ['staff with items, costs and export', staff({ items: true, seeCost: true, export: true }), { owner: false, items: true, cost: true, download: true, bills: false, value: true, editItems: false }],
    ['staff with costs but not items', staff({ seeCost: true, export: true }), { owner: false, items: false, cost: true, download: false, bills: false, value: false, editItems: false }],
  ])('%s may %j', (_, me, want) => {
    const r = stockRights(me);
    expect(r).toEqual(want);
    expect(stockViews(r).includes('value')).toBe(want.value);
  });

  it.each([
    [12, '12'], [2.5, '2.5'], [0.1 + 0.2, '0.3'], [-1.2345, '-1.235'], [-0.0001, '0'],
  ])('a quantity %s shows as %s', (q, want) => {
    expect(formatQty(q)).toBe(want);
  });

  it.each([['1,50,000', '15000000'], ['2500.5', '250050'], ['', ''], ['abc', ''], ['-5', '']])('a limit of %s is sent as %s paise', (text, want) => {
    expect(limitPaise(text)).toBe(want);
  });

  it('lists the stock with its value for the owner, pages on, and reloads when a bill is saved elsewhere', async () => {
    const rows = Array.from({ length: 60 }, (_, i) => row(`i${i}`, `Item ${String(i).padStart(2, '0')}`));
    let served = rows;
    const calls = fakeServer({
      'GET /api/reports/stock': (r) => stockRoute(served)(r),
      'GET /api/item-groups': () => ({ body: [{ id: 'g1', name: 'Soaps' }] }),
      'GET /api/item-attrs': () => ({ body: [] }),
    });
    render(<Stock config={config()} me={owner} />);
    const sums = await screen.findByTestId('stockSums');
    await waitFor(() => expect(sums.textContent).toContain('1,234.56'));
    expect(sums.textContent).toContain('60');
    expect(screen.getAllByRole('row').filter((r) => r.textContent?.includes('Item '))).toHaveLength(50);
    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    await screen.findByText('Item 59');
    expect(calls.filter((c) => c.path === '/api/reports/stock').map((c) => c.path)).toHaveLength(2);
    expect(screen.queryByRole('button', { name: 'More' })).toBeNull();
    // The workbook takes the same filter.
    expect(screen.getByRole('link', { name: 'Download workbook' }).getAttribute('href')).toBe('/api/reports/stock?format=xlsx&lang=en');
    served = [row('n1', 'New soap', { stock: 7 })];
    publishForTest('sales');
    await screen.findByText('New soap');
    await waitFor(() => expect(screen.queryByText('Item 00')).toBeNull());
  });

  it('shows staff without the cost right neither costs nor the value, and no download without the export right', async () => {
    fakeServer({
      'GET /api/reports/stock': () => ({ body: { rows: [row('i1', 'Neem soap', { cost: 0 })], total: 1 } }),
      'GET /api/item-groups': () => ({ body: [] }),
      'GET /api/item-attrs': () => ({ body: [] }),
    });
    render(<Stock config={config()} me={staff({ items: true })} />);
    await screen.findByText('Neem soap');
    const sums = screen.getByTestId('stockSums');
    expect(sums.textContent).not.toContain('Stock value');
    expect(screen.queryByRole('columnheader', { name: 'Purchase rate' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'Download workbook' })).toBeNull();
    const select = screen.getByRole('combobox', { name: 'Report' });
    expect(within(select).queryByRole('option', { name: 'Stock value' })).toBeNull();
  });

  it('sends the filters the shop picks and shows the server sentence of a refusal', async () => {
    const asked: URLSearchParams[] = [];
    fakeServer({
      'GET /api/reports/stock': ({ query: q }) => {
        asked.push(q);
        return q.get('stock') === 'out' ? { status: 400, body: { error: 'The stock value is too large to show.' } } : { body: { rows: [], total: 0 } };
      },
      'GET /api/item-groups': () => ({ body: [{ id: 'g1', name: 'Soaps' }] }),
      'GET /api/item-attrs': () => ({ body: [{ id: 'brand', name: 'Brand', options: ['Lux', 'Dove'] }] }),
    });
    render(<Stock config={config()} me={owner} />);
    await screen.findByRole('option', { name: 'Lux' });
    await screen.findByRole('option', { name: 'Soaps' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Brand' }), { target: { value: 'Lux' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Group' }), { target: { value: 'g1' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /Sizes under their item/ }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Show' }), { target: { value: 'out' } });
    expect((await screen.findByRole('alert')).textContent).toBe('The stock value is too large to show.');
    const last = asked[asked.length - 1];
    expect(Object.fromEntries(last)).toEqual({ group: 'g1', stock: 'out', fold: '1', 'attr.brand': 'Lux', paged: '1', offset: '0', limit: '50' });
  });

  it("opens an item's ledger from its row, with cash parties named and the period sent", async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/reports/stock': stockRoute([row('i1', 'Neem soap')]),
      'GET /api/ledger/item': ({ query: q }) => {
        asked.push(q.toString());
        return { body: ledger };
      },
      'GET /api/item-groups': () => ({ body: [] }),
      'GET /api/item-attrs': () => ({ body: [] }),
    });
    render(<Stock config={config()} me={owner} />);
    fireEvent.click(await screen.findByText('Neem soap'));
    const sums = await screen.findByTestId('itemLedgerSums');
    expect(sums.textContent).toBe('Opening 10 · In 5 · Out 3 · Closing 12');
    const table = screen.getByRole('table', { name: 'Item ledger' });
    expect(within(table).getByText('Cash purchase')).toBeTruthy();
    expect(within(table).getByText('Cash customer')).toBeTruthy();
    expect(within(table).getByText('Ravi')).toBeTruthy();
    expect(within(table).getByText('Sale return')).toBeTruthy();
    expect(within(table).getByText('30.00')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('From'), { target: { value: '2026-12-01' } });
    await waitFor(() => expect(asked[asked.length - 1]).toBe('id=i1&from=2026-12-01&offset=0&limit=50'));
    const link = screen.getByRole('link', { name: 'Download workbook' }).getAttribute('href');
    expect(link).toBe('/api/ledger/item?id=i1&from=2026-12-01&format=xlsx&lang=en');
  });
});
