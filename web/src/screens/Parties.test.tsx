import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import { LangContext } from '../lib/i18n';
import { config, fakeServer } from '../test/fakeServer';
import { ledgerQuery, Parties, partiesQuery, partyBody, partyRights } from './Parties';

const party = (id: string, name: string, balance: number) => ({
  id, name, mobile: '9845012345', groupId: 'debtors', opening: 0, openingDate: '', attrs: { city: 'Pune' }, balance,
});
const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });
const history = { visits: [{ id: 's1', vtype: 'sale', billNo: 'A-7', billDate: '2026-12-01', total: 11800, due: 600, status: '', lines: [{ name: 'Soap', unit: 'PCS', qty: 2, amount: 11800 }] }], count: 1, spent: 11800, first: '2026-12-01', last: '2026-12-01' };
const ledger = (over: Record<string, unknown> = {}) => ({
  id: 'p:p1', name: 'Ravi', groupId: 'debtors', kind: 'party', from: '', to: '', opening: 2500, dr: 11800, cr: 11200, closing: 3100, total: 2,
  rows: [
    { date: '2026-12-01', src: 'sale', id: 's1', type: 'sale', no: 'A-7', party: 'Ravi', what: 'bill', mode: '', note: '', others: null, dr: 11800, cr: 0, balance: 14300 },
    { date: '2026-12-02', src: 'entry', id: 'e1', type: 'receipt', no: 'R-1', party: 'Ravi', what: 'entry', mode: '', note: '', others: [{ id: 'cash', name: 'Cash' }], against: ['A-7', 'A-23'], dr: 0, cr: 11200, balance: 3100 },
  ],
  ...over,
});

