import { describe, expect, it } from 'vitest';
import {
  cancelBody, cancelForm, draftFromSale, mayCancel, mayEdit, mayReturn, maySetStatus, returnDraft, returnRows, returnTotal,
  standing, statusName,
} from './billactions';
import { saleBody } from './counter';
import { word } from './i18n';
import type { Company, MaskField, Sale, User } from './types';
import { aLine, aSale } from '../test/records';

const company: Company = { name: 'Asha', sector: 'general', currency: 'INR', taxSystem: 'gst', defaultTaxBp: 500, priceMode: 'inclusive', roundTo: 100 };

const sale = (over: Partial<Sale> = {}): Sale => aSale({
  id: 'b1', vtype: 'sale', series: 'A', billNo: 7, billDate: '2026-12-01', partyName: 'Asha', partyMobile: '9876543210',
  partyId: 'p1', total: 40000, paid: 40000, due: 0, gross: 41000, billDisc: 1000, tax: 0, roundOff: 0,
  attrs: { delivery: 'home', lensFor: { name: 'x' } },
  lines: [
    aLine({ ln: 1, itemId: 'soap', name: 'Soap', unit: 'PCS', qty: 4, price: 2500, disc: 400, billDisc: 200, taxBp: 1800, amount: 9400, barcode: '111' }),
    aLine({ ln: 2, itemId: 'tab', name: 'Tablets', unit: 'TAB', qty: 5, price: 1000, disc: 0, billDisc: 0, taxBp: 0, amount: 5000, loose: true, itemLoose: 10, itemLooseUnit: 'TAB', itemUnit: 'STRIP', batch: 'B7', expiry: '2027-06' }),
    aLine({ ln: 3, itemId: 'soap', name: 'Soap', unit: 'PCS', qty: 2, price: 2500, disc: 0, billDisc: 0, taxBp: 1800, amount: 5000 }),
  ],
  payments: [{ mode: 'cash', amount: 40000 }],
  ...over,
});
const delivery: MaskField = { key: 'delivery', type: 'choice', label: { en: 'Order type' } };

const user = (perms: Record<string, unknown>, role = 'staff'): User => ({ id: 'u', name: 'U', role, perms });

