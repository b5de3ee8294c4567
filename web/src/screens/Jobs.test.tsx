import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LangContext } from '../lib/i18n';
import { readWaiting } from '../lib/jobs';
import { config, fakeServer } from '../test/fakeServer';
import type { Config, Mask, User } from '../lib/types';
import type { LensOrder } from '../lib/jobs';
import { Jobs } from './Jobs';
import { LensOrders } from './LensOrders';

const garments: Mask = {
  sector: 'garments', name: { en: 'Garments' },
  jobs: { field: 'alter', due: 'alterDue', who: 'tailor', label: { en: 'Alteration', hi: 'ऑल्टरेशन' } },
  fields: [
    { key: 'alter', type: 'tags', label: { en: 'Alteration work' } },
    { key: 'alterDue', type: 'date', label: { en: 'Ready by', hi: 'कब तक तैयार' } },
    { key: 'tailor', type: 'pick', label: { en: 'Tailor' } },
  ],
};
const owner: User = { id: 'admin', name: 'Owner', role: 'admin' };
const statuses = [{ id: 'pending', name: '' }, { id: 'ready', name: '' }, { id: 'delivered', name: '' }];
const shop = (mask: Mask, over: Partial<Config> = {}) =>
  config({ mask, company: { ...config().company, sector: mask.sector, statuses }, ...over });

const job = {
  id: 'j1', vtype: 'sale', series: 'SL', billNo: 7, billDate: '2026-12-15', partyName: 'Meena', partyMobile: '9876543210',
  status: 'pending', attrs: { alter: ['Hemming', 'Fitting'], alterDue: '2026-12-16', tailor: 'Raju' }, items: 'Kurta', total: 150000, due: 0, createdAt: '',
};

