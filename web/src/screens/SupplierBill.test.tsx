import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { SupplierBill } from './SupplierBill';

const line = (name: string, code = '') => ({ name, code, hsn: '', qty: '2', unit: 'PCS', rate: '45', disc: '', gst: '5', mrp: '', amount: '90' });
const sheet = {
  head: { supplier: 'Gupta Traders', taxId: '09ABCDE1234F1Z5', billNo: 'GT/17' },
  lines: [line('TATA SALT 1KG', '8901'), line('Surf Excel 500g'), line('Odd thing')],
  rows: [],
};
const salt = { id: 'i1', name: 'Tata Salt 1 kg', barcode: '8901', price: 2800, taxBp: 500 };
const surf = { id: 'i2', name: 'Surf Excel 500 g', price: 6000, taxBp: 1800 };
const vim = { id: 'i3', name: 'Vim Bar', price: 1000, taxBp: 1800 };

describe('SupplierBill', () => {
  afterEach(cleanup);

  it('reads the sheet, shows how each line was matched, and learns only the ticked lines, a changed one with its new item', async () => {
    const calls = fakeServer({
      'POST /api/bills/read': () => ({ body: sheet }),
      'POST /api/bills/match': () => ({ body: { party: { id: 'p7', name: 'Gupta Traders' }, items: [{ item: salt, how: 'code' }, { item: surf, how: 'like' }, { item: null, how: '' }] } }),
      'GET /api/items': () => ({ body: [vim] }),
      'POST /api/bills/learn': () => ({ body: { ok: true } }),
    });
    render(<SupplierBill />);
    fireEvent.change(document.querySelector('input[name=billFile]')!, { target: { files: [new File(['x'], 'gupta.xlsx')] } });
    const surfRow = (await screen.findByText('Surf Excel 500g')).closest('tr')!;
    expect(within(surfRow).getByText('A similar name: please check')).toBeTruthy();
    expect(screen.getByText('Found by its code')).toBeTruthy();
    expect(screen.getByText('No item found')).toBeTruthy();
    const match = calls.find((c) => c.path === '/api/bills/match')!.body;
    expect(match).toEqual({
      supplier: { name: 'Gupta Traders', taxId: '09ABCDE1234F1Z5' },
      lines: [{ name: 'TATA SALT 1KG', code: '8901' }, { name: 'Surf Excel 500g', code: '' }, { name: 'Odd thing', code: '' }],
    });

    // The alike match is wrong: untick it. The unmatched line gets an item.
    fireEvent.click(screen.getByLabelText('Right Surf Excel 500g'));
    const odd = screen.getByText('Odd thing').closest('tr')!;
    fireEvent.click(within(odd).getByText('Change'));
    fireEvent.change(within(odd).getByPlaceholderText('Scan or search item'), { target: { value: 'vim' } });
    fireEvent.click(await within(odd).findByText('Vim Bar'));
    expect(within(odd).getByText('Chosen by you')).toBeTruthy();

    fireEvent.click(screen.getByText('Confirm the ticked lines'));
    await screen.findByText('2 lines remembered for the next bill of this supplier.');
    expect(calls.find((c) => c.path === '/api/bills/learn')!.body).toEqual({
      supplier: { id: 'p7', name: 'Gupta Traders', taxId: '09ABCDE1234F1Z5' },
      pairs: [{ name: 'TATA SALT 1KG', itemId: 'i1' }, { name: 'Odd thing', itemId: 'i3' }],
    });
  });

  it("shows the server's sentence for a file it cannot read and asks for no match", async () => {
    const calls = fakeServer({
      'POST /api/bills/read': () => ({ status: 400, body: { error: 'No item lines were found in this sheet.' } }),
    });
    render(<SupplierBill />);
    fireEvent.change(document.querySelector('input[name=billFile]')!, { target: { files: [new File(['x'], 'a.csv')] } });
    expect((await screen.findByRole('alert')).textContent).toBe('No item lines were found in this sheet.');
    await waitFor(() => expect(calls.some((c) => c.path === '/api/bills/match')).toBe(false));
  });
});
