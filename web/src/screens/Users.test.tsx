import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LangContext } from '../lib/i18n';
import { config, fakeServer } from '../test/fakeServer';
import { Users } from './Users';

const staff = { id: 'staff', name: 'Staff', role: 'user', hasPin: false, active: true, perms: {} };
const owner = { id: 'admin', name: 'Admin', role: 'admin', hasPin: true, active: true, perms: {} };

function serve() {
  return fakeServer({
    'GET /api/users': () => ({ body: [owner, staff] }),
    'POST /api/users': ({ body }) => ({ body: { id: 'u9', role: 'user', ...body } }),
    'PUT /api/users/{id}': ({ body }) => ({ body: { id: 'staff', role: 'user', ...body } }),
  });
}

const box = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;

describe('Users', () => {
  afterEach(cleanup);

  it('a new cashier is saved with the sale bill and the rights ticked, under their own names', async () => {
    const calls = serve();
    render(<Users config={config()} onChanged={() => {}} />);
    fireEvent.click(await screen.findByText('+ Add'));
    // Every voucher type and right by its name, none by the server's key.
    expect(screen.getByText('Sale bill')).toBeTruthy();
    expect(screen.getByText("Change an item's rate on a bill")).toBeTruthy();
    expect(screen.queryByText('editPrice')).toBeNull();
    expect(screen.queryByText('seeCost')).toBeNull();
    fireEvent.change(box('userName'), { target: { value: 'Ravi' } });
    fireEvent.change(box('userPin'), { target: { value: '4321' } });
    fireEvent.click(box('v.sale_order'));
    fireEvent.click(box('r.editPrice'));
    fireEvent.change(box('maxDiscount'), { target: { value: '5' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(calls.some((c) => c.method === 'POST')).toBe(true));
    const sent = calls.find((c) => c.method === 'POST')!.body;
    expect(sent.name).toBe('Ravi');
    expect(sent.pin).toBe('4321');
    expect(sent.perms.vouchers).toEqual(['sale', 'sale_challan', 'sale_return', 'sale_challan_return', 'receipt']);
    expect(sent.perms.editPrice).toBe(true);
    expect(sent.perms.bills).toBe(true);
    expect(sent.perms.seeCost).toBe(false);
    expect(sent.perms.maxDiscount).toBe(5);
    expect(sent.perms.job).toBe('');
  });

  it('purchase bills open only with the cost right', async () => {
    const calls = serve();
    render(<Users config={config()} onChanged={() => {}} />);
    fireEvent.click(await screen.findByLabelText('Edit Staff'));
    expect(box('v.purchase').disabled).toBe(true);
    expect(screen.getByText('Purchase bills need “See costs and profit”.')).toBeTruthy();
    fireEvent.click(box('r.seeCost'));
    expect(box('v.purchase').disabled).toBe(false);
    fireEvent.click(box('v.purchase'));
    fireEvent.click(box('active'));
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    const put = calls.find((c) => c.method === 'PUT')!;
    expect(put.path).toBe('/api/users/staff');
    expect(put.body.perms.vouchers).toContain('purchase');
    expect(put.body.active).toBe(false);
  });

  it('the accounts right opens only with the cost right, and says so at its box', async () => {
    const calls = serve();
    render(<Users config={config()} onChanged={() => {}} />);
    fireEvent.click(await screen.findByLabelText('Edit Staff'));
    expect(box('r.accounts').disabled).toBe(true);
    expect(box('r.accounts').closest('label')!.textContent).toContain('Needs “See costs, purchase rates and profit”: the books show costs.');
    fireEvent.click(box('r.seeCost'));
    expect(box('r.accounts').disabled).toBe(false);
    fireEvent.click(box('r.accounts'));
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    const put = calls.find((c) => c.method === 'PUT')!;
    expect(put.body.perms).toMatchObject({ accounts: true, seeCost: true });
  });

  it('a waiter is sent with the job alone', async () => {
    const calls = serve();
    render(<Users config={config()} onChanged={() => {}} />);
    fireEvent.click(await screen.findByLabelText('Edit Staff'));
    fireEvent.change(document.querySelector('select[name="job"]')!, { target: { value: 'waiter' } });
    expect(box('v.sale').disabled || (box('v.sale').closest('fieldset') as HTMLFieldSetElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    const p = calls.find((c) => c.method === 'PUT')!.body.perms;
    expect(p.job).toBe('waiter');
    expect(p.vouchers).toEqual([]);
    expect(p.bills).toBe(false);
  });

  it.each([
    ['hi', 'बिक्री बिल', 'बिल पर सामान का दाम बदलें'],
    ['ar', 'فاتورة بيع', 'تغيير سعر الصنف في الفاتورة'],
  ] as const)('names the rights in %s', async (lang, sale, editPrice) => {
    serve();
    render(
      <LangContext.Provider value={lang}>
        <Users config={config()} onChanged={() => {}} />
      </LangContext.Provider>,
    );
    fireEvent.click(await screen.findByText(/\+ /));
    expect(screen.getByText(sale)).toBeTruthy();
    expect(screen.getByText(editPrice)).toBeTruthy();
  });

  it('the owner made at setup reads as the owner in the screen\'s language, and is edited without rights to tick', async () => {
    serve();
    render(<Users config={config()} onChanged={() => {}} />);
    fireEvent.click(await screen.findByLabelText('Edit Owner'));
    expect((document.querySelector('input[name=userName]') as HTMLInputElement).value).toBe('Owner');
    expect(box('v.sale')).toBeNull();
  });
});