describe('Jobs', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it('lists the work and moves a job to ready, saying the WhatsApp message is on its way', async () => {
    let kept = 'pending';
    const calls = fakeServer({
      'GET /api/jobs': () => ({ body: [{ ...job, status: kept }] }),
      'PUT /api/jobs/{id}/status': ({ body }) => {
        kept = body.status;
        return { body: { ...job, lines: [], payments: [], status: kept } };
      },
      'GET /api/whatsapp/messages': ({ query }) => ({
        body: query.get('ref') === 'j1' && kept === 'ready' ? [{ kind: 'ready', phone: '919876543210', state: 'queued' }] : [],
      }),
      'GET /api/reports/jobs': () => ({ body: {} }),
    });
    render(<Jobs config={shop(garments)} me={owner} />);
    const row = await screen.findByTestId('job.SL-7');
    expect(row.textContent).toContain('Hemming, Fitting');
    expect(row.textContent).toContain('Raju');
    expect(calls[0].path).toBe('/api/jobs');
    fireEvent.change(screen.getByLabelText('Status of SL-7'), { target: { value: 'ready' } });
    await screen.findByText('SL-7 is now: Ready WhatsApp message to 919876543210 is on its way.');
    const put = calls.find((c) => c.method === 'PUT');
    expect([put?.path, put?.body]).toEqual(['/api/jobs/j1/status', { field: 'alter', status: 'ready' }]);
  });

  it('asks the list with the mask keys', async () => {
    const asked: string[] = [];
    fakeServer({ 'GET /api/jobs': ({ query }) => (asked.push(query.toString()), { body: [] }) });
    render(<Jobs config={shop(garments)} me={owner} />);
    await screen.findByText('No open jobs.');
    expect(asked[0]).toBe('field=alter&due=alterDue');
  });

  it('shows the refusal of the main computer with the job it is about', async () => {
    fakeServer({
      'GET /api/jobs': () => ({ body: [job] }),
      'PUT /api/jobs/{id}/status': () => ({ status: 400, body: { error: 'This status was removed. Please choose another one.' } }),
    });
    render(<Jobs config={shop(garments)} me={owner} />);
    fireEvent.change(await screen.findByLabelText('Status of SL-7'), { target: { value: 'ready' } });
    await screen.findByText('SL-7 was not changed: This status was removed. Please choose another one.');
  });

  it('keeps a change made while the main computer is away and sends it when it is back', async () => {
    let away = true;
    const puts: unknown[] = [];
    fakeServer({
      'GET /api/jobs': () => (away ? 'offline' : { body: [job] }),
      'PUT /api/jobs/{id}/status': ({ body }) => (away ? 'offline' : (puts.push(body), { body: { ...job, lines: [], payments: [] } })),
    });
    // The list was on screen before the main computer went away.
    away = false;
    render(<Jobs config={shop(garments)} me={owner} />);
    const select = await screen.findByLabelText('Status of SL-7');
    away = true;
    fireEvent.change(select, { target: { value: 'ready' } });
    await screen.findByText(/1 changes wait for the main computer/);
    expect(readWaiting('main')).toEqual([{ kind: 'status', id: 'j1', no: 'SL-7', field: 'alter', status: 'ready' }]);
    away = false;
    // A new screen (the page reloaded) sends what waits.
    cleanup();
    render(<Jobs config={shop(garments)} me={owner} />);
    await waitFor(() => expect(puts).toEqual([{ field: 'alter', status: 'ready' }]));
    expect(readWaiting('main')).toEqual([]);
  });

  it('lets a cashier without the sale order voucher see, not move, an order job', async () => {
    fakeServer({ 'GET /api/jobs': () => ({ body: [{ ...job, vtype: 'sale_order', series: 'SO' }] }) });
    const cashier: User = { id: 's', name: 'Ravi', role: 'user', perms: { vouchers: ['sale'] } };
    render(<Jobs config={shop(garments)} me={cashier} />);
    expect(((await screen.findByLabelText('Status of SO-7')) as HTMLSelectElement).disabled).toBe(true);
  });

  it('reports a period in Hindi, without money for a user without the bills right', async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/jobs': () => ({ body: [] }),
      'GET /api/reports/jobs': ({ query }) => {
        asked.push(query.toString());
        return {
          body: {
            from: '2026-12-01', to: '2026-12-16', jobs: 3, done: 1, ready: 1, open: 1, late: 1, earned: 0,
            tailors: [{ name: 'Raju', jobs: 2, done: 1, ready: 1, open: 0, late: 0 }, { name: '', jobs: 1, done: 0, ready: 0, open: 1, late: 1 }],
            works: [{ name: 'Hemming', jobs: 3, done: 1, ready: 1, open: 1, late: 1 }],
            list: [job],
          },
        };
      },
    });
    const cashier: User = { id: 's', name: 'Ravi', role: 'user', perms: { vouchers: ['sale'] } };
    render(
      <LangContext.Provider value="hi">
        <Jobs config={shop(garments)} me={cashier} />
      </LangContext.Provider>,
    );
    screen.getByRole('heading', { name: 'ऑल्टरेशन' });
    fireEvent.click(screen.getByRole('tab', { name: /अवधि की रिपोर्ट/ }));
    await screen.findByTestId('jobCounts');
    expect(asked[0]).toMatch(/^field=alter&due=alterDue&who=tailor&from=\d{4}-\d\d-01&to=\d{4}-\d\d-\d\d&today=/);
    expect(screen.queryByTestId('earned')).toBeNull();
    expect(screen.getByRole('table', { name: 'Tailor' }).textContent).toContain('(कोई नहीं)');
  });

  it('shows a bad period at the dates', async () => {
    fakeServer({
      'GET /api/jobs': () => ({ body: [] }),
      'GET /api/reports/jobs': () => ({ status: 400, body: { error: 'The start date is after the end date' } }),
    });
    render(<Jobs config={shop(garments)} me={owner} />);
    fireEvent.click(screen.getByRole('tab', { name: /Report of a period/ }));
    const msg = await screen.findByText('The start date is after the end date');
    expect(msg.id).toBe('jobsPeriodError');
    expect(document.querySelector('input[name=from]')?.getAttribute('aria-describedby')).toBe('jobsPeriodError');
  });
});

