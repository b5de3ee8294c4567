import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { billsFor, duesRights, moneyVoucher, PartyDues, type DueBill } from './PartyDues';

const bill = (id: string, no: string, due: number, sign: number): DueBill => ({ id, vtype: sign > 0 ? 'sale' : 'purchase', no, date: '2026-12-01', total: 50000, due, sign });
const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });

describe('PartyDues', () => {
  afterEach(cleanup);

  it.each([
    ['the owner', owner, { kinds: ['receipt', 'payment'], link: true }],
    ['staff who take receipts', staff({ vouchers: ['sale', 'receipt'] }), { kinds: ['receipt'], link: false }],
    ['staff who edit bills and pay', staff({ vouchers: ['payment'], editBills: true }), { kinds: ['payment'], link: true }],
    ['staff with no money vouchers', staff({ vouchers: ['sale'], editBills: true }), { kinds: [], link: true }],
  ])('%s gets %j', (_, me, want) => {
    expect(duesRights(me)).toEqual(want);
  });

  it('offers a receipt the bills owed to the shop and a payment the bills the shop owes, only while something is due', () => {
    const bills = [bill('s1', 'A-1', 100, 1), bill('s2', 'A-2', 0, 1), bill('p1', 'P-1', 500, -1)];
    expect(billsFor('receipt', bills).map((b) => b.no)).toEqual(['A-1']);
    expect(billsFor('payment', bills).map((b) => b.no)).toEqual(['P-1']);
  });

  it.each([
    [{ amount: '400', ticked: { s1: '400' } }, { body: { id: 'v1', kind: 'receipt', money: 'cash', lines: [{ account: 'p:p1', amount: 40000 }], bills: [{ saleId: 's1', amount: 40000 }] } }],
    [{ amount: '12.5', ticked: {}, date: '2026-12-02', narration: ' advance ' }, { body: { id: 'v1', kind: 'receipt', money: 'cash', lines: [{ account: 'p:p1', amount: 1250 }], date: '2026-12-02', narration: 'advance' } }],
    [{ amount: '0', ticked: {} }, { problem: 'badMoney', field: 'amount' }],
    [{ amount: 'ten', ticked: {} }, { problem: 'badMoney', field: 'amount' }],
    [{ amount: '10', ticked: { s1: '1.234' } }, { problem: 'badMoney', field: 'againstBill' }],
  ])('a draft %j is sent as %j', (over, want) => {
    const d = { kind: 'receipt' as const, date: '', money: 'cash', narration: '', ...over };
    expect(moneyVoucher('p1', d, 'v1')).toEqual(want);
  });

  it('takes a receipt against a ticked bill, shows the dues the server answers after, and says why a voucher is refused', async () => {
    let due = 60000;
    let refuse = true;
    const calls = fakeServer({
      'GET /api/parties/{id}/dues': () => ({ body: { party: { id: 'p1', name: 'Ravi', balance: due }, opening: 0, bills: [bill('s1', 'A-1', due, 1), bill('pb', 'P-9', 3000, -1)], freeIn: 0, freeOut: 0 } }),
      'GET /api/accounts': () => ({ body: { groups: [], accounts: [
        { id: 'cash', name: 'Cash', groupId: 'cash_in_hand' }, { id: 'upi', name: 'UPI / Bank', groupId: 'bank_accounts' }, { id: 'rent', name: 'Rent', groupId: 'indirect_expenses' },
      ] } }),
      'POST /api/entries': ({ body }) => {
        if (refuse) {
          refuse = false;
          return { status: 400, body: { error: 'Debit (400.00) and credit (500.00) must be equal' } };
        }
        due -= body.bills[0].amount;
        return { body: { ...body, series: 'RV', no: 3 } };
      },
    });
    render(<PartyDues partyId="p1" config={config()} me={owner} />);
    await screen.findByText('A-1');
    fireEvent.click(screen.getByText('Take money'));
    const form = await screen.findByRole('form');
    expect(within(form).getAllByRole('option').map((o) => o.textContent)).toEqual(['Cash', 'UPI / Bank']);
    // A receipt does not settle the shop's own purchase.
    expect(screen.queryByText('P-9')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'A-1' }));
    fireEvent.change(document.querySelector('input[name="against-s1"]')!, { target: { value: '400' } });
    fireEvent.change(within(form).getByRole('textbox', { name: 'Amount' }), { target: { value: '400' } });
    fireEvent.change(within(form).getByRole('combobox'), { target: { value: 'upi' } });
    fireEvent.click(within(form).getByText('Save'));
    await screen.findByText('Debit (400.00) and credit (500.00) must be equal');
    fireEvent.click(within(form).getByText('Save'));
    await screen.findByText('Voucher RV-3 saved');
    const posts = calls.filter((c) => c.method === 'POST');
    expect(posts[1].body).toMatchObject({ kind: 'receipt', money: 'upi', lines: [{ account: 'p:p1', amount: 40000 }], bills: [{ saleId: 's1', amount: 40000 }] });
    // The retry after a refusal is the same voucher.
    expect(posts[1].body.id).toBe(posts[0].body.id);
    const row = (await screen.findByText('200.00')).closest('tr')!;
    expect(row.textContent).toContain('A-1');
  });

  it('settles free money through the server and shows its answer', async () => {
    const calls = fakeServer({
      'GET /api/parties/{id}/dues': () => ({ body: { party: { id: 'p1', name: 'Ravi', balance: 0 }, opening: 0, bills: [bill('s1', 'A-1', 60000, 1)], freeIn: 50000, freeOut: 0 } }),
      'POST /api/parties/{id}/dues/link': () => ({ body: { party: { id: 'p1', name: 'Ravi', balance: 0 }, opening: 0, bills: [bill('s1', 'A-1', 10000, 1)], freeIn: 0, freeOut: 0 } }),
    });
    render(<PartyDues partyId="p1" config={config()} me={owner} />);
    await screen.findByText('600.00');
    expect(screen.getByTestId('duesSums').textContent).toContain('Money received, not against a bill 500.00');
    fireEvent.click(screen.getByText('Settle free money against the oldest bills'));
    await screen.findByText('100.00');
    expect(calls.some((c) => c.method === 'POST' && c.path === '/api/parties/p1/dues/link')).toBe(true);
    expect(screen.queryByText('Settle free money against the oldest bills')).toBeNull();
  });

  it('shows nothing to staff who make no money vouchers and asks nothing', () => {
    const calls = fakeServer({});
    render(<PartyDues partyId="p1" config={config()} me={staff({ vouchers: ['sale'] })} />);
    expect(screen.queryByText('Unpaid bills')).toBeNull();
    expect(calls.length).toBe(0);
  });
});