describe('bill actions', () => {
  it.each([
    ['owner', user({}, 'admin'), [true, true, true, true]],
    ['edit-bills', user({ editBills: true }), [true, true, false, false]],
    ['bills', user({ bills: true, vouchers: ['sale'] }), [false, false, true, false]],
    ['returns', user({ vouchers: ['sale', 'sale_return'] }), [false, false, false, true]],
    ['bare', user({}), [false, false, false, false]],
  ])('the %s user may edit, cancel, set status, return: %j', (_, u, want) => {
    expect([mayEdit(u), mayCancel(u), maySetStatus(u), mayReturn(u)]).toEqual(want);
  });
  it('nobody signed in may do nothing', () => {
    expect(mayEdit(null) || maySetStatus(null) || mayReturn(null)).toBe(false);
  });

  it('a change at the counter keeps the stored status, and a bill without one stays without', () => {
    const kept = draftFromSale(sale({ status: 'ready' }), [delivery]);
    expect(saleBody(kept, 40000, '2026-12-14', 'pending').status).toBe('ready');
    expect('status' in saleBody(draftFromSale(sale(), [delivery]), 40000, '2026-12-14', 'pending')).toBe(false);
  });

  it('only a standing bill is changed', () => {
    expect(standing(sale())).toBe(true);
    expect(standing(sale({ cancelled: '2026-12-02' }))).toBe(false);
    expect(standing(sale({ convertedTo: 'A-9' }))).toBe(false);
  });

  it('an edit sends the stored bill back under its id, type and date, with what the counter does not show', () => {
    const d = draftFromSale(sale(), [delivery]);
    expect(d.id).toBe('b1');
    expect(d.attrs).toEqual({ delivery: 'home' });
    // Paid in full in cash: the payment follows the changed total.
    expect(d.pay).toEqual({ cash: null, upi: null, card: null });
    expect(d.lines[1]).toMatchObject({ qty: 5, isLoose: true, loose: 10, unit: 'STRIP', looseUnit: 'TAB' });
    const body = saleBody({ ...d, lines: d.lines.slice(1) }, 5000, '2026-12-14');
    expect(body).toMatchObject({
      id: 'b1', vtype: 'sale', billDate: '2026-12-01',
      party: { id: 'p1', name: 'Asha', mobile: '9876543210' },
      attrs: { delivery: 'home', lensFor: { name: 'x' } },
      payments: [{ mode: 'cash', amount: 5000 }],
    });
    expect(body.lines[0]).toMatchObject({ itemId: 'tab', qty: 5, price: 1000, loose: true, batch: 'B7', expiry: '2027-06' });
    expect(body).not.toHaveProperty('returnOf');
  });

  it('an edit that changes the mobile lets the mobile find the party', () => {
    const d = draftFromSale(sale(), []);
    expect(saleBody({ ...d, mobile: '9000000001' }, 1, '2026-12-14').party).toEqual({ name: 'Asha', mobile: '9000000001' });
  });

  it('an edit keeps split and part payments as they were', () => {
    const d = draftFromSale(sale({ payments: [{ mode: 'cash', amount: 10000 }, { mode: 'upi', amount: 20000 }, { mode: 'cash', amount: 500 }] }), []);
    expect(d.pay).toEqual({ cash: 10500, upi: 20000, card: null });
    expect(draftFromSale(sale({ payments: [] }), []).pay.cash).toBe(0);
  });

  it('what may come back: earlier returns taken from the item\'s lines in bill order, loose lines in pieces', () => {
    const rows = returnRows(sale({ returned: { soap: 5, tab: 0.2 } }));
    expect(rows.map((r) => r.left)).toEqual([0, 3, 1]);
    expect(returnRows(sale()).map((r) => r.left)).toEqual([4, 5, 2]);
  });

  it('a return carries its share of the discounts, the bill it returns, and a refund of its total', () => {
    const s = sale();
    const d = returnDraft(s, { 1: 2, 2: 0, 3: 1 }, 'r1');
    expect(d).toMatchObject({ id: 'r1', vtype: 'sale_return', returnOf: 'b1' });
    expect(d.lines.map((l) => [l.itemId, l.qty, l.disc])).toEqual([['soap', 2, 300], ['soap', 1, 0]]);
    const total = returnTotal(d, s, company);
    expect(total).toBe(2 * 2500 - 300 + 2500);
    const body = saleBody(d, total, '2026-12-14');
    expect(body).toMatchObject({ id: 'r1', vtype: 'sale_return', returnOf: 'b1', billDate: '2026-12-14', payments: [{ mode: 'cash', amount: 7200 }] });
    expect(body.party).toEqual({ name: 'Asha', mobile: '9876543210' });
  });

  it('a cancellation offers back what was paid and sends the reason tidied', () => {
    const f = cancelForm(sale({ paid: 30000 }), '2026-12-14');
    expect(f).toEqual({ date: '2026-12-14', refund: 30000, mode: 'cash', note: '' });
    expect(cancelBody({ ...f, mode: 'upi', note: '  wrong size ' })).toEqual({ date: '2026-12-14', refund: 30000, mode: 'upi', note: 'wrong size' });
  });

  it.each([
    [{ id: 'ready', name: '' }, 'hi', 'तैयार'],
    [{ id: 'ready', name: 'Packed' }, 'en', 'Packed'],
    [{ id: 'at-lab', name: '' }, 'ar', 'at-lab'],
  ] as const)('status %j in %s reads %s', (st, lang, want) => {
    expect(statusName(st, (k) => word(lang, k))).toBe(want);
  });
});
