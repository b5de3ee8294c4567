import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer, type FakeAnswer } from '../test/fakeServer';
import type { Sale, User } from '../lib/types';
import { LangContext } from '../lib/i18n';
import { aLine, aSale } from '../test/records';

// Drawing needs a real browser; here the pages are two made-up images.
vi.mock('../lib/printing', async (orig) => ({
  ...(await orig<typeof import('../lib/printing')>()),
  drawBillPages: vi.fn(async () => ['UE5HMQ==', 'UE5HMg==']),
}));
const { BillView } = await import('./BillView');

const bill = (over: Partial<Sale> = {}): Sale => aSale({
  id: 'b1', vtype: 'sale', series: 'A', billNo: 7, billDate: '2026-12-01', partyName: '', partyMobile: '',
  total: 5000, paid: 5000, due: 0, gross: 5000, billDisc: 0, tax: 0, roundOff: 0, status: '',
  lines: [aLine({ ln: 1, itemId: 'soap', name: 'Soap', unit: 'PCS', qty: 2, price: 2500, disc: 0, taxBp: 0, amount: 5000 })],
  payments: [{ mode: 'cash', amount: 5000 }],
  ...over,
});
const owner: User = { id: 'a', name: 'Owner', role: 'admin' };
const statuses = [{ id: 'pending', name: '' }, { id: 'ready', name: '' }];
const cfg = () => config({ company: { ...config().company, statuses } });

function show(me: User | null, sale = bill(), extra: Partial<Parameters<typeof BillView>[0]> = {}) {
  const changed = vi.fn();
  const edit = vi.fn();
  render(<BillView sale={sale} config={cfg()} me={me} onEdit={edit} onChanged={changed} onClose={() => undefined} {...extra} />);
  return { changed, edit };
}
const button = (name: string) => screen.queryByRole('button', { name });

