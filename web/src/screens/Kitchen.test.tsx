import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import type { Kitchen as KitchenData, KitchenTicket } from '../lib/types-dine';
import { fakeServer } from '../test/fakeServer';
import { Kitchen } from './Kitchen';

const cook = { id: 'u3', name: 'Babu', role: 'user', perms: { job: 'kitchen' } };
const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const ticket = (over: Partial<KitchenTicket>): KitchenTicket => ({
  kotId: 'k1', no: 1, kind: 'new', running: false, station: 'main', orderId: 'o1', channel: 'dine', orderNo: 1, tableId: 't2',
  table: '2', waiter: 'Ravi', note: '', reason: '', createdAt: '2026-12-15T19:05:00+05:30', createdBy: 'Ravi',
  lines: [{ ln: 1, name: 'Paneer Tikka (Full)', unit: 'PLT', qty: 2, voided: 0, note: 'No onion', state: '', stateAt: '' }],
  ...over,
});
const kitchen = (tickets: KitchenTicket[]): KitchenData => ({
  stations: [{ id: 'main', name: '', printer: '' }, { id: 'bar', name: 'Bar', printer: '-' }], groups: {}, tables: [], tickets,
});

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const column = (name: string) => screen.getByRole('heading', { name }).closest('section') as HTMLElement;

