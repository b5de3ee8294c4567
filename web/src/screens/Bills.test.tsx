import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import { config, fakeServer } from '../test/fakeServer';
import { Bills, billsQuery } from './Bills';

const row = (no: number, total: number) => ({
  id: `s${no}`, vtype: 'sale', series: 'A', billNo: no, billDate: '2026-12-14', partyName: '', partyMobile: '98765',
  total, paid: total, due: 0, items: 2, firstItem: 'Soap', cancelled: '', status: '',
});

describe('Bills', () => {
  afterEach(cleanup);

  it.each([
    [{ q: ' soap ', from: '', to: '', unpaid: false }, 0, undefined, '?q=soap&paged=1&limit=60&offset=0'],
    [{ q: '', from: '2026-12-01', to: '2026-12-31', unpaid: true }, 60, undefined, '?from=2026-12-01&to=2026-12-31&unpaid=1&paged=1&limit=60&offset=60'],
    [{ q: 'A-7', from: '', to: '', unpaid: false }, 0, 'xlsx' as const, '?q=A-7&format=xlsx'],
  ])('filter %j at %i asks %s', (f, offset, format, want) => {
    expect(billsQuery(f, offset, format)).toBe(want);
  });

  it('lists bills with the sums of the first page, and reloads when a bill is saved elsewhere', async () => {
    let list = [row(2, 5000), row(1, 11800)];
    const calls = fakeServer({
      'GET /api/sales': () => ({ body: { rows: list, total: list.length, sums: { 'sale.n': list.length, 'sale.total': list.reduce((a, r) => a + r.total, 0), 'sale.got': 16800, 'sale.due': 0 } } }),
      'GET /api/sales/{id}': ({ path }) => ({
        body: { ...row(Number(path.slice(-1)), 11800), lines: [{ ln: 1, itemId: 'i1', name: 'Soap', unit: 'PCS', qty: 1, price: 11800, disc: 0, taxBp: 1800, amount: 11800 }], payments: [] },
      }),
    });
    render(<Bills config={config()} />);
    await screen.findByText('A-2');
    expect(screen.getByTestId('sums').textContent).toContain('168.00');
    list = [row(3, 100), ...list];
    publishForTest('sales');
    await screen.findByText('A-3');
    fireEvent.click(screen.getByText('A-1'));
    await screen.findByRole('dialog');
    expect(screen.getByRole('dialog').textContent).toContain('Soap');
    expect(calls.some((c) => c.path === '/api/sales/s1')).toBe(true);
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/sales?format=xlsx');
  });

  it('shows the server message when the list cannot be read', async () => {
    fakeServer({ 'GET /api/sales': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }) });
    render(<Bills config={config()} />);
    await waitFor(() => screen.getByText('You are not allowed to do this. Ask the owner.'));
  });
});