describe('Parties', () => {
  afterEach(cleanup);

  it.each([
    [{ q: ' pune ', kind: '' as const }, 0, undefined, '?q=pune&paged=1&limit=50&offset=0'],
    [{ q: '', kind: 'balance' as const }, 50, undefined, '?kind=balance&paged=1&limit=50&offset=50'],
    [{ q: 'ravi', kind: 'suppliers' as const }, 0, 'xlsx' as const, '?q=ravi&kind=suppliers&format=xlsx'],
  ])('party filter %j at %i asks %s', (f, offset, format, want) => {
    expect(partiesQuery(f, offset, format)).toBe(want);
  });

  it.each([
    [{ from: '', to: '', by: '' as const }, 0, undefined, '?id=p%3Ap1&limit=50&offset=0'],
    [{ from: '2026-04-01', to: '2027-03-31', by: 'month' as const }, 0, 'xlsx' as const, '?id=p%3Ap1&from=2026-04-01&to=2027-03-31&by=month&format=xlsx'],
    [{ from: '', to: '', by: 'day' as const }, 100, undefined, '?id=p%3Ap1&by=day&limit=50&offset=100'],
  ])('ledger filter %j at %i asks %s', (f, offset, format, want) => {
    expect(ledgerQuery('p:p1', f, offset, format)).toBe(want);
  });

  it.each([
    ['the owner', owner, { edit: true, ledger: true, download: true }],
    ['staff with the parties right', staff({ parties: true }), { edit: true, ledger: true, download: false }],
    ['staff who may also export', staff({ parties: true, export: true }), { edit: true, ledger: true, download: true }],
    ['staff who may only export', staff({ export: true }), { edit: false, ledger: false, download: false }],
    ['bare staff', staff({}), { edit: false, ledger: false, download: false }],
  ])('%s gets %j', (_, me, want) => {
    expect(partyRights(me)).toEqual(want);
  });

  it.each([
    ['1250.50', 125050],
    ['', 0],
    ['12.345', null],
  ])('an opening of %s is sent as %s', (text, want) => {
    const b = partyBody({ name: ' Ravi ', mobile: '98450 12345', groupId: 'debtors', opening: text, openingDate: '', city: '', country: 'ae', taxId: '' });
    if (want === null) {
      expect(b).toBeNull();
    } else {
      expect(b).toEqual({ name: 'Ravi', mobile: '98450 12345', groupId: 'debtors', opening: want, openingDate: '', attrs: { country: 'AE' } });
    }
  });

  it('sends a typed GSTIN as the tax number the returns read, and keeps the details it does not show', () => {
    const b = partyBody({
      name: 'Kaveri Traders', mobile: '', groupId: 'creditors', opening: '', openingDate: '', city: '', country: '', taxId: ' 29aabcu 9603r1zj ',
      kept: { address: '4 MG Road', gstin: '29AABCU9603R1ZX' },
    });
    expect(b?.attrs).toEqual({ address: '4 MG Road', gstin: '29AABCU9603R1ZX', taxId: '29AABCU9603R1ZJ' });
  });

  it('shows a GSTIN fault at its field in the screen language and saves only a right one', async () => {
    const calls = fakeServer({
      'GET /api/parties': () => ({ body: { rows: [], total: 0, sums: { receive: 0, pay: 0 } } }),
      'POST /api/parties': ({ body }) => ({ body: { ...party('p9', body.name, 0), attrs: body.attrs } }),
      'GET /api/parties/{id}': () => ({ body: { ...party('p9', 'Kaveri Traders', 0), attrs: { taxId: '29AABCU9603R1ZJ' } } }),
      'GET /api/parties/{id}/history': () => ({ body: { visits: [], count: 0, spent: 0, first: '', last: '' } }),
      'GET /api/parties/{id}/dues': () => ({ body: { party: party('p9', 'Kaveri Traders', 0), opening: 0, bills: [], freeIn: 0, freeOut: 0 } }),
      'GET /api/ledger': () => ({ body: ledger({ rows: [], total: 0 }) }),
    });
    render(<LangContext.Provider value="hi"><Parties config={config()} me={owner} /></LangContext.Provider>);
    fireEvent.click(await screen.findByText('नई पार्टी'));
    fireEvent.change(document.querySelector('input[name=partyName]')!, { target: { value: 'Kaveri Traders' } });
    const tax = document.querySelector('input[name=partyTaxId]') as HTMLInputElement;
    fireEvent.change(tax, { target: { value: '29AABCU9603R1ZM' } });
    fireEvent.click(screen.getByText('सेव करें'));
    const problem = await screen.findByRole('alert');
    expect(problem.textContent).toBe('इस GSTIN का आखिरी अक्षर बाकी से मेल नहीं खाता: टाइपिंग की गलती जाँचें');
    expect(problem.closest('label')!.contains(tax)).toBe(true);
    expect(tax.getAttribute('aria-invalid')).toBe('true');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);

    fireEvent.change(tax, { target: { value: '29aabcu9603r1zj' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByText('सेव करें'));
    await screen.findByRole('dialog', { name: 'Kaveri Traders' });
    expect(calls.find((c) => c.method === 'POST')?.body).toMatchObject({ attrs: { taxId: '29AABCU9603R1ZJ' } });
  });

  it('takes any tax number of a party abroad', async () => {
    const calls = fakeServer({
      'GET /api/parties': () => ({ body: { rows: [], total: 0, sums: { receive: 0, pay: 0 } } }),
      'POST /api/parties': ({ body }) => ({ body: { ...party('p9', body.name, 0), attrs: body.attrs } }),
      'GET /api/parties/{id}': () => ({ body: party('p9', 'Gulf Foods', 0) }),
      'GET /api/parties/{id}/history': () => ({ body: { visits: [], count: 0, spent: 0, first: '', last: '' } }),
      'GET /api/parties/{id}/dues': () => ({ body: { party: party('p9', 'Gulf Foods', 0), opening: 0, bills: [], freeIn: 0, freeOut: 0 } }),
      'GET /api/ledger': () => ({ body: ledger({ rows: [], total: 0 }) }),
    });
    render(<Parties config={config()} me={owner} />);
    fireEvent.click(await screen.findByText('New party'));
    fireEvent.change(document.querySelector('input[name=partyName]')!, { target: { value: 'Gulf Foods' } });
    fireEvent.change(document.querySelector('input[name=partyCountry]')!, { target: { value: 'AE' } });
    fireEvent.change(document.querySelector('input[name=partyTaxId]')!, { target: { value: '100234567800003' } });
    fireEvent.click(screen.getByText('Save'));
    await screen.findByRole('dialog', { name: 'Gulf Foods' });
    expect(calls.find((c) => c.method === 'POST')?.body).toMatchObject({ attrs: { country: 'AE', taxId: '100234567800003' } });
  });

  it('lists parties with the first page sums, keeps them on the next page, and opens a party with its visits and ledger', async () => {
    let balance = 2500;
    const calls = fakeServer({
      'GET /api/parties': ({ query: q }) =>
        q.get('offset') === '0'
          ? { body: { rows: [party('p1', 'Ravi', 2500), party('p2', 'Mohan', -4000)], total: 3, sums: { receive: 2500, pay: 4000 } } }
          : { body: { rows: [party('p3', 'Zoya', 0)], total: -1 } },
      'GET /api/parties/{id}/history': () => ({ body: history }),
      'GET /api/parties/{id}': () => ({ body: party('p1', 'Ravi', balance) }),
      'GET /api/parties/{id}/dues': () => ({ body: { party: party('p1', 'Ravi', 2500), opening: 2500, bills: [], freeIn: 0, freeOut: 0 } }),
      'GET /api/ledger': ({ query: q }) => ({
        body: q.get('by') === 'month'
          ? ledger({ rows: [], periods: [{ from: '2026-12-01', to: '2026-12-31', count: 2, dr: 11800, cr: 11200, balance: 3100 }] })
          : ledger(),
      }),
    });
    render(<Parties config={config()} me={owner} />);
    await screen.findByText('Ravi');
    expect(screen.getByTestId('partySums').textContent).toBe('3 Parties · to receive 25.00 · to pay 40.00');
    expect(screen.getByText('Mohan').closest('tr')!.textContent).toContain('40.00 to pay');
    fireEvent.click(screen.getByText('More'));
    await screen.findByText('Zoya');
    expect(screen.getByTestId('partySums').textContent).toContain('3 Parties');
    expect(screen.queryByText('More')).toBeNull();

    fireEvent.click(screen.getByText('Ravi'));
    const view = await screen.findByRole('dialog');
    expect((await within(view).findByTestId('historySums')).textContent).toBe('Visits 1 · Spent 118.00 · First 2026-12-01 · Last 2026-12-01');
    expect(within(view).getByRole('region', { name: 'Visits' }).textContent).toContain('Soap 2 PCS');
    // The running balance is the server's, row by row.
    await within(view).findByText('R-1');
    const rows = within(view).getByTestId('ledgerRows').querySelectorAll('tbody tr');
    expect(rows[0].textContent).toContain('143.00 to receive');
    expect(rows[1].textContent).toContain('31.00 to receive');
    // It reads like a passbook: what each row is, and what a receipt settled.
    expect(rows[0].querySelectorAll('td')[2].textContent).toBe('Sale bill A-7');
    expect(rows[1].querySelectorAll('td')[2].textContent).toBe('Receipt R-1 against A-7, A-23 · Cash');
    expect(within(view).getByTestId('ledgerSums').textContent).toContain('Closing balance 31.00 to receive');
    expect(calls.some((c) => c.path === '/api/parties/p1/history')).toBe(true);
    // Money taken elsewhere moves the balance shown, as the server reads it.
    balance = -700;
    publishForTest('entries');
    await waitFor(() => expect(view.textContent).toContain('Balance 7.00 to pay'));

    fireEvent.change(within(view).getByRole('combobox'), { target: { value: 'month' } });
    await within(view).findByTestId('periods');
    expect(within(view).getByTestId('periods').textContent).toContain('2026-12-31');
    expect(within(view).getByText('Download workbook').getAttribute('href')).toBe('/api/ledger?id=p%3Ap1&by=month&format=xlsx&lang=en');
  });

  it('shows the server refusal of a new party and saves a change with PUT', async () => {
    const calls = fakeServer({
      'GET /api/parties': () => ({ body: { rows: [party('p1', 'Ravi', 2500)], total: 1, sums: { receive: 2500, pay: 0 } } }),
      'POST /api/parties': () => ({ status: 400, body: { error: 'Mobile 9845012345 already belongs to “Ravi”' } }),
      'PUT /api/parties/{id}': ({ body }) => ({ body: { ...party('p1', body.name, 2500), attrs: body.attrs } }),
      'GET /api/parties/{id}': () => ({ body: { ...party('p1', 'Ravi', 2500), attrs: { city: 'Pune', address: '4 MG Road' } } }),
      'GET /api/parties/{id}/history': () => ({ body: { visits: [], count: 0, spent: 0, first: '', last: '' } }),
      'GET /api/parties/{id}/dues': () => ({ body: { party: party('p1', 'Ravi', 2500), opening: 2500, bills: [], freeIn: 0, freeOut: 0 } }),
      'GET /api/ledger': () => ({ body: ledger({ rows: [], total: 0 }) }),
    });
    render(<Parties config={config()} me={owner} />);
    await screen.findByText('Ravi');
    fireEvent.click(screen.getByText('New party'));
    fireEvent.change(document.querySelector('input[name=partyName]')!, { target: { value: 'Ravi Two' } });
    fireEvent.change(document.querySelector('input[name=partyMobile]')!, { target: { value: '09845012345' } });
    fireEvent.click(screen.getByText('Save'));
    await screen.findByText('Mobile 9845012345 already belongs to “Ravi”');

    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByText('Ravi'));
    fireEvent.click(await screen.findByText('Edit'));
    const name = document.querySelector('input[name=partyName]') as HTMLInputElement;
    expect(name.value).toBe('Ravi');
    expect((document.querySelector('input[name=partyCity]') as HTMLInputElement).value).toBe('Pune');
    fireEvent.change(name, { target: { value: 'Ravi Kumar' } });
    fireEvent.click(screen.getByText('Save'));
    await screen.findByRole('dialog', { name: 'Ravi Kumar' });
    const put = calls.find((c) => c.method === 'PUT');
    expect(put?.path).toBe('/api/parties/p1');
    expect(put?.body).toMatchObject({ name: 'Ravi Kumar', groupId: 'debtors', attrs: { city: 'Pune', address: '4 MG Road' } });
  });

  it('gives bare staff the list without change, ledger or workbook', async () => {
    const calls = fakeServer({
      'GET /api/parties': () => ({ body: { rows: [party('p1', 'Ravi', 2500)], total: 1, sums: { receive: 2500, pay: 0 } } }),
      'GET /api/parties/{id}/history': () => ({ body: history }),
      'GET /api/parties/{id}': () => ({ body: party('p1', 'Ravi', 2500) }),
    });
    render(<Parties config={config()} me={staff({})} />);
    await screen.findByText('Ravi');
    expect(screen.queryByText('Download workbook')).toBeNull();
    fireEvent.click(screen.getByText('Ravi'));
    const view = await screen.findByRole('dialog');
    await within(view).findByText('A-7');
    expect(within(view).queryByText('Edit')).toBeNull();
    expect(calls.some((c) => c.path === '/api/ledger' || c.path.endsWith('/dues'))).toBe(false);
  });

  it('shows the server message in place of the list when it cannot be read', async () => {
    fakeServer({ 'GET /api/parties': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }) });
    render(<Parties config={config()} me={owner} />);
    await waitFor(() => screen.getByText('You are not allowed to do this. Ask the owner.'));
  });
});