describe('one bill', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it.each([
    ['the owner', owner, ['Edit', 'Cancel bill', 'Return goods'], true],
    ['staff with the edit-bills right', { ...owner, role: 'staff', perms: { editBills: true } }, ['Edit', 'Cancel bill'], false],
    ['staff with the bills right', { ...owner, role: 'staff', perms: { bills: true, vouchers: ['sale', 'sale_return'] } }, ['Return goods'], true],
    ['bare staff', { ...owner, role: 'staff', perms: {} }, [], false],
  ])('%s sees only what their rights allow', (_, me, buttons, status) => {
    fakeServer({ 'GET /api/printers': () => ({ body: { supported: false, printers: [], auto: {} } }) });
    show(me as User);
    for (const b of ['Edit', 'Cancel bill', 'Return goods']) expect(!!button(b)).toBe((buttons as readonly string[]).includes(b));
    expect(!!document.querySelector('select[name=status]')).toBe(status);
  });

  it('a cancelled bill offers no change', () => {
    fakeServer({});
    show(owner, bill({ cancelled: '2026-12-02' }));
    expect(button('Edit')).toBeNull();
    expect(button('Cancel bill')).toBeNull();
    expect(screen.getByText(/Cancelled 2026-12-02/)).toBeTruthy();
  });

  it('sets a status from the company list and shows the answer', async () => {
    const calls = fakeServer({ 'PUT /api/sales/{id}/status': ({ body }) => ({ body: bill({ status: body.status }) }) });
    const { changed } = show(owner);
    const select = document.querySelector('select[name=status]') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['No status', 'Pending', 'Ready']);
    fireEvent.change(select, { target: { value: 'ready' } });
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(calls.find((c) => c.method === 'PUT')).toMatchObject({ path: '/api/sales/b1/status', body: { status: 'ready' } });
    expect(changed.mock.calls[0][0].status).toBe('ready');
  });

  it('a status refused shows the main computer\'s sentence', async () => {
    fakeServer({ 'PUT /api/sales/{id}/status': () => ({ status: 400, body: { error: 'This status was removed. Please choose another one.' } }) });
    show(owner);
    fireEvent.change(document.querySelector('select[name=status]')!, { target: { value: 'pending' } });
    await screen.findByText('This status was removed. Please choose another one.');
  });

  it('cancels with the date, refund, mode and reason, and shows a refusal as the server words it', async () => {
    let refuse = true;
    const calls = fakeServer({
      'POST /api/sales/{id}/cancel': ({ body }) =>
        refuse ? { status: 400, body: { error: 'Goods of A-7 are returned on AR-1. Cancel AR-1 first.' } } : { body: bill({ cancelled: body.date }) },
    });
    const { changed } = show(owner);
    fireEvent.click(button('Cancel bill')!);
    fireEvent.change(document.querySelector('input[name=refund]')!, { target: { value: '30' } });
    fireEvent.change(document.querySelector('select[name=refundMode]')!, { target: { value: 'upi' } });
    fireEvent.change(document.querySelector('input[name=reason]')!, { target: { value: ' wrong  size ' } });
    fireEvent.change(document.querySelector('input[name=cancelDate]')!, { target: { value: '2026-12-05' } });
    fireEvent.click(button('Cancel this bill')!);
    await screen.findByText('Goods of A-7 are returned on AR-1. Cancel AR-1 first.');
    expect(changed).not.toHaveBeenCalled();
    refuse = false;
    fireEvent.click(button('Cancel this bill')!);
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(calls.filter((c) => c.method === 'POST').pop()).toMatchObject({
      path: '/api/sales/b1/cancel', body: { date: '2026-12-05', refund: 3000, mode: 'upi', note: 'wrong  size' },
    });
  });

  // A refusal of a right reads in the screen's language wherever the bill
  // is worked: its status, its cancellation and a return of its goods.
  it.each([
    ['a status', 'PUT /api/sales/{id}/status', () => fireEvent.change(document.querySelector('select[name=status]')!, { target: { value: 'ready' } })],
    ['a cancellation', 'POST /api/sales/{id}/cancel', () => {
      fireEvent.click(screen.getByRole('button', { name: 'बिल रद्द करें' }));
      fireEvent.submit(document.querySelector('form[aria-label]')!);
    }],
    ['a return', 'POST /api/sales', () => {
      fireEvent.click(screen.getByRole('button', { name: 'माल वापसी' }));
      fireEvent.change(document.querySelector('input[inputmode=decimal]')!, { target: { value: '1' } });
      fireEvent.click(document.querySelector('.card.inner button.primary')!);
    }],
  ] as const)('%s refused for a right is said in Hindi', async (_, route, act) => {
    fakeServer({ [route]: () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }) });
    render(
      <LangContext.Provider value="hi">
        <BillView sale={bill()} config={cfg()} me={owner} onChanged={() => undefined} onClose={() => undefined} />
      </LangContext.Provider>,
    );
    act();
    await screen.findByText('आपको यह करने की अनुमति नहीं है। मालिक से पूछें।');
    expect(screen.queryByText(/not allowed/)).toBeNull();
  });

  it('a return posts a new voucher for the bill with the picked lines, and never more than is left', async () => {
    const calls = fakeServer({
      'POST /api/sales': ({ body }) => ({ body: { ...bill(), id: body.id, vtype: 'sale_return', series: 'SR', billNo: 1 } }),
      'GET /api/sales/{id}': () => ({ body: bill({ returned: { soap: 2 } }) }),
    });
    const { changed } = show(owner, bill({ returned: { soap: 1 } }));
    fireEvent.click(button('Return goods')!);
    const qty = screen.getByLabelText('Return Soap') as HTMLInputElement;
    fireEvent.change(qty, { target: { value: '2' } });
    fireEvent.click(button('Save return')!);
    await screen.findByText('Soap: at most 1 can come back.');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(qty, { target: { value: 'abc' } });
    fireEvent.click(button('Save return')!);
    await screen.findByText('Soap: the quantity must be a number above 0, with at most 3 decimals.');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(qty, { target: { value: '1' } });
    expect(screen.getByTestId('returnTotal').textContent).toBe('25.00');
    fireEvent.change(document.querySelector('select[name=returnMode]')!, { target: { value: 'card' } });
    fireEvent.click(button('Save return')!);
    await screen.findByText('Return SR-1 saved');
    const post = calls.find((c) => c.method === 'POST')!;
    expect(post.body).toMatchObject({
      vtype: 'sale_return', returnOf: 'b1', lines: [{ itemId: 'soap', qty: 1, price: 2500, disc: 0 }], payments: [{ mode: 'card', amount: 2500 }],
    });
    expect(post.body.id).toMatch(/^[0-9a-f]{32}$/);
    // The bill is read again: what is left to return has changed.
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(changed.mock.calls[0][0].returned).toEqual({ soap: 2 });
  });

  it('Edit hands the bill to the counter', () => {
    fakeServer({});
    const { edit } = show(owner);
    fireEvent.click(button('Edit')!);
    expect(edit.mock.calls[0][0].id).toBe('b1');
  });

  it('prints on a chosen printer of the main computer with the drawn pages, and says where', async () => {
    const calls = fakeServer({
      'GET /api/sales/{id}/print': () => ({ body: '<html></html>' }),
      'GET /api/printers': () => ({ body: { supported: true, printers: [{ name: 'Laser', kind: 'page' }, { name: 'TM-T82', kind: 'thermal', dots: 576 }], auto: { a4: 'Laser', thermal: 'TM-T82' } } }),
      'POST /api/sales/{id}/print': ({ body }) =>
        body.printer === 'TM-T82' ? { status: 503, body: { error: 'The printer is out of paper.', code: 'paper_out', printer: 'TM-T82' } } : { body: { printer: 'Laser' } },
    });
    show(owner);
    const select = await waitFor(() => {
      const el = document.querySelector('select[name=printer]');
      if (!el) throw new Error('no printer list yet');
      return el as HTMLSelectElement;
    });
    fireEvent.change(select, { target: { value: 'Laser' } });
    fireEvent.click(button('Print')!);
    await screen.findByText('Printed on Laser');
    expect(calls.find((c) => c.method === 'POST')!.body).toMatchObject({ layout: 'a4', printer: 'Laser', landscape: false, pages: ['UE5HMQ==', 'UE5HMg=='] });
    fireEvent.change(select, { target: { value: 'TM-T82' } });
    fireEvent.click(button('Print')!);
    // A printer's refusal reads in the screen's words, not the server's.
    await screen.findByText('Paper finished. Load paper and print again.');
    expect(calls.filter((c) => c.method === 'POST').pop()!.body).toMatchObject({ layout: 'thermal', printer: 'TM-T82' });
    expect(localStorage.getItem('zlm.printer')).toBe('TM-T82');
  });

  it('F4 pressed before the printer list is in waits for it and prints on the remembered printer', async () => {
    let answer: (v: FakeAnswer<'GET /api/printers'>) => void = () => undefined;
    const calls = fakeServer({
      'GET /api/sales/{id}/print': () => ({ body: '<html></html>' }),
      'GET /api/printers': () => new Promise((r) => { answer = r; }),
      'POST /api/sales/{id}/print': () => ({ body: { printer: 'TM-T82' } }),
    });
    localStorage.setItem('zlm.printer', 'TM-T82');
    show(owner);
    // The list is asked for and not yet answered when F4 comes.
    await waitFor(() => expect(calls.some((c) => c.path === '/api/printers')).toBe(true));
    fireEvent.keyDown(window, { key: 'F4' });
    answer({ body: { supported: true, printers: [{ name: 'TM-T82', kind: 'thermal', dots: 576 }], auto: {} } });
    await screen.findByText('Printed on TM-T82');
    expect(calls.find((c) => c.method === 'POST')!.body).toMatchObject({ printer: 'TM-T82', layout: 'thermal' });
  });

  it('a bill page the user may not read is not drawn, and the refusal is shown', async () => {
    const calls = fakeServer({
      'GET /api/sales/{id}/print': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }),
      'GET /api/printers': () => ({ body: { supported: true, printers: [{ name: 'Laser', kind: 'page' }], auto: {} } }),
    });
    localStorage.setItem('zlm.printer', '*');
    show(owner);
    await waitFor(() => {
      if (!document.querySelector('select[name=printer]')) throw new Error('no list yet');
    });
    fireEvent.click(button('Print')!);
    await screen.findByText('You are not allowed to do this. Ask the owner.');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
  });

  it("prints as the shop's settings say: layout, across the sheet, language, parts and the layout's printer", async () => {
    const pages: string[] = [];
    const calls = fakeServer({
      'GET /api/sales/{id}/print': ({ query }) => {
        pages.push(query.toString());
        return { body: '<html></html>' };
      },
      'GET /api/print/settings': () => ({ body: { layout: 'a5', landscape: true, logo: false, taxSummary: true, due: false, terms: true, termsText: '', shopAddress: true, shopContact: true, shopTaxId: false, partyAddress: true, partyMobile: true, partyTaxId: true, details: true, notes: true, lang: 'ar', printers: { a5: 'Laser' }, kotPrinter: '' } }),
      'GET /api/printers': () => ({ body: { supported: true, printers: [{ name: 'Laser', kind: 'page' }, { name: 'TM-T82', kind: 'thermal', dots: 576 }], auto: { a4: 'Laser', thermal: 'TM-T82' } } }),
      'POST /api/sales/{id}/print': () => ({ body: { printer: 'Laser' } }),
    });
    localStorage.setItem('zlm.printer', '*');
    show(owner);
    await waitFor(() => {
      if (!document.querySelector('select[name=printer]')) throw new Error('no list yet');
    });
    fireEvent.click(button('Print')!);
    await screen.findByText('Printed on Laser');
    expect(Object.fromEntries(new URLSearchParams(pages[pages.length - 1]))).toEqual({
      lang: 'ar', layout: 'a5', landscape: '1', logo: '0', tax: '1', due: '0', terms: '1', shopTax: '0',
    });
    expect(calls.find((c) => c.method === 'POST')!.body).toMatchObject({ layout: 'a5', landscape: true, printer: 'Laser' });
  });

  it("this device's dialog gets the receipt when the shop prints on a receipt printer", async () => {
    const pages: string[] = [];
    fakeServer({
      'GET /api/sales/{id}/print': ({ query }) => {
        pages.push(query.toString());
        return { body: '<html></html>' };
      },
      'GET /api/print/settings': () => ({ body: { layout: 'thermal', printers: {} } }),
      'GET /api/printers': () => ({ body: { supported: false, printers: [], auto: {} } }),
    });
    show(owner);
    fireEvent.click(button('Print')!);
    await waitFor(() => expect(pages).toHaveLength(1));
    const q = new URLSearchParams(pages[0]);
    expect([q.get('layout'), q.get('dots'), q.get('logo')]).toEqual(['thermal', '576', '1']);
  });
});
