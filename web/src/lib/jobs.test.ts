import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import {
  arrivalBody, isLate, jobListQuery, jobReportQuery, jobStatusBody, lensFaults, lensForm, lensOrderBody, mayCustomerStatus,
  mayJobs, mayLens, mayMoveJob, mayReceiveLens, readWaiting, keepWaiting, seesJobMoney, sendWaiting, statusKind, worksOf,
  type Job, type LensForm,
} from './jobs';
import { hasLensOrders, jobsOf, tabsFor } from './rights';
import type { Mask, Sale, User } from './types';
import { aLine, aSale } from '../test/records';

const garments: Mask = {
  sector: 'garments', name: { en: 'Garments' },
  jobs: { field: 'alter', due: 'alterDue', who: 'tailor', note: 'alterNote' },
  fields: [{ key: 'alter', type: 'tags', label: { en: 'Alteration work' } }],
};
const optical: Mask = {
  sector: 'optical', name: { en: 'Optical' },
  fields: [
    { key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' } },
    { key: 'rxKind', type: 'choice', label: { en: 'Prescription for' } },
    { key: 'lensType', type: 'tags', label: { en: 'Lens type' } },
    { key: 'deliveryDate', type: 'date', label: { en: 'Delivery date' } },
    { key: 'prescribedBy', type: 'pick', label: { en: 'Prescribed by' } },
  ],
};

const staff = (perms: Record<string, unknown>): User => ({ id: 's', name: 'Ravi', role: 'user', perms });
const ownerUser: User = { id: 'admin', name: 'Owner', role: 'admin' };

describe('which shop has jobs and lens orders', () => {
  it.each([
    ['garments', garments, true, false],
    ['optical', optical, false, true],
    ['general', { sector: 'general', name: {}, fields: [{ key: 'delivery', type: 'choice', label: {} }] } as Mask, false, false],
    ['no mask', undefined, false, false],
  ])('%s', (_, mask, jobs, lens) => {
    expect(!!jobsOf(mask)).toBe(jobs);
    expect(hasLensOrders(mask)).toBe(lens);
    const tabs = tabsFor(ownerUser, { jobs: !!jobsOf(mask), lens: hasLensOrders(mask) });
    expect(tabs.includes('jobs')).toBe(jobs);
    expect(tabs.includes('lensOrders')).toBe(lens);
  });
});

describe('rights', () => {
  // Each user against the routes' rules: the jobs take the bills right or
  // the sale voucher; lens orders the purchase order voucher.
  it.each([
    ['owner', ownerUser, { jobs: true, money: true, moveSale: true, moveOrder: true, lens: true, receive: true, customer: true }],
    // Nothing stored: the default staff rights (bills, sale and sale order, no purchases).
    ['default staff', staff({}), { jobs: true, money: true, moveSale: true, moveOrder: true, lens: false, receive: false, customer: true }],
    ['cashier', staff({ vouchers: ['sale'] }), { jobs: true, money: false, moveSale: true, moveOrder: false, lens: false, receive: false, customer: false }],
    ['bills clerk', staff({ vouchers: [], bills: true }), { jobs: true, money: true, moveSale: false, moveOrder: false, lens: false, receive: false, customer: true }],
    ['buyer', staff({ vouchers: ['purchase_order', 'purchase'], seeCost: true }), { jobs: false, money: false, moveSale: false, moveOrder: false, lens: true, receive: true, customer: false }],
    ['orders only', staff({ vouchers: ['purchase_order', 'sale_order'], seeCost: true }), { jobs: false, money: false, moveSale: false, moveOrder: true, lens: true, receive: false, customer: false }],
    // Purchase vouchers go with the cost right, as the server stores them.
    ['orders without costs', staff({ vouchers: ['purchase_order', 'sale_order'] }), { jobs: false, money: false, moveSale: false, moveOrder: true, lens: false, receive: false, customer: false }],
    ['waiter', staff({ vouchers: ['sale'], bills: true, job: 'waiter' }), { jobs: false, money: false, moveSale: false, moveOrder: false, lens: false, receive: false, customer: false }],
  ])('%s', (_, me, want) => {
    expect({
      jobs: mayJobs(me), money: seesJobMoney(me), moveSale: mayMoveJob(me, 'sale'), moveOrder: mayMoveJob(me, 'sale_order'),
      lens: mayLens(me), receive: mayReceiveLens(me), customer: mayCustomerStatus(me),
    }).toEqual(want);
  });

  it('shows the tabs only to users whose rights open their routes', () => {
    const shop = { jobs: true, lens: true };
    expect(tabsFor(staff({ vouchers: ['sale'] }), shop)).toContain('jobs');
    expect(tabsFor(staff({ vouchers: ['sale'] }), shop)).not.toContain('lensOrders');
    // The server keeps purchase vouchers only with the cost right.
    expect(tabsFor(staff({ vouchers: ['purchase_order'] }), shop)).not.toContain('lensOrders');
    expect(tabsFor(staff({ vouchers: ['purchase_order'], seeCost: true }), shop)).toContain('lensOrders');
    expect(tabsFor(staff({ vouchers: [], job: 'waiter', bills: true }), shop)).not.toContain('jobs');
  });
});

describe('job requests', () => {
  const j = garments.jobs!;
  it('asks the work list and the report with the mask keys', () => {
    expect(jobListQuery(j)).toEqual({ field: 'alter', due: 'alterDue' });
    expect(jobListQuery({ field: 'alter' })).toEqual({ field: 'alter' });
    expect(jobReportQuery(j, '2026-12-01', '', '2026-12-16')).toEqual({ field: 'alter', due: 'alterDue', who: 'tailor', from: '2026-12-01', today: '2026-12-16' });
    expect(jobStatusBody(j, ' ready ')).toEqual({ field: 'alter', status: 'ready' });
  });

  it.each([
    ['ready', 'ready'],
    ['delivered', 'status:delivered'],
    ['pending', 'status:pending'],
  ])('status %s sends the WhatsApp kind %s', (st, kind) => expect(statusKind(st)).toBe(kind));

  const job = (status: string, due: string, alter: unknown): Job => ({
    id: 'x', vtype: 'sale', series: 'SL', billNo: 1, billDate: '2025-05-01', partyName: '', partyMobile: '', status,
    attrs: { alter, alterDue: due }, items: '', total: 0, due: 0, createdAt: '',
  });
  it.each([
    ['', '2025-05-10', true],
    ['pending', '2025-05-10', true],
    ['ready', '2025-05-10', false],
    ['delivered', '2025-05-10', false],
    ['', '2025-05-11', false],
    ['', '', false],
  ])('status %j due %s is late on 2025-05-11: %s', (st, due, late) => expect(isLate(job(st, due, ['Hemming']), 'alterDue', '2025-05-11')).toBe(late));

  it('reads the works as a list or one text', () => {
    expect(worksOf(job('', '', ['Hemming', ' ', 'Fitting']), 'alter')).toBe('Hemming, Fitting');
    expect(worksOf(job('', '', 'Fall and pico'), 'alter')).toBe('Fall and pico');
    const label = (w: string) => ({ hemming: 'तुरपाई' })[w] ?? w;
    expect(worksOf(job('', '', ['hemming', 'Zip']), 'alter', label)).toBe('तुरपाई, Zip');
  });
});

const customerBill = (): Sale => aSale({
  id: 'bill1', vtype: 'sale_order', series: 'SO', billNo: 4, billDate: '2026-12-16', partyName: 'Kavya', partyMobile: '9876543210',
  total: 270000, paid: 50000, due: 220000, gross: 270000, billDisc: 0, tax: 0, roundOff: 0,
  attrs: { rx: { r: { sph: '-1.25' } }, rxKind: 'glasses', lensType: ['ARC'], deliveryDate: '2026-12-19', prescribedBy: 'Dr Mehta', other: 'x' },
  lines: [
    aLine({ ln: 1, itemId: 'frame', name: 'Full Rim Metal Frame', unit: 'PCS', qty: 1, price: 150000, disc: 0, taxBp: 500, amount: 150000, group: 'Frames', itemCost: 70000 }),
    aLine({ ln: 2, itemId: 'sv', name: 'Single Vision Lens (pair)', unit: 'PRS', qty: 1, price: 120000, disc: 0, taxBp: 500, amount: 120000, group: 'Lenses', itemCost: 50000 }),
  ],
  payments: [],
});

describe('a lens order', () => {
  it('starts from the customer voucher: lens lines ticked at cost, the prescription copied', () => {
    const f = lensForm(customerBill(), optical, 'po-id-0123456789ab');
    expect(f.lines.map((l) => [l.name, l.on, l.rate])).toEqual([['Full Rim Metal Frame', false, '700.00'], ['Single Vision Lens (pair)', true, '500.00']]);
    expect(f.needBy).toBe('2026-12-19');
    // The doctor picked from a list and fields of no mask stay with the shop.
    expect(f.attrs).toEqual({ rx: { r: { sph: '-1.25' } }, rxKind: 'glasses', lensType: ['ARC'] });
    expect([f.forId, f.forNo, f.forName]).toEqual(['bill1', 'SO-4', 'Kavya']);
  });

  it('is posted as a purchase order for the customer', () => {
    const f: LensForm = { ...lensForm(customerBill(), optical, 'po-id-0123456789ab'), lab: ' Vision Lab ', labMobile: '98100 12345', eyes: 'r', note: ' rush ' };
    f.lines[1].rate = '480.50';
    f.lines[1].qty = '2';
    expect(lensFaults(f)).toEqual([]);
    expect(lensOrderBody(f, '2026-12-16')).toEqual({
      id: 'po-id-0123456789ab', vtype: 'purchase_order', billDate: '2026-12-16',
      party: { name: 'Vision Lab', mobile: '9810012345', keep: true },
      attrs: {
        rx: { r: { sph: '-1.25' } }, rxKind: 'glasses', lensType: ['ARC'],
        lensFor: { id: 'bill1', no: 'SO-4', name: 'Kavya', eyes: 'r' }, deliveryDate: '2026-12-19',
      },
      note: 'rush',
      lines: [{ itemId: 'sv', qty: 2, price: 48050, disc: 0 }],
      payments: [],
    });
  });

  it('names the customer by mobile when the voucher has no name', () => {
    expect(lensForm({ ...customerBill(), partyName: '' }, optical, 'i').forName).toBe('9876543210');
  });

  it.each([
    ['no lab', (f: LensForm) => ({ ...f, lab: '  ' }), [['lab', 'lens.noLab']]],
    ['short mobile', (f: LensForm) => ({ ...f, labMobile: '12-34' }), [['labMobile', 'lens.badMobile']]],
    ['nothing ticked', (f: LensForm) => ({ ...f, lines: f.lines.map((l) => ({ ...l, on: false })) }), [['lines', 'lens.noLines']]],
    ['bad quantity and rate', (f: LensForm) => ({ ...f, lines: f.lines.map((l) => ({ ...l, qty: '0', rate: '4.505' })) }), [['qty.2', 'lens.badQty'], ['rate.2', 'lens.badRate']]],
    ['empty rate', (f: LensForm) => ({ ...f, lines: f.lines.map((l) => ({ ...l, rate: ' ' })) }), [['rate.2', 'lens.badRate']]],
    ['negative rate', (f: LensForm) => ({ ...f, lines: f.lines.map((l) => ({ ...l, rate: '-5' })) }), [['rate.2', 'lens.badRate']]],
    ['a frame line off with bad figures', (f: LensForm) => ({ ...f, lines: f.lines.map((l) => (l.ln === 1 ? { ...l, qty: 'x' } : l)) }), []],
  ])('refuses %s at its field', (_, change, want) => {
    const f = change({ ...lensForm(customerBill(), optical, 'i'), lab: 'Vision Lab' });
    expect(lensFaults(f).map((x) => [x.field, x.key])).toEqual(want);
  });

  it('arrives as a purchase made from the whole order', () => {
    const order: Sale = { ...customerBill(), id: 'po1', vtype: 'purchase_order', partyId: 'lab1', partyName: 'Vision Lab', partyMobile: '9810012345', attrs: { lensFor: { id: 'bill1' } } };
    expect(arrivalBody(order, 'pu-id', '2026-12-18')).toEqual({
      id: 'pu-id', vtype: 'purchase', billDate: '2026-12-18', sources: ['po1'],
      party: { id: 'lab1', name: 'Vision Lab', mobile: '9810012345' }, attrs: { lensFor: { id: 'bill1' } },
      lines: [
        { itemId: 'frame', qty: 1, price: 150000, disc: 0, src: 'po1' },
        { itemId: 'sv', qty: 1, price: 120000, disc: 0, src: 'po1' },
      ],
      payments: [],
    });
  });
});

describe('changes waiting for the main computer', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it('go again in order: sent ones leave, refused ones are reported, all stay while it is away', async () => {
    keepWaiting('c1', { kind: 'status', id: 'a', no: 'SL-1', field: 'alter', status: 'ready' });
    keepWaiting('c1', { kind: 'saleStatus', id: 'b', no: 'SO-2', status: 'ready' });
    // The same change again replaces the first, never doubles it.
    keepWaiting('c1', { kind: 'status', id: 'a', no: 'SL-1', field: 'alter', status: 'delivered' });
    expect(readWaiting('c1').map((w) => w.id)).toEqual(['b', 'a']);

    fakeServer({ 'PUT /api/sales/{id}/status': () => 'offline', 'PUT /api/jobs/{id}/status': () => 'offline' });
    expect((await sendWaiting('c1')).refused).toEqual([]);
    expect(readWaiting('c1')).toHaveLength(2);

    const calls = fakeServer({
      'PUT /api/sales/{id}/status': () => ({ body: {} }),
      'PUT /api/jobs/{id}/status': () => ({ status: 404, body: { error: 'Not found' } }),
    });
    const r = await sendWaiting('c1');
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ['PUT', '/api/sales/b/status', { status: 'ready' }],
      ['PUT', '/api/jobs/a/status', { field: 'alter', status: 'delivered' }],
    ]);
    expect(r.refused.map((x) => [x.w.no, x.error])).toEqual([['SL-1', 'Not found']]);
    expect(readWaiting('c1')).toEqual([]);
    // Another shop's waiting list is its own.
    expect(readWaiting('c2')).toEqual([]);
  });
});
