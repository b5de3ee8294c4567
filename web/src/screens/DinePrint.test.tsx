import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { DineOrder, Floor, MenuItem } from '../lib/types-dine';
import { config, fakeServer } from '../test/fakeServer';

// Drawing needs a real browser; here a ticket is one made-up image.
vi.mock('../lib/printing', async (orig) => ({
  ...(await orig<typeof import('../lib/printing')>()),
  drawBillPages: vi.fn(async () => ['UE5HMQ==']),
}));
const { Dine } = await import('./Dine');

const waiter = { id: 'u2', name: 'Ravi', role: 'user', perms: { job: 'waiter' } };
const menu: MenuItem[] = [{ id: 'd2', name: 'Sweet Lassi', groupId: 'g2', group: 'Drinks', unit: 'GLS', price: 6000, taxBp: 500, off: false, sizes: [], addons: [] }];
const order = (kot: string): DineOrder => ({
  id: 'o1', day: '2026-12-15', no: 3, channel: 'dine', tableId: 't1', table: '1', status: 'open', mergedInto: '',
  guests: 0, waiter: 'Ravi', partyName: '', partyMobile: '', address: '', note: '', source: '', saleId: '', reason: '',
  openedAt: '', openedBy: '', closedAt: '', lastKot: kot, qty: 1, total: 6300, unprinted: 1, ready: 0,
  items: [{ itemId: 'd2', name: 'Sweet Lassi', unit: 'GLS', price: 6000, taxBp: 500, note: '', qty: 1 }],
  kots: [{
    id: kot, no: 1, kind: 'new', table: '1', reason: '', createdAt: '', createdBy: 'Ravi', printedAt: '',
    lines: [{ itemId: 'd2', name: 'Sweet Lassi', unit: 'GLS', qty: 1, price: 6000, note: '', station: 'main', state: '', printedAt: '', voided: 0 }],
  }],
  log: [],
});
// One kitchen station with no printer of its own: the device decides.
const floor: Floor = { tables: [{ id: 't1', name: '1', area: '', seats: 4 }], orders: [], kitchens: { stations: [{ id: 'main', name: '', printer: '' }], groups: {} } };

beforeEach(() => localStorage.clear());
afterEach(cleanup);

it('prints kitchen tickets by themselves only once this device has a printer, and to that printer', async () => {
  const calls = fakeServer({
    'GET /api/dine/floor': () => ({ body: floor }),
    'GET /api/dine/menu': () => ({ body: menu }),
    'GET /api/dine/orders/{id}': () => ({ body: order('k1') }),
    'GET /api/printers': () => ({ body: { supported: true, printers: [{ name: 'Kitchen TM-T82', kind: 'thermal', dots: 576 }], auto: {} } }),
    'POST /api/dine/kots': ({ body }) => ({ body: { order: order(body.id), kot: body.id } }),
    'POST /api/dine/kots/{id}/print': () => ({ body: { printer: 'Kitchen TM-T82' } }),
  });
  const sendLassi = async () => {
    fireEvent.click(within(screen.getByTestId('menu')).getByText('Sweet Lassi'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Sweet Lassi' })).getByRole('button', { name: 'Add' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send KOT' }));
    await screen.findByText('KOT sent to the kitchen');
  };
  render(<Dine config={config()} me={waiter} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Table 1' }));
  const auto = (await screen.findByRole('checkbox', { name: 'Print KOTs on this device' })) as HTMLInputElement;
  expect(auto.disabled).toBe(true);
  expect(auto.checked).toBe(false);
  screen.getByText('Tickets print by themselves once a printer is chosen here or for the kitchen.');
  await sendLassi();
  expect(calls.some((c) => c.path.endsWith('/print'))).toBe(false);

  const pick = screen.getByRole('combobox', { name: 'Kitchen-ticket printer of this device' });
  await within(pick).findByRole('option', { name: 'Kitchen TM-T82' });
  fireEvent.change(pick, { target: { value: 'Kitchen TM-T82' } });
  expect(localStorage.getItem('zlm.dine.kotPrinter')).toBe('Kitchen TM-T82');
  expect((screen.getByRole('checkbox', { name: 'Print KOTs on this device' }) as HTMLInputElement).checked).toBe(true);
  await sendLassi();
  await waitFor(() => expect(calls.some((c) => c.path.endsWith('/print'))).toBe(true));
  expect(calls.find((c) => c.path.endsWith('/print'))!.body).toMatchObject({ printer: 'Kitchen TM-T82', layout: 'thermal' });
});
