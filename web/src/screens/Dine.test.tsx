import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import type { DineOrder, Floor, MenuItem } from '../lib/types-dine';
import { config, fakeServer } from '../test/fakeServer';
import { Dine } from './Dine';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const waiter = { id: 'u2', name: 'Ravi', role: 'user', perms: { job: 'waiter' } };
const size = (id: string, name: string, price: number) => ({ id, name, colour: '', price, mrp: 0, barcode: '', off: false, opening: 0, stock: 0 });
const menu: MenuItem[] = [
  { id: 'd1', name: 'Paneer Tikka', groupId: 'g1', group: 'Starters', unit: 'PLT', price: 18000, taxBp: 500, off: false, sizes: [size('d1h', 'Half', 18000), size('d1f', 'Full', 32000)], addons: ['No onion'] },
  { id: 'd2', name: 'Sweet Lassi', groupId: 'g2', group: 'Drinks', unit: 'GLS', price: 6000, taxBp: 500, off: false, sizes: [], addons: [] },
  { id: 'd3', name: 'Kulfi', groupId: 'g2', group: 'Drinks', unit: 'PC', price: 5000, taxBp: 500, off: true, sizes: [], addons: [] },
];
const order = (over: Partial<DineOrder> = {}): DineOrder => ({
  id: 'o1', day: '2026-12-15', no: 3, channel: 'dine', tableId: 't2', table: '2', status: 'open', mergedInto: '',
  guests: 2, waiter: 'Ravi', partyName: '', partyMobile: '', address: '', note: '', source: '', saleId: '', reason: '',
  openedAt: '', openedBy: '', closedAt: '', lastKot: '', qty: 3, total: 70350, unprinted: 0, ready: 0,
  items: [{ itemId: 'd1f', name: 'Paneer Tikka (Full)', unit: 'PLT', price: 32000, taxBp: 500, note: '', qty: 2 }, { itemId: 'd2', name: 'Sweet Lassi', unit: 'GLS', price: 6000, taxBp: 500, note: '', qty: 1 }],
  kots: [], log: [], ...over,
});
const floor = (orders: DineOrder[]): Floor => ({
  tables: [{ id: 't1', name: '1', area: '', seats: 4 }, { id: 't2', name: '2', area: 'Garden', seats: 4 }, { id: 't3', name: '3', area: '', seats: 2 }],
  orders,
  kitchens: { stations: [{ id: 'main', name: '', printer: '-' }], groups: {} },
});

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

describe('the restaurant floor', () => {
  it("shows every table with its state and the order's figures as the main computer gives them", async () => {
    fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([order(), order({ id: 'o2', tableId: 't3', table: '3', status: 'billing', total: 12345, qty: 1 }), order({ id: 'o9', channel: 'takeaway', tableId: '', table: '', no: 9, ready: 1, total: 6000, qty: 1 })]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'GET /api/dine/setup': () => ({ body: { setup: { done: true, dishes: 3, samples: 0, groups: 2, tables: 3 }, offer: false } }),
    });
    render(<Dine config={config()} me={owner} />);
    const t2 = await screen.findByRole('button', { name: 'Table 2' });
    expect(t2.textContent).toContain('Eating');
    expect(t2.textContent).toContain('3 · 703.50');
    expect(screen.getByRole('button', { name: 'Table 1' }).textContent).toContain('Free');
    expect(screen.getByRole('button', { name: 'Table 3' }).textContent).toContain('123.45');
    expect(screen.getByRole('button', { name: 'Table 3' }).textContent).toContain('Bill being made');
    expect(screen.getByText('Parcel #9').closest('button')!.textContent).toContain('Dishes ready');
  });

  it('offers the menu setup to the owner of a new restaurant until put off for later', async () => {
    fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([]) }),
      'GET /api/dine/menu': () => ({ body: [] }),
      'GET /api/dine/setup': () => ({ body: { setup: { done: false, dishes: 0, samples: 0, groups: 0, tables: 12 }, offer: true } }),
      'GET /api/dine/kitchen': () => ({ body: { stations: [], groups: {}, tables: [], tickets: [] } }),
    });
    render(<Dine config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Later' }));
    await screen.findByRole('button', { name: 'Table 1' });
    cleanup();
    render(<Dine config={config()} me={owner} />);
    await screen.findByRole('button', { name: 'Table 1' });
    expect(screen.queryByRole('button', { name: 'Later' })).toBeNull();
  });
});

