import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Business, ProfitReport } from '../lib/types-tax';
import { config, fakeServer } from '../test/fakeServer';
import { Profit, profitQuery } from './Profit';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const accountant = { id: 'u2', name: 'Lata', role: 'user', perms: { accounts: true, seeCost: true } };
const sum = (sales: number, cost: number, profit: number, noCostSales = 0) => ({ qty: 3, sales, cost, profit, noCostSales, bills: 2 });
const report = (by: string): ProfitReport => ({
  from: '2026-12-01', to: '2026-12-15', by,
  rows: [
    { ...sum(100000, 70000, 30000), id: 's1', name: 'A-7', sub: 'Kaveri Traders', date: '2026-12-04', lines: 2 },
    { ...sum(20000, 25000, -5000), id: 's2', name: 'A-8', date: '2026-12-05', lines: 1, est: true },
  ],
  total: 2, sum: sum(120000, 95000, 25000, 4000), counts: { all: 2, loss: 1, noCost: 0 }, est: 1,
  dims: [{ by: 'attr:brand', name: 'Brand' }],
});
const totals = (sales: number, profit: number) => ({ sales, returns: 0, bills: 10, customers: 4, new: 1, walkin: 6, profit, taxable: sales, purchases: 50000 });
const business: Business = {
  from: '2026-09-17', to: '2026-12-15', prevFrom: '2026-06-19', prevTo: '2026-09-16', firstBill: '2026-01-02',
  now: totals(900000, 200000), prev: totals(700000, 150000), pay: { cash: 600000, upi: 300000 },
  months: [{ month: '2026-10', sales: 300000, bills: 3 }, { month: '2026-11', sales: 400000, bills: 4 }],
  forecast: { next: 320000, low: 280000, high: 360000, last: 300000, days: 90, trendPct: 6, seasonPct: 0, season: false },
  top: [{ id: 'i1', name: 'Kettle', group: '', unit: 'PCS', qty: 5, sales: 500000, prevQty: 3, prevSales: 300000, profit: 100000, stock: 4 }],
  rising: [], falling: [], dead: [], deadCount: 0, deadValue: 0, slow: [],
  reorder: [{ id: 'i1', name: 'Kettle', unit: 'PCS', stock: 4, perDay: 0.5, cover: 8, order: 11, rate: 80000, value: 880000, supplier: 'Sharma Agencies', sold30: 15 }],
  suppliers: [], topBuyers: [], lost: [], atRisk: [], lostCount: 0, lostYear: 0, lostSpent: 0, stockValue: 320000, items: 12,
  deadDays: 90, leadDays: 7, coverDays: 30, lostDays: 90,
};

afterEach(cleanup);