describe('the kitchen display', () => {
  it('shows a new ticket when the restaurant changes, without a reload, and moves it on through cooking and ready', async () => {
    let tickets: KitchenTicket[] = [];
    const calls = fakeServer({
      'GET /api/dine/kitchen': () => ({ body: kitchen(tickets) }),
      'POST /api/dine/kitchen/bump': ({ body }) => {
        tickets = tickets.map((tk) => (tk.kotId === body.kotId ? { ...tk, lines: tk.lines.map((l) => ({ ...l, state: body.state })) } : tk));
        return { body: { ok: true } };
      },
    });
    render(<Kitchen me={cook} />);
    await screen.findByRole('heading', { name: 'New' });
    expect(screen.queryAllByTestId('ticket')).toHaveLength(0);
    tickets = [ticket({}), ticket({ kotId: 'k2', no: 2, station: 'bar', lines: [{ ln: 1, name: 'Sweet Lassi', unit: 'GLS', qty: 1, voided: 0, note: '', state: '', stateAt: '' }] })];
    publishForTest('dine');
    const card = await within(column('New')).findByRole('article', { name: 'KOT 1 Table 2' });
    expect(card.textContent).toContain('No onion');
    fireEvent.click(within(card).getByRole('button', { name: 'Start cooking' }));
    await within(column('Cooking')).findByRole('article', { name: 'KOT 1 Table 2' });
    expect(calls.find((c) => c.path === '/api/dine/kitchen/bump')!.body).toEqual({ kotId: 'k1', station: 'main', lns: [], state: 'cooking' });
    fireEvent.click(within(column('Cooking')).getByRole('button', { name: 'Ready' }));
    await within(column('Ready')).findByRole('article', { name: 'KOT 1 Table 2' });
    // A kitchen hand cannot mark dishes served.
    expect(within(column('Ready')).queryByRole('button', { name: 'Served' })).toBeNull();

    // One station only: the bar's screen.
    fireEvent.change(screen.getByLabelText('Kitchen'), { target: { value: 'bar' } });
    await waitFor(() => expect(screen.getAllByTestId('ticket')).toHaveLength(1));
    expect(screen.getByTestId('ticket').textContent).toContain('Sweet Lassi');
    expect(localStorage.getItem('zlm.kds.station')).toBe('bar');
  });

  it('marks a dish, or one size of it, finished for today and back', async () => {
    let off = new Set<string>(['d2']);
    const menu = () => [
      { id: 'd1', name: 'Dal', groupId: '', group: '', unit: '', price: 100, taxBp: 0, off: false, addons: [], sizes: [
        { id: 'd1h', name: 'Half', colour: '', price: 100, mrp: 0, barcode: '', off: off.has('d1h'), opening: 0, stock: 0 },
        { id: 'd1f', name: 'Full', colour: '', price: 180, mrp: 0, barcode: '', off: off.has('d1f'), opening: 0, stock: 0 }] },
      { id: 'd2', name: 'Kulfi', groupId: '', group: '', unit: '', price: 50, taxBp: 0, off: off.has('d2'), addons: [], sizes: [] },
    ];
    const calls = fakeServer({
      'GET /api/dine/kitchen': () => ({ body: kitchen([]) }),
      'GET /api/dine/menu': () => ({ body: menu() }),
      'POST /api/items/{id}/off': ({ path, body }) => {
        const id = path.split('/')[3];
        off = new Set([...off].filter((x) => x !== id));
        if (body.off) off.add(id);
        return { body: { off: body.off } };
      },
    });
    render(<Kitchen me={cook} />);
    const list = await screen.findByTestId('dishesOff');
    await waitFor(() => expect(within(list).getByRole('button', { name: 'Kulfi' }).getAttribute('aria-pressed')).toBe('true'));
    fireEvent.click(within(list).getByRole('button', { name: 'Dal (Full)' }));
    await waitFor(() => expect(within(list).getByRole('button', { name: 'Dal (Full)' }).getAttribute('aria-pressed')).toBe('true'));
    fireEvent.click(within(list).getByRole('button', { name: 'Kulfi' }));
    await waitFor(() => expect(within(list).getByRole('button', { name: 'Kulfi' }).getAttribute('aria-pressed')).toBe('false'));
    expect(calls.filter((c) => c.method === 'POST').map((c) => [c.path, c.body])).toEqual([
      ['/api/items/d1f/off', { off: true }],
      ['/api/items/d2/off', { off: false }],
    ]);
    expect(within(list).getByRole('button', { name: 'Dal (Half)' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('bumps a single dish, shows a cancel with its reason, and lets an order taker serve a ready ticket', async () => {
    const calls = fakeServer({
      'GET /api/dine/kitchen': () => ({
        body: kitchen([
          ticket({ lines: [{ ln: 1, name: 'Dal', unit: '', qty: 1, voided: 0, note: '', state: '', stateAt: '' }, { ln: 2, name: 'Naan', unit: '', qty: 4, voided: 1, note: '', state: 'cooking', stateAt: '' }] }),
          ticket({ kotId: 'c1', no: 3, kind: 'cancel', reason: 'Guest left', lines: [{ ln: 1, name: 'Naan', unit: '', qty: 1, voided: 0, note: '', state: '', stateAt: '' }] }),
          ticket({ kotId: 'k9', no: 9, orderId: 'o9', channel: 'takeaway', orderNo: 9, table: '', lines: [{ ln: 1, name: 'Kulfi', unit: '', qty: 1, voided: 0, note: '', state: 'ready', stateAt: '' }] }),
        ]),
      }),
      'POST /api/dine/kitchen/bump': () => ({ body: { ok: true } }),
      'POST /api/dine/orders/{id}/served': () => ({ body: { order: {}, kot: '' } }),
    });
    render(<Kitchen me={owner} />);
    const first = await within(await waitFor(() => column('New'))).findByRole('article', { name: 'KOT 1 Table 2' });
    expect(first.textContent).toContain('(−1)');
    fireEvent.click(within(first).getByRole('button', { name: '1 Dal New' }));
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/dine/kitchen/bump')).toHaveLength(1));
    expect(calls.find((c) => c.path === '/api/dine/kitchen/bump')!.body).toEqual({ kotId: 'k1', station: 'main', lns: [1], state: 'cooking' });
    const cancel = screen.getByRole('article', { name: 'KOT 3 Table 2' });
    expect(cancel.textContent).toContain('Cancelled: Guest left');
    fireEvent.click(within(cancel).getByRole('button', { name: 'Seen' }));
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/dine/kitchen/bump')).toHaveLength(2));
    expect(calls.filter((c) => c.path === '/api/dine/kitchen/bump')[1].body).toMatchObject({ kotId: 'c1', state: 'ready' });
    fireEvent.click(within(screen.getByRole('article', { name: 'KOT 9 Parcel #9' })).getByRole('button', { name: 'Served' }));
    await waitFor(() => expect(calls.some((c) => c.path === '/api/dine/orders/o9/served')).toBe(true));
  });
});
