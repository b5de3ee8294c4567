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
    [{ q: '', from: '', to: '', unpaid: false, types: ['sale_order', 'sale_challan'], pending: true, status: 'ready' }, 0, undefined, '?types=sale_order%2Csale_challan&pending=1&status=ready&paged=1&limit=60&offset=0'],
    [{ q: '', from: '', to: '', unpaid: false, types: ['sale_return'] }, 0, 'xlsx' as const, '?types=sale_return&format=xlsx'],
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

  it('shows returns apart from sales in the sums, and asks for the type, open orders and status picked', async () => {
    const asked: URLSearchParams[] = [];
    const sums = {
      'sale.n': 3, 'sale.total': 150000, 'sale.got': 120000, 'sale.due': 30000, 'sale.open': 3,
      'sale_return.n': 1, 'sale_return.total': 25050, 'sale_return.got': 25050, 'sale_return.due': 0, 'sale_return.open': 1,
      'sale_order.n': 2, 'sale_order.total': 9900, 'sale_order.got': 0, 'sale_order.due': 0, 'sale_order.open': 2,
    };
    fakeServer({
      'GET /api/sales': ({ query }) => {
        asked.push(query);
        return { body: { rows: [{ ...row(4, 25050), vtype: 'sale_return', status: 'ready' }], total: 1, sums } };
      },
    });
    const c = config({ company: { ...config().company, statuses: [{ id: 'pending', name: '' }, { id: 'ready', name: '' }] } });
    render(<Bills config={c} />);
    await screen.findByText('A-4');
    // One row a type, in the books' order: sales, orders, then returns.
    expect(Array.from(screen.getByTestId('sums').querySelectorAll('li')).map((li) => li.getAttribute('data-testid'))).toEqual(['sum.sale', 'sum.sale_order', 'sum.sale_return']);
    expect(screen.getByTestId('sum.sale').textContent).toBe('Sale bill · 3 · Total 1,500.00 · Paid 1,200.00 · Due 300.00');
    expect(screen.getByTestId('sum.sale_return').textContent).toBe('Sale return · 1 · Total 250.50 · Paid 250.50 · Due 0.00');
    expect(screen.getByText('A-4').nextElementSibling!.textContent).toBe('2026-12-14Sale returnReady');
    fireEvent.change(document.querySelector('select[name=types]')!, { target: { value: 'sale_return' } });
    await waitFor(() => expect(asked[asked.length - 1].get('types')).toBe('sale_return'));
    fireEvent.click(document.querySelector('input[name=pending]')!);
    await waitFor(() => expect(asked[asked.length - 1].get('pending')).toBe('1'));
    fireEvent.change(document.querySelector('select[name=billStatus]')!, { target: { value: 'ready' } });
    await waitFor(() => expect(asked[asked.length - 1].get('status')).toBe('ready'));
    expect(asked[asked.length - 1].get('types')).toBe('sale_return');
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/sales?types=sale_return&pending=1&status=ready&format=xlsx');
  });

  it('a cashier picks only among the types they may save, and gets no workbook without the export right', async () => {
    fakeServer({ 'GET /api/sales': () => ({ body: { rows: [row(1, 100)], total: 1 } }) });
    const me = { id: 'u2', name: 'Ravi', role: 'staff', perms: { vouchers: ['sale', 'sale_return', 'purchase'], bills: true } };
    render(<Bills config={config()} me={me} />);
    await screen.findByText('A-1');
    const options = Array.from(document.querySelectorAll('select[name=types] option')).map((o) => (o as HTMLOptionElement).value);
    expect(options).toEqual(['', 'sale', 'sale_return']);
    expect(screen.queryByText('Download workbook')).toBeNull();
  });

  it('is worked by keys: rows take the focus, Enter opens a bill, F4 reprints it, Alt+R and Enter take goods back, Esc goes back to the row', async () => {
    const bill = (id: string) => ({
      ...row(Number(id.slice(-1)), 11800), vtype: 'sale',
      lines: [{ ln: 1, itemId: 'i1', name: 'Soap', unit: 'PCS', qty: 2, price: 5900, disc: 0, taxBp: 0, amount: 11800 }], payments: [{ mode: 'cash', amount: 11800 }],
    });
    const calls = fakeServer({
      'GET /api/sales': () => ({ body: { rows: [row(2, 5000), row(1, 11800)], total: 2 } }),
      'GET /api/sales/{id}': ({ path }) => ({ body: bill(path) }),
      'GET /api/printers': () => ({ body: { supported: false, printers: [], auto: {} } }),
      'GET /api/sales/{id}/print': () => ({ body: '' }),
      'POST /api/sales': ({ body }) => ({ body: { ...bill('s1'), id: body.id, vtype: 'sale_return', series: 'SR', billNo: 1 } }),
    });
    render(<Bills config={config()} />);
    const first = (await screen.findByText('A-2')).closest('tr')!;
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowDown' });
    const second = screen.getByText('A-1').closest('tr')!;
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second, { key: 'Enter' });
    const view = await screen.findByRole('dialog', { name: 'A-1' });
    expect(view.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'F4' });
    await waitFor(() => expect(calls.some((c) => c.path === '/api/sales/s1/print')).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: 'r', code: 'KeyR', altKey: true });
    const qty = await screen.findByLabelText('Return Soap');
    await waitFor(() => expect(document.activeElement).toBe(qty));
    fireEvent.change(qty, { target: { value: '1' } });
    fireEvent.keyDown(qty, { key: 'Enter' });
    await screen.findByText('Return SR-1 saved');
    expect(calls.find((c) => c.method === 'POST')!.body.lines).toMatchObject([{ itemId: 'i1', qty: 1 }]);
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'A-1' }), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.activeElement).toBe(screen.getByText('A-1').closest('tr'));
  });
});
