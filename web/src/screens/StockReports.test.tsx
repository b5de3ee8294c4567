import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { stockRights } from '../lib/stock';
import { fakeServer } from '../test/fakeServer';
import { BatchesView } from './StockLots';
import { BarcodesView } from './StockCodes';
import { AttrStockView, VariantsView } from './StockVariants';
import { StockValueView } from './StockValue';

const owner = stockRights({ id: 'u1', name: 'Owner', role: 'admin' });
const counter = stockRights({ id: 'u2', name: 'Sita', role: 'staff', perms: { items: true } });

const move = (over: Record<string, unknown>) => ({ date: '2026-12-01', id: 'b1', type: 'purchase', no: 'P-1', party: 'Sharma Traders', in: 10, out: 0, rate: 3000, balance: 10, ...over });
const lot = (over: Record<string, unknown>) => ({ batches: 1, qty: 10, value: 30000, ...over });

describe('stock reports', () => {
  afterEach(cleanup);

  it('marks expired and expiring batches, asks for the chosen status, and opens a batch history', async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/lots/batches': ({ query: q }) => {
        asked.push(q.toString());
        return {
          body: {
            status: q.get('status') ?? '', days: 90, today: '2026-12-15', stock: lot({}), soon: lot({ batches: 2 }), expired: lot({ batches: 3, value: 4500 }), total: 2,
            sum: { in: 20, out: 5, stock: 15, value: 45000 },
            rows: [
              { itemId: 'i1', item: 'Cough syrup', group: 'Medicine', unit: 'BTL', batch: 'B12', mfg: '2026-01', expiry: '2026-11', days: -14, in: 10, out: 5, stock: 5, value: 15000, expired: true, soon: false },
              { itemId: 'i2', item: 'Eye drops', group: 'Medicine', unit: 'BTL', batch: 'E7', mfg: '', expiry: '2027-01-20', days: 36, in: 10, out: 0, stock: 10, value: 30000, expired: false, soon: true },
            ],
          },
        };
      },
      'GET /api/lots/batch': () => ({
        body: { itemId: 'i1', item: 'Cough syrup', unit: 'BTL', batch: 'B12', mfg: '2026-01', expiry: '2026-11', in: 10, out: 5, stock: 5, rows: [move({}), move({ id: 'b2', type: 'sale', no: 'A-3', party: '', in: 0, out: 5, rate: 5000, balance: 5 })] },
      }),
    });
    render(<BatchesView rights={owner} currency="INR" />);
    const table = await screen.findByRole('table', { name: 'Batches and expiry' });
    await within(table).findByText('Cough syrup');
    expect(within(table).getByText('2026-11 · Expired')).toBeTruthy();
    expect(within(table).getByText('2027-01-20 · Expiring soon')).toBeTruthy();
    expect(screen.getByTestId('batchSums').textContent).toBe('In stock: 1 batches, 10 · 300.00 · Expiring soon: 2 batches, 10 · 300.00 · Expired: 3 batches, 10 · 45.00');
    expect(within(table).getByText('450.00')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox', { name: 'Show' }), { target: { value: 'expired' } });
    await waitFor(() => expect(asked[asked.length - 1]).toBe('status=expired&days=90&offset=0&limit=50'));
    fireEvent.click(within(table).getByText('Cough syrup'));
    const dialog = await screen.findByRole('dialog', { name: 'Batch B12' });
    await within(dialog).findByText('Sharma Traders');
    expect(within(dialog).getByText('Cash customer')).toBeTruthy();
  });

  it('hides batch values from a counter without the cost right', async () => {
    fakeServer({
      'GET /api/lots/batches': () => ({ body: { status: 'stock', days: 90, today: '2026-12-15', stock: lot({ value: 0 }), soon: lot({ value: 0 }), expired: lot({ value: 0 }), total: 0, sum: { in: 0, out: 0, stock: 0, value: 0 }, rows: [] } }),
    });
    render(<BatchesView rights={counter} currency="INR" />);
    await screen.findByTestId('batchSums');
    expect(screen.getByTestId('batchSums').textContent).not.toContain('0.00');
    expect(screen.queryByRole('columnheader', { name: 'Value' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'Download workbook' })).toBeNull();
  });

  it('sends the bank margins and the limit in paise, and shows the statement lines the books allow', async () => {
    const asked: string[] = [];
    let books = true;
    const bank = { asOn: '2026-12-15', stockMargin: 25, debtMargin: 40, limit: 50000000, stock: 1000000, expired: 20000, eligible: 980000 };
    const full = { ...bank, debtors: 300000, old: 50000, creditors: 200000, paid: 780000, stockDP: 585000, goodDebts: 250000, debtDP: 150000, dp: 735000, available: 735000 };
    fakeServer({
      'GET /api/reports/stock-value': ({ query: q }) => {
        asked.push(q.toString());
        return {
          body: {
            value: { asOn: '2026-12-15', groupId: '', group: '', idleDays: 180, rows: [{ id: 'i1', name: 'Rice', group: 'Grains', unit: 'KG', qty: -2, rate: 5000, value: 0, price: 6000, saleValue: 0, idle: true }], groups: [{ name: 'Grains', items: 1, value: 1000000, saleValue: 1200000, bank: 1000000 }], total: { items: 1, value: 1000000, saleValue: 1200000, bank: 1000000, expiredValue: 20000, idleValue: 0, minus: 1 } },
            bank: q.get('bank') === '1' ? (books ? full : bank) : null,
            books,
          },
        };
      },
    });
    const { unmount } = render(<StockValueView rights={owner} currency="INR" />);
    expect((await screen.findByTestId('valueSums')).textContent).toBe('As on 2026-12-15 · 1 items · Value at cost 10,000.00 · Value at selling rate 12,000.00 · Lower of cost or selling 10,000.00');
    expect(screen.getByText('Items below zero · Not sold in 180 days')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Stock statement for bank' }));
    fireEvent.change(screen.getByLabelText('Sanctioned limit'), { target: { value: '5,00,000' } });
    const card = await screen.findByTestId('bankStatement');
    await waitFor(() => expect(asked[asked.length - 1]).toBe('bank=1&margin=25&dmargin=40&limit=50000000'));
    const lines = within(card).getAllByRole('row').map((r) => r.textContent);
    expect(lines).toEqual([
      'Stock in hand (lower of cost or selling value)10,000.00', 'Less: expired goods200.00', 'Stock counted9,800.00', 'Less: owed to suppliers2,000.00',
      'Paid stock7,800.00', 'Drawing power on stock (25 %)5,850.00', 'Book debts (customers owe)3,000.00', 'Less: bills unpaid over 90 days500.00',
      'Book debts counted2,500.00', 'Drawing power on book debts (40 %)1,500.00', 'Total drawing power7,350.00', 'Sanctioned limit5,00,000.00', 'Can be drawn (lower of the two)7,350.00',
    ]);
    unmount();
    books = false;
    render(<StockValueView rights={owner} currency="INR" />);
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Stock statement for bank' }));
    const card2 = await screen.findByTestId('bankStatement');
    expect(within(card2).getByText('Book debts need the accounts right.')).toBeTruthy();
    expect(within(card2).queryByText('Total drawing power')).toBeNull();
  });

  it('lists codes by status with their counts, opens a code history and gives the item a new code', async () => {
    const added: { path: string; body: unknown }[] = [];
    const row = { code: '8901', itemId: 'i1', item: 'Neem soap', group: 'Soaps', unit: 'PCS', default: true, codes: 2, added: '2026-11-01', fromId: 'b1', fromType: 'purchase', fromNo: 'P-1', party: 'Sharma', in: 10, out: 2, stock: 8, bills: 3, last: '2026-12-10' };
    fakeServer({
      'GET /api/barcodes': () => ({ body: { status: 'all', counts: { all: 7, many: 1, new: 2, unused: 3, none: 4 }, total: 1, sum: { in: 10, out: 2, stock: 8 }, rows: [row] } }),
      'GET /api/barcodes/history': () => ({ body: { ...row, codes: ['8901', '8902'], rows: [move({})] } }),
      'POST /api/items/{id}/barcodes': ({ path, body }) => {
        added.push({ path, body });
        return body.code === '8901' ? { status: 400, body: { error: 'Code 8901 is already used by Neem soap' } } : { body: { id: 'i1', name: 'Neem soap' } };
      },
    });
    render(<BarcodesView rights={owner} currency="INR" />);
    const status = screen.getByRole('combobox', { name: 'Show' });
    await within(status).findByRole('option', { name: 'Never billed (3)' });
    const table = screen.getByRole('table', { name: 'Barcodes' });
    fireEvent.click(await within(table).findByText('Neem soap'));
    const dialog = await screen.findByRole('dialog', { name: '8901' });
    await within(dialog).findByText(/Codes: 8901, 8902/);
    const box = within(dialog).getByRole('textbox', { name: 'New code' });
    fireEvent.change(box, { target: { value: '8901' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Give the item this code' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Code 8901 is already used by Neem soap');
    fireEvent.change(box, { target: { value: ' 8903 ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Give the item this code' }));
    expect((await within(dialog).findByRole('status')).textContent).toBe('Code 8903 added');
    expect(added[1]).toEqual({ path: '/api/items/i1/barcodes', body: { code: '8903' } });
  });

  it('shows sizes and colours with sale amounts only for those with the bills right', async () => {
    const report = {
      from: '', to: '2026-12-15', low: 2,
      items: [{ id: 'k', name: 'Kurta', group: 'Garments', unit: 'PCS', sold: 5, bought: 10, amount: 0, stock: 5, cells: [{ itemId: 'k-m', size: 'M', colour: 'Red', sold: 5, bought: 10, amount: 0, stock: 5 }] }],
      sizes: [{ name: 'M', sold: 5, amount: 0, stock: 5 }], colours: [], short: [{ itemId: 'k-m', parentId: 'k', name: 'Kurta', size: 'M', colour: 'Red', stock: 1, sold: 5 }],
    };
    fakeServer({ 'GET /api/reports/variants': () => ({ body: report }) });
    render(<VariantsView rights={counter} currency="INR" />);
    const item = await screen.findByTestId('variantItem');
    expect(within(item).getByText('M · Red')).toBeTruthy();
    expect(within(item).queryByRole('columnheader', { name: 'Amount' })).toBeNull();
    expect(screen.getByRole('table', { name: 'Running short' }).textContent).toContain('Kurta');
  });

  it('groups stock by the dimension picked and opens the items under a value', async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/lots/attrs': ({ query: q }) => {
        asked.push(q.toString());
        const items = q.get('value');
        return {
          body: {
            by: q.get('by') || 'size', dims: [{ by: 'size' }, { by: 'attr:brand', name: 'Brand' }],
            rows: items ? [{ id: 'i1', name: 'Kurta M', unit: 'PCS', items: 1, in: 4, out: 1, stock: 3, value: 900 }] : [{ id: 'm', name: 'M', items: 2, in: 8, out: 2, stock: 6, value: 1800 }],
            total: 1, sum: { id: '', name: '', items: 2, in: 8, out: 2, stock: 6, value: 1800 },
          },
        };
      },
    });
    render(<AttrStockView rights={owner} currency="INR" />);
    const by = screen.getByRole('combobox', { name: 'By' });
    await within(by).findByRole('option', { name: 'Brand' });
    expect(within(by).getByRole('option', { name: 'Size' })).toBeTruthy();
    fireEvent.click(await screen.findByText('M'));
    await screen.findByText('Kurta M');
    expect(asked[asked.length - 1]).toBe('value=m&name=M&offset=0&limit=50');
    fireEvent.change(by, { target: { value: 'attr:brand' } });
    await waitFor(() => expect(asked[asked.length - 1]).toBe('by=attr%3Abrand&offset=0&limit=50'));
  });
});