const optical: Mask = {
  sector: 'optical', name: { en: 'Optical' },
  fields: [
    { key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' } },
    { key: 'lensType', type: 'tags', label: { en: 'Lens type' } },
    { key: 'deliveryDate', type: 'date', label: { en: 'Delivery date' } },
  ],
};
const bill = {
  id: 'b1', vtype: 'sale', series: 'SL', billNo: 3, billDate: '2026-12-16', partyName: 'Kavya', partyMobile: '9876500000',
  total: 270000, paid: 270000, due: 0, gross: 270000, billDisc: 0, tax: 0, roundOff: 0, status: '',
  attrs: { rx: { r: { sph: '-1.25' } }, lensType: ['ARC'], deliveryDate: '2026-12-19' },
  lines: [
    { ln: 1, itemId: 'frame', name: 'Full Rim Metal Frame', unit: 'PCS', qty: 1, price: 150000, disc: 0, taxBp: 500, amount: 150000, group: 'Frames', itemCost: 70000 },
    { ln: 2, itemId: 'sv', name: 'Single Vision Lens (pair)', unit: 'PRS', qty: 1, price: 120000, disc: 0, taxBp: 500, amount: 120000, group: 'Lenses', itemCost: 50000 },
  ],
  payments: [],
};
const order = {
  id: 'po1', series: 'PO', billNo: 1, billDate: '2026-12-16', supplierId: 'lab', supplier: 'Vision Lab', supplierMobile: '9810012345',
  attrs: {}, items: 'Single Vision Lens (pair)', total: 50000, note: '', needBy: '2026-12-19', forId: 'b1', forNo: 'SL-3', forName: 'Kavya',
  forLiveId: 'b1', forStatus: '', forGone: false, arrived: '', arrivedOn: '', createdAt: '',
};

describe('LensOrders', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it('makes a lens order from the customer bill, with faults at their fields first', async () => {
    let orders: LensOrder[] = [];
    const calls = fakeServer({
      'GET /api/lens-orders': () => ({ body: orders }),
      'GET /api/sales': () => ({ body: { rows: [{ ...bill, items: 2, firstItem: '', cancelled: '' }], total: 1 } }),
      'GET /api/sales/{id}': () => ({ body: bill }),
      'POST /api/sales': ({ body }) => {
        orders = [order];
        return { body: { ...body, series: 'PO', billNo: 1, lines: [], payments: [] } };
      },
    });
    render(<LensOrders config={shop(optical)} me={owner} />);
    await screen.findByText('No lens orders.');
    fireEvent.change(screen.getByLabelText(/Customer bill or order no./), { target: { value: 'sl-3' } });
    fireEvent.click(screen.getByRole('button', { name: 'Find' }));
    await screen.findByRole('checkbox', { name: 'Single Vision Lens (pair)' });
    expect((screen.getByRole('checkbox', { name: 'Single Vision Lens (pair)' }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole('checkbox', { name: 'Full Rim Metal Frame' }) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Save lens order' }));
    const fault = await screen.findByText('Type the lab or supplier.');
    expect(document.querySelector('input[name=lab]')?.getAttribute('aria-describedby')).toBe(fault.id);
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    // What was typed stays when the page is reloaded.
    fireEvent.change(document.querySelector('input[name=lab]') as Element, { target: { value: 'Vision Lab' } });
    cleanup();
    render(<LensOrders config={shop(optical)} me={owner} />);
    expect((await screen.findByDisplayValue('Vision Lab')).getAttribute('name')).toBe('lab');
    fireEvent.click(screen.getByRole('button', { name: 'Save lens order' }));
    await screen.findByText('Lens order PO-1 saved');
    const post = calls.find((c) => c.method === 'POST');
    expect(post?.body.vtype).toBe('purchase_order');
    expect(post?.body.attrs.lensFor).toEqual({ id: 'b1', no: 'SL-3', name: 'Kavya', eyes: 'both' });
    expect(post?.body.lines).toEqual([{ itemId: 'sv', qty: 1, price: 50000, disc: 0 }]);
    await screen.findByTestId('lens.PO-1');
    expect(localStorage.getItem('zlm.lens.form.main')).toBeNull();
  });

  it('is typed from the keyboard: Alt and a letter to a part, Enter to the next field, Enter at the end saves', async () => {
    const calls = fakeServer({
      'GET /api/lens-orders': () => ({ body: [] }),
      'GET /api/sales': () => ({ body: { rows: [{ ...bill, items: 2, firstItem: '', cancelled: '' }], total: 1 } }),
      'GET /api/sales/{id}': () => ({ body: bill }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'PO', billNo: 2, lines: [], payments: [] } }),
    });
    render(<LensOrders config={shop(optical)} me={owner} />);
    const main = document.querySelector('main') as HTMLElement;
    // From anywhere on the page, as after a click on the tabs.
    fireEvent.keyDown(document.body, { key: 'n', altKey: true });
    expect(document.activeElement?.getAttribute('name')).toBe('forBill');
    fireEvent.change(document.activeElement as Element, { target: { value: 'SL-3' } });
    fireEvent.submit(document.activeElement?.closest('form') as HTMLFormElement);
    await screen.findByRole('checkbox', { name: 'Single Vision Lens (pair)' });
    fireEvent.keyDown(document.activeElement ?? main, { key: 'l', altKey: true });
    expect(document.activeElement?.getAttribute('name')).toBe('lab');
    fireEvent.change(document.activeElement as Element, { target: { value: 'Vision Lab' } });
    fireEvent.keyDown(document.activeElement as Element, { key: 'Enter' });
    expect(document.activeElement?.getAttribute('name')).toBe('labMobile');
    fireEvent.keyDown(main, { key: 'k', altKey: true });
    expect(document.activeElement?.getAttribute('name')).toBe('lensNote');
    fireEvent.keyDown(document.activeElement as Element, { key: 'Enter' });
    await screen.findByText('Lens order PO-2 saved');
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);
  });

  it('keeps a lens order saved while the main computer is away and stores it once when it is back', async () => {
    let away = false;
    const posts: unknown[] = [];
    fakeServer({
      'GET /api/lens-orders': () => (away ? 'offline' : { body: [] }),
      'GET /api/sales': () => ({ body: { rows: [{ ...bill, items: 2, firstItem: '', cancelled: '' }], total: 1 } }),
      'GET /api/sales/{id}': () => ({ body: bill }),
      'POST /api/sales': ({ body }) => (away ? 'offline' : (posts.push(body), { body: { ...body, series: 'PO', billNo: 3, lines: [], payments: [] } })),
    });
    render(<LensOrders config={shop(optical)} me={owner} />);
    fireEvent.change(screen.getByLabelText(/Customer bill or order no./), { target: { value: 'SL-3' } });
    fireEvent.click(screen.getByRole('button', { name: 'Find' }));
    fireEvent.change(await screen.findByLabelText(/Lab or supplier/), { target: { value: 'Vision Lab' } });
    away = true;
    fireEvent.click(screen.getByRole('button', { name: 'Save lens order' }));
    await screen.findByText(/1 changes wait for the main computer/);
    const kept = readWaiting('main');
    expect(kept.map((w) => [w.kind, w.no])).toEqual([['order', 'SL-3']]);
    away = false;
    cleanup();
    render(<LensOrders config={shop(optical)} me={owner} />);
    await waitFor(() => expect(posts).toHaveLength(1));
    expect((posts[0] as { id: string }).id).toBe(kept[0].kind === 'order' ? kept[0].body.id : '');
    expect(readWaiting('main')).toEqual([]);
  });

  it('says in Arabic when no bill has the number typed', async () => {
    fakeServer({ 'GET /api/lens-orders': () => ({ body: [] }), 'GET /api/sales': () => ({ body: { rows: [], total: 0 } }) });
    render(
      <LangContext.Provider value="ar">
        <LensOrders config={shop(optical)} me={owner} />
      </LangContext.Provider>,
    );
    const input = screen.getByLabelText(/رقم فاتورة أو طلب العميل/);
    fireEvent.change(input, { target: { value: 'SL-99' } });
    fireEvent.click(screen.getByRole('button', { name: 'ابحث' }));
    const msg = await screen.findByText('لا فاتورة أو طلب بالرقم SL-99');
    expect(input.getAttribute('aria-describedby')).toBe(msg.id);
  });

  it('moves the customer status and records the lenses coming as a purchase from the order', async () => {
    let list = [order];
    const calls = fakeServer({
      'GET /api/lens-orders': () => ({ body: list }),
      'PUT /api/sales/{id}/status': ({ body }) => {
        list = [{ ...order, forStatus: body.status }];
        return { body: { ...bill, status: body.status } };
      },
      'GET /api/whatsapp/messages': () => ({ body: [] }),
      'GET /api/sales/{id}': () => ({
        body: { ...bill, id: 'po1', vtype: 'purchase_order', series: 'PO', billNo: 1, partyId: 'lab', partyName: 'Vision Lab', partyMobile: '9810012345', lines: [bill.lines[1]] },
      }),
      'POST /api/sales': ({ body }) => {
        list = [{ ...order, arrived: 'PU-1', arrivedOn: '2026-12-18' }];
        return { body: { ...body, series: 'PU', billNo: 1 } };
      },
    });
    render(<LensOrders config={shop(optical)} me={owner} />);
    const card = await screen.findByTestId('lens.PO-1');
    expect(card.textContent).toContain('Waiting for lenses');
    fireEvent.change(screen.getByLabelText('Status of SL-3'), { target: { value: 'ready' } });
    await screen.findByText('SL-3 is now: Ready');
    expect(calls.find((c) => c.method === 'PUT')?.path).toBe('/api/sales/b1/status');
    fireEvent.click(screen.getByRole('button', { name: 'Lenses came' }));
    await screen.findByText('Purchase PU-1 made from PO-1');
    const post = calls.find((c) => c.method === 'POST');
    expect([post?.body.vtype, post?.body.sources, post?.body.lines]).toEqual(['purchase', ['po1'], [{ itemId: 'sv', qty: 1, price: 120000, disc: 0, src: 'po1' }]]);
    await waitFor(() => expect(screen.getByTestId('lensState').textContent).toBe('Came on 2026-12-18 (PU-1)'));
  });

  it('shows the refusal of a user without the purchase order right, and offers no arrival without the purchase right', async () => {
    fakeServer({ 'GET /api/lens-orders': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }) });
    render(<LensOrders config={shop(optical)} me={owner} />);
    await screen.findByText('You are not allowed to do this. Ask the owner.');
    cleanup();
    fakeServer({ 'GET /api/lens-orders': () => ({ body: [order] }) });
    const orderer: User = { id: 's', name: 'Ravi', role: 'user', perms: { vouchers: ['purchase_order'], seeCost: true } };
    render(<LensOrders config={shop(optical)} me={orderer} />);
    await screen.findByTestId('lens.PO-1');
    expect(screen.queryByRole('button', { name: 'Lenses came' })).toBeNull();
    expect((screen.getByLabelText('Status of SL-3') as HTMLSelectElement).disabled).toBe(true);
  });
});