describe('profit', () => {
  it.each([
    [{ from: '2026-12-01', to: '2026-12-15', by: 'item', q: ' tea ', view: 'loss' as const, sort: '' as const }, 100, undefined, '?from=2026-12-01&to=2026-12-15&by=item&q=tea&view=loss&limit=100&offset=100'],
    [{ from: '2026-12-01', to: '2026-12-15', by: 'attr:brand', q: '', view: '' as const, sort: 'low' as const }, 0, 'xlsx' as const, '?from=2026-12-01&to=2026-12-15&by=attr%3Abrand&sort=low&format=xlsx&lang=hi'],
  ])('filter %j at %i asks %s', (f, offset, format, want) => {
    expect(profitQuery(f, offset, format, 'hi')).toBe(want);
  });

  it("shows the report's figures as the main computer gives them, by each grouping, and a row's cost trail", async () => {
    const asked: URLSearchParams[] = [];
    fakeServer({
      'GET /api/reports/profit': ({ query }) => {
        asked.push(query);
        return { body: report(query.get('by') ?? 'bill') };
      },
      'GET /api/reports/profit/lines': ({ query }) => {
        expect(query.get('id')).toBe('s1');
        return {
          body: {
            total: 1, sum: sum(100000, 70000, 30000),
            rows: [{
              saleId: 's1', vtype: 'sale', no: 'A-7', date: '2026-12-04', partyId: 'p1', party: 'Kaveri Traders', mobile: '', itemId: 'i1', item: 'Kettle', group: '', unit: 'PCS',
              qty: 2, sales: 100000, cost: 70000, profit: 30000,
              parts: [{ how: 'fifo', type: 'purchase', id: 'v9', no: 'P-4', date: '2026-11-20', party: 'Sharma Agencies', qty: 1, cost: 30000 }, { how: 'later', no: 'P-6', qty: 1, cost: 40000 }],
            }],
          },
        };
      },
    });
    render(<Profit config={config()} me={accountant} />);
    const sums = await screen.findByTestId('profitSums');
    expect(sums.textContent).toContain('1,240.00');
    expect(sums.textContent).toContain('250.00');
    expect(sums.textContent).toContain('1 lines costed');
    const loss = screen.getByText('A-8').closest('tr')!;
    expect(loss.textContent).toContain('-50.00');
    expect(screen.getByRole('button', { name: 'Loss only (1)' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Brand' }));
    await waitFor(() => expect(asked.some((q) => q.get('by') === 'attr:brand')).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: 'Bill-wise' }));
    fireEvent.click(await screen.findByText('A-7'));
    const trail = await screen.findByRole('dialog', { name: 'A-7' });
    const line = await within(trail).findByTestId('costLine');
    expect(line.textContent).toContain('oldest first · P-4 · Sharma Agencies · 2026-11-20 · 1 → 300.00');
    expect(line.textContent).toContain('next purchase · P-6 · 1 → 400.00');
    // No workbook without the export right.
    expect(screen.queryByText('Download workbook')).toBeNull();
  });

  it('shows the business report beside the period before, the forecast chart and the figures to reorder', async () => {
    fakeServer({
      'GET /api/reports/profit': () => ({ body: report('bill') }),
      'GET /api/reports/business': () => ({ body: business }),
    });
    render(<Profit config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Business report' }));
    const cmp = await screen.findByTestId('comparison');
    const salesRow = within(cmp).getByText('Sales').closest('tr')!;
    expect(salesRow.textContent).toContain('9,000.00');
    expect(salesRow.textContent).toContain('7,000.00');
    const chart = screen.getByTestId('forecastChart');
    expect(chart.querySelectorAll('rect')).toHaveLength(4);
    // November's 4,000 is the tallest and reaches the top of the plot (110
    // units above the base line at 130); the range's high end, 3,600, stands
    // at nine tenths of that.
    expect(Number(chart.querySelectorAll('rect')[1].getAttribute('y'))).toBe(20);
    expect(Number(screen.getByTestId('range').getAttribute('y1'))).toBeCloseTo(130 - 0.9 * 110, 6);
    expect(Number(screen.getByTestId('range').getAttribute('y2'))).toBeCloseTo(130 - 0.7 * 110, 6);
    expect(screen.getByTestId('forecast').textContent).toContain('Expected sales 3,200.00 (2,800.00 to 3,600.00)');
    const reorder = screen.getByRole('region', { name: 'To order' });
    expect(within(reorder).getByText('Sharma Agencies')).toBeTruthy();
    expect(within(reorder).getByText('8,800.00')).toBeTruthy();
  });

  it('takes the empty lists the main computer sends as null', async () => {
    fakeServer({
      'GET /api/reports/profit': () => ({ body: report('bill') }),
      'GET /api/reports/business': () => ({
        body: { ...business, top: null, rising: null, falling: null, dead: null, slow: null, reorder: null, suppliers: null, topBuyers: null, lost: null, atRisk: null },
      }),
    });
    render(<Profit config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Business report' }));
    await screen.findByTestId('forecastChart');
    expect(screen.queryByRole('region', { name: 'To order' })).toBeNull();
  });

  it("shows the server's refusal of the dates in its own words", async () => {
    fakeServer({ 'GET /api/reports/profit': () => ({ status: 400, body: { error: 'Please pick proper dates.' } }) });
    render(<Profit config={config()} me={owner} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Please pick proper dates.');
  });
});
