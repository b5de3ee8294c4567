import { describe, expect, it } from 'vitest';
import { addFound, emptyDraft, matchCode, paymentsOf, pickedItem, saleBody, setLoose, startStatus, totalsOf, type Found } from './counter';
import type { Company, Item } from './types';
import { anItem, aSize } from '../test/records';

const soap: Item = anItem({ id: 'i1', name: 'Soap', barcode: '8901', extra: ['8902'], price: 4000, taxBp: 1800, unit: 'PCS' });
const shirt: Item = anItem({
  id: 'i2', name: 'Shirt', barcode: '', price: 50000, taxBp: 500,
  sizes: [
    aSize({ id: 'v1', name: 'M', colour: 'Blue', barcode: '2001', price: 52000 }),
    aSize({ id: 'v2', name: 'L', colour: 'Blue', barcode: '2002', price: 0 }),
  ],
});
const company = { taxSystem: 'gst', priceMode: 'inclusive', roundTo: 100 } as Company;

describe('matchCode', () => {
  it.each([
    ['8901', 'i1', 'Soap', 4000],
    [' 8901 ', 'i1', 'Soap', 4000],
    ['8902', 'i1', 'Soap', 4000], // one of the item's other codes
    ['2001', 'v1', 'Shirt M Blue', 52000],
    ['2002', 'v2', 'Shirt L Blue', 50000], // a variant without its own price sells at the item's
  ])('code %s is %s', (code, id, name, price) => {
    expect(matchCode([soap, shirt], code)).toMatchObject({ itemId: id, name, price });
  });
  it.each(['', '89', 'Soap'])('%s matches no code', (code) => {
    expect(matchCode([soap, shirt], code)).toBeNull();
  });
});

describe('lines', () => {
  const f = matchCode([soap], '8901') as Found;
  it('the same item scanned again adds one to its line', () => {
    let d = addFound(emptyDraft('b1'), f);
    d = addFound(d, f);
    expect(d.lines).toHaveLength(1);
    expect(d.lines[0].qty).toBe(2);
  });
  it.each([
    ['picked then scanned', [() => pickedItem(soap), () => f], 1],
    ['scanned then picked', [() => f, () => pickedItem(soap)], 1],
    ['picked twice', [() => pickedItem(soap), () => pickedItem(soap)], 1],
    ['its other code scanned, then picked', [() => matchCode([soap], '8902') as Found, () => pickedItem(soap)], 2],
  ])('%s: lines as for scanning', (_, adds, lines) => {
    let d = emptyDraft('b1');
    for (const a of adds) d = addFound(d, a());
    expect(d.lines).toHaveLength(lines);
    expect(d.lines.reduce((n, l) => n + l.qty, 0)).toBe(2);
  });
  it('another item, or the same item sold loose, gets a line of its own', () => {
    const tabs: Found = { ...f, itemId: 'i9', name: 'Tablets', loose: 10, looseUnit: 'TAB', price: 5000 };
    let d = addFound(emptyDraft('b1'), tabs);
    d = { ...d, lines: [setLoose(d.lines[0], true)] };
    expect(d.lines[0]).toMatchObject({ isLoose: true, price: 500 });
    d = addFound(d, tabs);
    d = addFound(d, f);
    expect(d.lines.map((l) => [l.name, l.qty, l.isLoose])).toEqual([
      ['Tablets', 1, true],
      ['Tablets', 1, false],
      ['Soap', 1, false],
    ]);
    expect(setLoose(d.lines[2], true)).toBe(d.lines[2]); // soap is not sold loose
  });
});

describe('totals and the saved body', () => {
  it('uses the server arithmetic with the company price mode and rounding, no tax without a tax system', () => {
    let d = addFound(emptyDraft('b1'), { ...(matchCode([soap], '8901') as Found), price: 11800 });
    d = { ...d, lines: [{ ...d.lines[0], qty: 2 }] };
    const t = totalsOf(d, company);
    expect([t.taxable, t.tax, t.total]).toEqual([20000, 3600, 23600]);
    const ex = totalsOf(d, { ...company, priceMode: 'exclusive' });
    expect([ex.tax, ex.total]).toEqual([4248, 27800]); // 278.48 rounds to 278.00
    expect(totalsOf(d, { ...company, taxSystem: 'none' }).tax).toBe(0);
    expect(totalsOf(d, { ...company, gstScheme: 'composition' }).tax).toBe(0);
  });
  it('pays the whole total in cash unless payments were typed', () => {
    const d = emptyDraft('b1');
    expect(paymentsOf(d, 500)).toEqual([{ mode: 'cash', amount: 500 }]);
    expect(paymentsOf(d, 0)).toEqual([]);
    expect(paymentsOf({ ...d, pay: { cash: 0, upi: 300, card: null } }, 500)).toEqual([{ mode: 'upi', amount: 300 }]);
  });
  it('posts the lines with their codes and the client-made id', () => {
    const d = addFound(emptyDraft('0123456789abcdef'), matchCode([shirt], '2001') as Found);
    const body = saleBody({ ...d, mobile: ' 98765 43210 ' }, 52000, '2026-12-14');
    expect(body).toMatchObject({
      id: '0123456789abcdef', vtype: 'sale', billDate: '2026-12-14',
      party: { mobile: '98765 43210' },
      lines: [{ itemId: 'v1', qty: 1, price: 52000, barcode: '2001', loose: false }],
      payments: [{ mode: 'cash', amount: 52000 }],
    });
  });

  describe('the status a new bill starts in', () => {
    const statuses = [{ id: 'pending', name: '' }, { id: 'ready', name: '' }, { id: 'delayed', name: '' }, { id: 'delivered', name: '' }];
    const shop = (sector: string, sale: string, over: Partial<Company> = {}): Company =>
      ({ ...company, sector, statuses, defaultStatus: { sale, sale_order: 'pending', sale_challan: 'delivered' }, ...over });
    const garments = { sector: 'garments', name: {}, jobs: { field: 'alter', due: 'alterDue', who: 'tailor' } };
    it.each([
      ['an optical sale starts pending', 'sale', {}, shop('optical', 'pending'), undefined, 'pending'],
      ['a general sale starts delivered', 'sale', {}, shop('general', 'delivered'), undefined, 'delivered'],
      ['a garments sale with alteration work is a job: pending', 'sale', { alter: ['Hemming'] }, shop('garments', 'delivered'), garments, 'pending'],
      ['a garments sale order with alteration work too', 'sale_order', { alter: ['Waist'] }, shop('garments', 'delivered'), garments, 'pending'],
      ['no alteration work: the default', 'sale', { alter: [] }, shop('garments', 'delivered'), garments, 'delivered'],
      ['a job where the shop has no pending status: the default', 'sale', { alter: ['Hemming'] }, shop('garments', 'ready', { statuses: statuses.slice(1) }), garments, 'ready'],
      ['a default the shop does not have: none', 'sale', {}, shop('optical', 'pending', { statuses: statuses.slice(1) }), undefined, ''],
      ['returns have no default', 'sale_return', {}, shop('optical', 'pending'), undefined, ''],
      ['no defaults given: none', 'sale', {}, { ...company, statuses }, undefined, ''],
    ])('%s', (_, vtype, attrs, c, mask, want) => {
      expect(startStatus(vtype, attrs, c, mask)).toBe(want);
      const body = saleBody({ ...emptyDraft('b1'), vtype }, 0, '2026-12-14', startStatus(vtype, attrs, c, mask));
      expect(body.status ?? '').toBe(want);
    });
  });
});