describe("a waiter's order", () => {
  it('needs a size, sends the ticket once even when the first answer is lost, and starts a new ticket after', async () => {
    let lose = true;
    const stored = new Map<string, number>();
    const calls = fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'GET /api/dine/orders/{id}': () => ({ body: order() }),
      'POST /api/dine/kots': ({ body }) => {
        stored.set(body.id, (stored.get(body.id) ?? 0) + 1);
        // The ticket reaches the main computer but its answer is lost.
        if (lose) {
          lose = false;
          return 'offline';
        }
        return { body: { order: order(), kot: body.id } };
      },
    });
    render(<Dine config={config()} me={waiter} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Table 1' }));
    fireEvent.change(document.querySelector('input[name=waiter]')!, { target: { value: 'Ravi' } });
    fireEvent.change(document.querySelector('input[name=guests]')!, { target: { value: '2' } });
    expect((screen.getByText('Kulfi').closest('button') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Paneer Tikka'));
    const picker = screen.getByRole('dialog', { name: 'Paneer Tikka' });
    expect((within(picker).getByRole('button', { name: 'Add' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(picker).getByText(/Full/));
    fireEvent.click(within(picker).getByText('No onion'));
    fireEvent.change(within(picker).getByLabelText('Cooking note'), { target: { value: 'less oil' } });
    fireEvent.click(within(picker).getByRole('button', { name: 'Add' }));
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Sweet Lassi'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Sweet Lassi' })).getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'More Sweet Lassi' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    await screen.findByText(/The KOT was not sent/);
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    await screen.findByText('KOT sent to the kitchen');
    const posts = calls.filter((c) => c.path === '/api/dine/kots');
    expect(posts).toHaveLength(2);
    expect(posts[1].body.id).toBe(posts[0].body.id);
    expect(posts[0].body).toMatchObject({
      orderId: '', channel: 'dine', tableId: 't1', guests: 2, waiter: 'Ravi',
      lines: [{ itemId: 'd1f', qty: 1, price: 32000, note: 'No onion, less oil' }, { itemId: 'd2', qty: 2, price: 6000, note: '' }],
    });
    // The order as stored now shows; its total is the main computer's.
    expect(within(await screen.findByTestId('running')).getByTestId('orderTotal').textContent).toBe('703.50');
    // A next ticket goes to the same order under a new id.
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Sweet Lassi'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Sweet Lassi' })).getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/dine/kots')).toHaveLength(3));
    const third = calls.filter((c) => c.path === '/api/dine/kots')[2].body;
    expect(third.id).not.toBe(posts[0].body.id);
    expect(third.orderId).toBe('o1');
  });

  it("shows the server's refusal in its own words and keeps the dishes", async () => {
    fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'POST /api/dine/kots': () => ({ status: 400, body: { error: 'Sweet Lassi is finished for today. Remove it from the order.' } }),
    });
    render(<Dine config={config()} me={waiter} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Table 1' }));
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Sweet Lassi'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Sweet Lassi' })).getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Sweet Lassi is finished for today. Remove it from the order.');
    expect(within(screen.getByTestId('cart')).getByText('Sweet Lassi')).toBeTruthy();
  });

  it('cancels dishes with a reason, shifts, and bills the table for the total the main computer worked out', async () => {
    let current = order();
    const calls = fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([current]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'GET /api/dine/setup': () => ({ body: { setup: { done: true, dishes: 3, samples: 0, groups: 2, tables: 3 }, offer: false } }),
      'GET /api/dine/orders/{id}': () => ({ body: current }),
      'POST /api/dine/orders/{id}/cancel-items': ({ body }) => {
        current = order({ items: [{ ...order().items![0], qty: 1 }, order().items![1]], total: 38100, qty: 2 });
        return { body: { order: current, kot: body.id } };
      },
      'POST /api/dine/orders/{id}/shift': () => {
        current = { ...current, tableId: 't1', table: '1' };
        return { body: { order: current, kot: '' } };
      },
      'POST /api/dine/orders/{id}/billing': ({ body }) => {
        current = { ...current, status: body.on ? 'billing' : 'open' };
        return { body: { order: current, kot: '' } };
      },
      'POST /api/sales': ({ body }) => {
        current = { ...current, status: 'closed', saleId: body.id };
        return { body: { id: body.id, billNo: 41, total: 38100 } };
      },
    });
    render(<Dine config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Table 2' }));
    await screen.findByTestId('running');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel dishes' }));
    const dlg = screen.getByRole('dialog', { name: 'Cancel dishes' });
    fireEvent.click(within(dlg).getByRole('button', { name: 'More Paneer Tikka (Full)' }));
    fireEvent.change(within(dlg).getByLabelText('Reason'), { target: { value: 'Guest changed mind' } });
    fireEvent.click(within(dlg).getByRole('button', { name: 'Cancel dishes' }));
    await waitFor(() => expect(screen.getByTestId('orderTotal').textContent).toBe('381.00'));
    const cancel = calls.find((c) => c.path === '/api/dine/orders/o1/cancel-items')!.body;
    expect(cancel).toMatchObject({ reason: 'Guest changed mind', lines: [{ itemId: 'd1f', qty: 1, price: 32000, note: '' }] });
    expect(cancel.id).toMatch(/^[0-9a-f]{32}$/);

    fireEvent.click(screen.getByRole('button', { name: 'Shift table' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Shift to table' })).getByRole('button', { name: 'Table 1' }));
    await screen.findByRole('heading', { name: 'Table 1' });
    expect(calls.find((c) => c.path === '/api/dine/orders/o1/shift')!.body).toEqual({ tableId: 't1' });

    fireEvent.click(screen.getByRole('button', { name: 'Bill' }));
    const bill = await screen.findByRole('dialog', { name: 'Bill' });
    expect(within(bill).getByTestId('billTotal').textContent).toBe('381.00');
    fireEvent.click(within(bill).getByRole('button', { name: 'UPI' }));
    fireEvent.click(within(bill).getByRole('button', { name: 'Save bill' }));
    await screen.findByText(/Bill 41 saved/);
    const sale = calls.find((c) => c.path === '/api/sales')!.body;
    expect(sale).toMatchObject({
      vtype: 'sale', dineOrder: 'o1',
      lines: [{ itemId: 'd1f', qty: 1, price: 32000, disc: 0 }, { itemId: 'd2', qty: 1, price: 6000, disc: 0 }],
      payments: [{ mode: 'upi', amount: 38100 }],
    });
    expect(await screen.findByText('This order is billed.')).toBeTruthy();
  });

  it('reloads the open order when another device changes it', async () => {
    let current = order();
    fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([current]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'GET /api/dine/orders/{id}': () => ({ body: current }),
    });
    render(<Dine config={config()} me={waiter} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Table 2' }));
    await waitFor(() => expect(screen.getByTestId('orderTotal').textContent).toBe('703.50'));
    current = order({ total: 76350, qty: 4, ready: 2 });
    publishForTest('dine');
    await waitFor(() => expect(screen.getByTestId('orderTotal').textContent).toBe('763.50'));
    expect(screen.getByRole('button', { name: 'Served (2)' })).toBeTruthy();
    // A waiter without the right to change bills is offered no cancel.
    expect(screen.queryByRole('button', { name: 'Cancel dishes' })).toBeNull();
  });

  it('a waiter is offered no Bill, so the order never moves into billing, and takes orders in their own name', async () => {
    const calls = fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([order()]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'GET /api/dine/orders/{id}': () => ({ body: order() }),
    });
    localStorage.setItem('zlm.dine.waiter', 'Someone else');
    render(<Dine config={config()} me={waiter} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Table 2' }));
    await screen.findByTestId('running');
    expect(screen.queryByRole('button', { name: 'Bill' })).toBeNull();
    expect((document.querySelector('input[name=waiter]') as HTMLInputElement).value).toBe('Ravi');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
  });

  it('a parcel takes the customer name, mobile and address with its first ticket', async () => {
    const calls = fakeServer({
      'GET /api/dine/floor': () => ({ body: floor([]) }),
      'GET /api/dine/menu': () => ({ body: menu }),
      'POST /api/dine/kots': ({ body }) => ({ body: { order: order({ channel: 'delivery', tableId: '', table: '' }), kot: body.id } }),
    });
    render(<Dine config={config()} me={waiter} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ Delivery' }));
    const party = screen.getByTestId('orderParty');
    fireEvent.change(within(party).getByLabelText('Customer name'), { target: { value: ' Salma ' } });
    fireEvent.change(within(party).getByLabelText('Customer mobile'), { target: { value: '98765 43210' } });
    fireEvent.change(within(party).getByLabelText('Address'), { target: { value: '12 Lake Road' } });
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Sweet Lassi'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Sweet Lassi' })).getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    await waitFor(() => expect(calls.some((c) => c.path === '/api/dine/kots')).toBe(true));
    expect(calls.find((c) => c.path === '/api/dine/kots')!.body).toMatchObject({
      channel: 'delivery', waiter: 'Ravi', partyName: 'Salma', partyMobile: '98765 43210', address: '12 Lake Road',
    });
  });
});
