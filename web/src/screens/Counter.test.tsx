import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setCompany } from '../lib/api';
import { waiting } from '../lib/outbox';
import { config, fakeServer } from '../test/fakeServer';
import { Counter } from './Counter';

const items = [
  { id: 'i1', name: 'Soap', barcode: '111', price: 11800, taxBp: 1800, unit: 'PCS' },
  { id: 'i2', name: 'Rice 5kg', barcode: '222', price: 50000, taxBp: 500, unit: 'BAG' },
];
const search = (q: string) => items.filter((i) => i.barcode === q || i.name.toLowerCase().includes(q.toLowerCase()));

function scanBox() {
  return screen.getByPlaceholderText('Scan or search item') as HTMLInputElement;
}
function scan(code: string) {
  const box = scanBox();
  fireEvent.change(box, { target: { value: code } });
  fireEvent.keyDown(box, { key: 'Enter' });
}
const rows = () => Array.from(document.querySelectorAll('table.lines tbody tr'));

describe('Counter', () => {
  beforeEach(() => {
    localStorage.clear();
    setCompany('main');
  });
  afterEach(cleanup);

  it('adds scanned items once each, even while an earlier look-up is still out, and totals them', async () => {
    const pending: (() => void)[] = [];
    fakeServer({
      'GET /api/items': ({ query }) =>
        new Promise((r) => pending.push(() => r({ body: search(query.get('q') ?? '') }))),
    });
    render(<Counter config={config()} />);
    scan('111');
    scan('222');
    scan('111');
    await waitFor(() => expect(pending).toHaveLength(1));
    // The answers come one at a time: each scan waits for the one before.
    for (let i = 0; i < 3; i++) {
      await act(async () => pending.shift()!());
      await waitFor(() => expect(pending.length).toBe(i < 2 ? 1 : 0));
    }
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows().map((r) => (r.querySelector('input[name=qty]') as HTMLInputElement).value)).toEqual(['2', '1']);
    // 2 x 118.00 + 500.00, prices with tax: 736.00, tax 36.00 + 23.81.
    expect(screen.getByTestId('total').textContent).toBe('736.00');
    expect(screen.getByTestId('tax').textContent).toBe('59.81');
  });

  it('says so when no item has the scanned code', async () => {
    fakeServer({ 'GET /api/items': () => ({ body: [] }) });
    render(<Counter config={config()} />);
    scan('999');
    await screen.findByText('No item has the code 999');
    expect(rows()).toHaveLength(0);
  });

  it('saves with a client-made id and the company header, then starts a new bill', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 7, total: 11800, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill A-7 saved/);
    const sale = calls.find((c) => c.method === 'POST')!;
    expect(sale.headers['X-Company']).toBe('main');
    expect(sale.body.id).toMatch(/^[0-9a-f]{32}$/);
    expect(sale.body.lines).toEqual([{ itemId: 'i1', qty: 1, price: 11800, disc: 0, barcode: '111', loose: false }]);
    expect(sale.body.payments).toEqual([{ mode: 'cash', amount: 11800 }]);
    expect(rows()).toHaveLength(0);
  });

  it('keeps a bill the main computer did not get, and sends it later under the same id', async () => {
    let up = true;
    const saved: string[] = [];
    fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => {
        if (!up) return 'offline';
        saved.push(body.id);
        return { body: { ...body, series: '', billNo: 1, total: 50000, lines: [], payments: [] } };
      },
    });
    render(<Counter config={config()} />);
    scan('222');
    await waitFor(() => expect(rows()).toHaveLength(1));
    up = false;
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/main computer cannot be reached/);
    expect(waiting()).toHaveLength(1);
    const id = waiting()[0].id;
    up = true;
    await act(async () => window.dispatchEvent(new Event('online')));
    await waitFor(() => expect(waiting()).toHaveLength(0));
    expect(saved).toEqual([id]);
  });

  it('shows the server refusal and keeps the typed bill', async () => {
    fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': () => ({ status: 400, body: { error: 'Soap: rate is above the MRP 100.00. Lower the rate.' } }),
    });
    render(<Counter config={config()} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText('Soap: rate is above the MRP 100.00. Lower the rate.');
    expect(rows()).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('zlm.draft.main')!).lines).toHaveLength(1);
  });

  it('asks for a required bill field on show before saving, and saves the fields on show', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: '', billNo: 3, total: 11800, lines: [], payments: [] } }),
    });
    const mask = {
      sector: 'restaurant', name: { en: 'Restaurant' }, detailsTitle: { en: 'Order Details' },
      fields: [
        { key: 'orderType', type: 'choice', label: { en: 'Order type' }, required: true, default: 'dine',
          options: [{ value: 'dine', label: { en: 'Dine-in' } }, { value: 'takeaway', label: { en: 'Takeaway' } }] },
        { key: 'tableNo', type: 'text', label: { en: 'Table' }, required: true, showIf: { field: 'orderType', equals: 'dine' } },
      ],
    };
    render(<Counter config={config({ mask })} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText('Table: please fill this in.');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(screen.getByLabelText('Table'), { target: { value: '7' } });
    fireEvent.change(screen.getByLabelText('Order type'), { target: { value: 'takeaway' } });
    expect(screen.queryByLabelText('Table')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill 3 saved/);
    expect(calls.find((c) => c.method === 'POST')!.body.attrs).toEqual({ orderType: 'takeaway' });
  });
});
