import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { config, fakeServer } from './test/fakeServer';
import type { Config } from './lib/types';

function serve(c: Config) {
  fakeServer({ 'GET /api/config': () => ({ body: c }), 'GET /api/items': () => ({ body: [] }) });
}

describe('App', () => {
  // The screens are fetched when first shown; here that means compiling them,
  // which on a busy machine outlasts a wait for the screen: they are compiled
  // up front, and a wait for a screen allows for a busy machine.
  beforeAll(async () => {
    configure({ asyncUtilTimeout: 10000 });
    await Promise.all([
      import('./screens/Counter'), import('./screens/Setup'), import('./screens/Profile'), import('./screens/Items'),
      import('./screens/Bills'), import('./screens/Users'), import('./screens/Parties'),
    ]);
  }, 120000);
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it.each([
    ['a shop not set up gets the setup screen', config({ configured: false }), 'Set up your shop'],
    ['nobody signed in gets the sign-in screen', config({ auth: { mode: 'all', me: null, users: [], canLogout: false, main: true } }), 'Who is billing?'],
  ])('%s', async (_, c, heading) => {
    serve(c);
    render(<App />);
    await screen.findByRole('heading', { name: heading });
  });

  it.each([
    ['the owner', 'admin', '', ['Counter', 'Items', 'Bills', 'Purchases & orders', 'Parties', 'Vouchers', 'Books', 'Stock', 'Stock audits', 'Shop', 'Users', 'Print settings', 'Tax returns', 'Profit', 'Imports', 'Backups', 'WhatsApp', 'Software']],
    ['staff', 'user', '', ['Counter', 'Items', 'Bills', 'Purchases & orders', 'Parties', 'Vouchers', 'Books', 'Stock', 'Stock audits', 'Imports']],
    ["a restaurant's owner", 'admin', 'restaurant', ['Counter', 'Items', 'Bills', 'Purchases & orders', 'Parties', 'Vouchers', 'Books', 'Stock', 'Stock audits', 'Shop', 'Users', 'Print settings', 'Floor', 'Kitchen', 'Tax returns', 'Profit', 'Imports', 'Backups', 'WhatsApp', 'Software']],
  ])('%s sees the tabs of their role', async (_, role, sector, tabs) => {
    serve(config({ auth: { mode: 'all', me: { id: 'u', name: 'Ravi', role }, users: [], canLogout: true, main: false }, ...(sector ? { mask: { sector, name: { en: 'Restaurant' } } } : {}) }));
    render(<App />);
    await screen.findByPlaceholderText('Scan or search item');
    const shown = Array.from(document.querySelectorAll('nav button')).map((b) => b.textContent);
    expect(shown).toEqual(tabs);
    expect(screen.getByText('Sign out (Ravi)')).toBeTruthy();
    await waitFor(() => expect(document.title).toBe('Counter · Asha Stores'));
  });

  it('shows the shop language from its profile, right to left for Arabic', async () => {
    serve(config({ company: { ...config().company, lang: 'ar' } }));
    render(<App />);
    await screen.findByPlaceholderText('امسح أو ابحث عن صنف');
    await waitFor(() => expect(document.documentElement.dir).toBe('rtl'));
  });

  it('says the main computer cannot be reached when the first call gets no answer', async () => {
    fakeServer({ 'GET /api/config': () => 'offline' });
    render(<App />);
    await screen.findByText(/main computer cannot be reached/);
  });

  it('a phone waiting for the owner says so, goes on by itself once let in, and can sign out', async () => {
    const waiting = config({ auth: { mode: 'all', me: null, users: [], canLogout: true, main: false, remote: true, waiting: 'Ravi' } });
    let now = waiting;
    const calls = fakeServer({
      'GET /api/config': () => ({ body: now }),
      'GET /api/items': () => ({ body: [] }),
      'POST /api/auth/logout': () => {
        now = config({ auth: { mode: 'all', me: null, users: [{ id: 'u2', name: 'Ravi', role: 'user' }], canLogout: false, main: false, remote: true } });
        return { body: { ok: true } };
      },
    });
    const first = render(<App />);
    await screen.findByRole('heading', { name: 'Ravi, the owner has to say yes once for this phone.' });
    screen.getByText(/tap “Let in”.*goes on by itself/);
    // The owner lets the phone in: the next look at the sign-in information opens the counter.
    now = config({ auth: { mode: 'all', me: { id: 'u2', name: 'Ravi', role: 'user' }, users: [], canLogout: true, main: false, remote: true } });
    await screen.findByPlaceholderText('Scan or search item', {}, { timeout: 20000 });
    first.unmount();
    now = waiting;
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    await screen.findByRole('heading', { name: 'Who is billing?' });
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/auth/logout']);
  });

  it.each([
    ['the owner on the main computer', 'admin', true, ['/api/update', '/api/remote']],
    ['the owner on a phone', 'admin', false, ['/api/remote']],
    ['staff', 'user', true, []],
  ])('%s is asked about updates and waiting phones as the bars need', async (_, role, main, asked) => {
    const calls = fakeServer({
      'GET /api/config': () => ({ body: config({ auth: { mode: 'all', me: { id: 'u', name: 'Ravi', role }, users: [], canLogout: true, main } }) }),
      'GET /api/items': () => ({ body: [] }),
      'GET /api/update': () => ({ body: { enabled: true, version: '1.4.0', state: 'ready', latest: '1.5.0', main } }),
      'GET /api/remote': () => ({
        body: { possible: true, enabled: true, main, status: { on: true, online: true }, log: [],
          devices: [{ id: 'd1', userId: 'u2', user: 'Meena', device: 'Phone', ip: '', since: '', seen: '', approved: false }] },
      }),
    });
    render(<App />);
    await screen.findByPlaceholderText('Scan or search item');
    if (asked.includes('/api/update')) await screen.findByText('New version 1.5.0 is ready.');
    if (asked.includes('/api/remote')) await screen.findByText('Meena (Phone) wants to open the shop from outside.');
    const barCalls = () => calls.filter((c) => c.path === '/api/update' || c.path === '/api/remote').map((c) => c.path).sort();
    expect(barCalls()).toEqual([...asked].sort());
    expect(screen.queryByText('New version 1.5.0 is ready.') !== null).toBe(asked.includes('/api/update'));
  });

  it('a bill opened for a change goes to the counter, survives a reload, and comes back to the bill changed', async () => {
    const stored = {
      id: 'b1', vtype: 'sale', series: 'A', billNo: 7, billDate: '2026-12-01', partyName: '', partyMobile: '', total: 11800, paid: 11800, due: 0,
      gross: 11800, billDisc: 0, tax: 1800, roundOff: 0, status: '', attrs: {},
      lines: [{ ln: 1, itemId: 'i1', name: 'Soap', unit: 'PCS', qty: 1, price: 11800, disc: 0, taxBp: 1800, amount: 11800, barcode: '111' }],
      payments: [{ mode: 'cash', amount: 11800 }],
    };
    const calls = fakeServer({
      'GET /api/config': () => ({ body: config() }),
      'GET /api/items': () => ({ body: [] }),
      'GET /api/printers': () => ({ body: { supported: false, printers: [], auto: {} } }),
      'GET /api/sales': () => ({ body: { rows: [{ ...stored, items: 1, firstItem: 'Soap', cancelled: '' }], total: 1 } }),
      'GET /api/sales/{id}': () => ({ body: stored }),
      'PUT /api/sales/{id}': ({ body }) => ({ body: { ...stored, lines: [{ ...stored.lines[0], qty: body.lines[0].qty }] } }),
    });
    location.hash = 'bills';
    const first = render(<App />);
    fireEvent.click(await screen.findByText('A-7'));
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    await screen.findByText('Changing bill A-7');
    first.unmount();
    render(<App />);
    await screen.findByText('Changing bill A-7');
    fireEvent.change(document.querySelector('input[name=qty]')!, { target: { value: '2' } });
    fireEvent.click(screen.getByRole('button', { name: /Save changes/ }));
    await screen.findByText('Bill A-7 changed');
    expect(calls.find((c) => c.method === 'PUT')).toMatchObject({ path: '/api/sales/b1', body: { id: 'b1', lines: [{ qty: 2 }] } });
    // The counter's own new bill is back.
    fireEvent.click(screen.getByRole('button', { name: 'Counter' }));
    await screen.findByPlaceholderText('Scan or search item');
    expect(screen.queryByText('Changing bill A-7')).toBeNull();
  });
});
