import { describe, expect, it } from 'vitest';
import {
  addItem, addSerial, convertDraft, firstToExpire, goodsBody, intoTypes, learnPairs, newGoodsDraft, returnDraftOf, setLine,
  typesFor, withoutEmpty, type GoodsDraft, type GoodsLine,
} from './goods';
import { sheetDraft, sheetLinesFromText } from './goodsheet';
import { tabsFor } from './rights';
import type { Company, Item, Sale } from './types';
import { aLine, anItem, aSale } from '../test/records';

const pharmacy: Company = { name: 'Sehat', sector: 'pharmacy', currency: 'INR', taxSystem: 'gst', defaultTaxBp: 1200, priceMode: 'inclusive', roundTo: 100 };
const garments: Company = { ...pharmacy, name: 'Libaas', sector: 'garments' };

const item = (id: string, n: Partial<Item> = {}): Item => anItem({ id, name: id, price: 5000, cost: 3000, taxBp: 1200, mrp: 6000, unit: 'STRIP', ...n });
const draft = (vtype: GoodsDraft['vtype'], c = pharmacy) => newGoodsDraft('v-000000000000001', vtype, '2026-12-16', c);
const staff = (perms: Record<string, unknown>) => ({ id: 'u', name: 'Ravi', role: 'user', perms });
type Ok = Exclude<ReturnType<typeof goodsBody>, { faults: unknown }>;
const ok = (r: ReturnType<typeof goodsBody>): Ok => {
  if ('faults' in r) throw new Error(`refused: ${JSON.stringify(r.faults)}`);
  return r;
};
// A line's field shows as ".qty" whatever the line's key.
const faults = (r: ReturnType<typeof goodsBody>) => ('faults' in r ? r.faults.map((f) => [f.field.replace(/^.*\./, '.'), f.key]) : []);

// A purchase of two medicines in batches from a new supplier with a GSTIN.
function twoMedicines(): GoodsDraft {
  let d = draft('purchase');
  d = addItem(d, item('Paracip 500', { track: 'batch' }));
  d = addItem(d, item('Azee 250', { track: 'batch', taxBp: 500 }));
  const [a, b] = d.lines;
  d = setLine(d, a.key, { qty: '10', rate: '12.50', batch: 'pc24a', expiry: '2027-08', mfg: '2025-09', mrp: '20' });
  d = setLine(d, b.key, { qty: '4', free: '1', rate: '60', disc: '10', batch: 'AZ9', expiry: '2027-03' });
  return { ...d, party: { id: '', name: 'Shiv Pharma', mobile: '', taxId: '27aapfu0939f1zv' }, refNo: 'SP/881', refDate: '2026-12-14' };
}

describe('who may make which goods voucher', () => {
  it.each([
    ['the default staff: sale orders, challans and sale returns', {}, ['sale_order', 'sale_challan', 'sale_return', 'sale_challan_return']],
    ['purchases need the cost right', { vouchers: ['purchase', 'purchase_return', 'sale_order'] }, ['sale_order']],
    ['with the cost right', { vouchers: ['purchase', 'purchase_return'], seeCost: true }, ['purchase', 'purchase_return']],
    ['a counter hand with sales alone has none', { vouchers: ['sale'] }, []],
  ])('%s', (_, perms, want) => {
    expect(typesFor(staff(perms))).toEqual(want);
    expect(tabsFor(staff(perms)).includes('goods')).toBe(want.length > 0);
  });

  it('the owner has all nine, and orders convert only upwards on their own side', () => {
    expect(typesFor({ id: 'o', name: 'O', role: 'admin' })).toHaveLength(9);
    const all = () => true;
    expect(intoTypes('sale_order', all)).toEqual(['sale', 'sale_challan']);
    expect(intoTypes('purchase_challan', all)).toEqual(['purchase']);
    expect(intoTypes('sale', all)).toEqual([]);
    expect(intoTypes('sale_return', all)).toEqual([]);
    expect(intoTypes('sale_order', (v) => v === 'sale_challan')).toEqual(['sale_challan']);
  });
});

describe('the purchase request', () => {
  it('carries the supplier, its bill, each batch and the figures typed', () => {
    const { body, totals } = ok(goodsBody(twoMedicines(), pharmacy));
    expect(body).toMatchObject({
      vtype: 'purchase', billDate: '2026-12-16', priceMode: 'exclusive', refNo: 'SP/881', refDate: '2026-12-14', payments: [],
      party: { name: 'Shiv Pharma', mobile: '', attrs: { taxId: '27AAPFU0939F1ZV' }, keep: true },
    });
    expect(body.lines).toEqual([
      { itemId: 'Paracip 500', qty: 10, price: 1250, disc: 0, batch: 'PC24A', mfg: '2025-09', expiry: '2027-08', mrp: 2000 },
      { itemId: 'Azee 250', qty: 4, price: 6000, disc: 1000, free: 1, batch: 'AZ9', expiry: '2027-03', mrp: 6000 },
    ]);
    // 125.00 at 12% and 230.00 at 5%, before tax: 15.00 + 11.50 of tax.
    expect(totals.tax).toBe(1500 + 1150);
    expect(totals.total).toBe(Math.round((12500 + 23000 + 2650) / 100) * 100);
  });

  it('pays now the whole total with the charges, or the amount typed', () => {
    let d: GoodsDraft = { ...twoMedicines(), payMode: 'upi', charges: [{ name: 'Freight', amount: '40' }] };
    d = setLine(d, d.lines[1].key, { disc: '' });
    // Freight spread over 125.00 and 240.00 before their taxes.
    const freightA = Math.floor((4000 * 12500) / 36500);
    const freightB = 4000 - freightA;
    const tax = Math.round((12500 + freightA) * 0.12) + Math.round((24000 + freightB) * 0.05);
    const total = Math.round((12500 + 24000 + 4000 + tax) / 100) * 100;
    expect(ok(goodsBody(d, pharmacy)).body.payments).toEqual([{ mode: 'upi', amount: total }]);
    expect(ok(goodsBody({ ...d, paid: '100' }, pharmacy)).body.payments).toEqual([{ mode: 'upi', amount: 10000 }]);
    expect(faults(goodsBody({ ...d, paid: String(total / 100 + 1) }, pharmacy))).toEqual([['paid', 'gd.paidOver']]);
  });

  it('under reverse charge the supplier is paid the value before tax', () => {
    const d = { ...twoMedicines(), rcm: true, payMode: 'cash' as const };
    const { body, totals } = ok(goodsBody(d, pharmacy));
    expect(body.rcm).toBe(true);
    expect(totals.total).toBe(Math.round((12500 + 23000) / 100) * 100);
    expect(body.payments).toEqual([{ mode: 'cash', amount: totals.total }]);
  });

  it('a rate of tax typed other than the item’s is sent; the item’s own is not', () => {
    const d = setLine(twoMedicines(), twoMedicines().lines[0].key, {});
    const changed = setLine(d, d.lines[0].key, { tax: '18' });
    expect(ok(goodsBody(changed, pharmacy)).body.lines).toMatchObject([{ taxBp: 1800 }, {}]);
    expect((ok(goodsBody(d, pharmacy)).body.lines as object[])[0]).not.toHaveProperty('taxBp');
  });
});

describe('refusals at their fields', () => {
  const line0 = (d: GoodsDraft, n: Partial<GoodsLine>) => setLine(d, d.lines[0].key, n);
  it.each<[string, (d: GoodsDraft) => GoodsDraft, [string, string][]]>([
    ['no lines', (d) => ({ ...d, lines: [] }), [['scan', 'gd.noLines']]],
    ['a batch item bought without its batch', (d) => line0(d, { batch: ' ' }), [['.batch', 'gd.needBatch']]],
    ['a new batch in a pharmacy without expiry', (d) => line0(d, { expiry: '' }), [['.expiry', 'gd.needExpiry']]],
    ['a known batch takes its stored expiry', (d) => line0(d, { expiry: '', lots: [{ batch: 'PC24A', mfg: '', expiry: '2027-01', qty: 3, mrp: 0 }] }), []],
    ['quantity, rate and discount that do not read', (d) => line0(d, { qty: '0', rate: '1.234', disc: '999' }), [['.qty', 'gd.badQty'], ['.rate', 'gd.badRate']]],
    ['a discount above the line value', (d) => line0(d, { disc: '125.01' }), [['.disc', 'gd.badDisc']]],
    ['tax above 100%', (d) => line0(d, { tax: '101' }), [['.tax', 'gd.badTax']]],
    ['the supplier’s bill dated after the voucher', (d) => ({ ...d, refDate: '2026-12-17' }), [['refDate', 'gd.refAfter']]],
    ['goods on credit with no supplier', (d) => ({ ...d, party: { id: '', name: ' ', mobile: '', taxId: '' } }), [['party', 'gd.needSupplier']]],
    ['a GSTIN that is not fifteen letters and digits', (d) => ({ ...d, party: { ...d.party, taxId: '27AAPFU0939' } }), [['partyTaxId', 'gd.badGstin']]],
    ['a charge with no name', (d) => ({ ...d, charges: [{ name: '', amount: '40' }] }), [['.name', 'gd.chargeName']]],
    ['a supplier line not tied to an item', (d) => line0(d, { itemId: '', sheetName: 'PARACIP TAB' }), [['.item', 'gd.pickItem']]],
  ])('%s', (_, change, want) => {
    expect(faults(goodsBody(change(twoMedicines()), pharmacy))).toEqual(want);
  });

  it('serial numbers: one a piece, scanned one after another, each once', () => {
    let d = addItem(draft('purchase', garments), item('Phone', { track: 'serial', taxBp: 1800 }));
    const k = d.lines[0].key;
    d = { ...d, party: { id: 'p1', name: 'Mobi', mobile: '', taxId: '' } };
    let l = d.lines[0];
    for (const s of ['IMEI1', 'IMEI2', 'IMEI1', ' ']) l = addSerial(l, s);
    expect(l.serials).toEqual(['IMEI1', 'IMEI2']);
    expect(l.qty).toBe('2');
    d = setLine(d, k, { serials: l.serials, qty: '3' });
    expect(faults(goodsBody(d, garments))).toEqual([['.serials', 'gd.serialCount']]);
    d = setLine(d, k, { qty: '2' });
    expect(ok(goodsBody(d, garments)).body.lines).toMatchObject([{ qty: 2, serials: 'IMEI1, IMEI2' }]);
    // An order moves no goods and asks for none.
    expect(ok(goodsBody({ ...setLine(d, k, { serials: [] }), vtype: 'purchase_order' }, garments)).body.lines).toMatchObject([{ qty: 2 }]);
  });

  it('an advance on an order needs the customer; an order without one does not', () => {
    const d = addItem(draft('sale_order', garments), item('Kurta', { taxBp: 500 }));
    expect(faults(goodsBody(d, garments))).toEqual([]);
    expect(faults(goodsBody({ ...d, payMode: 'cash', paid: '100' }, garments))).toEqual([['party', 'gd.needCustomer']]);
  });

  it('goods going out take the first batch to expire that has stock', () => {
    const lots = [
      { batch: 'B2', mfg: '', expiry: '2027-05', qty: 4, mrp: 0 },
      { batch: 'B1', mfg: '', expiry: '2027-02', qty: 0, mrp: 0 },
      { batch: 'B3', mfg: '', expiry: '2027-03-10', qty: 1, mrp: 0 },
      { batch: 'B0', mfg: '', expiry: '', qty: 9, mrp: 0 },
    ];
    expect(firstToExpire(lots)?.batch).toBe('B3');
    expect(firstToExpire([])).toBeNull();
  });
});

const order: Sale = aSale({
  id: 'so-1', vtype: 'sale_order', series: 'SO', billNo: 7, billDate: '2026-12-01', partyName: 'Meena', partyMobile: '9876543210',
  partyId: 'p-meena', total: 300000, paid: 50000, due: 0, gross: 300000, billDisc: 0, tax: 0, roundOff: 0, priceMode: 'inclusive',
  lines: [
    aLine({ ln: 1, itemId: 'kurta', name: 'Kurta', unit: 'PCS', qty: 4, price: 50000, disc: 0, taxBp: 500, amount: 200000 }),
    aLine({ ln: 2, itemId: 'dupatta', name: 'Dupatta', unit: 'PCS', qty: 2, price: 50000, disc: 0, taxBp: 500, amount: 100000 }),
  ],
  payments: [{ mode: 'cash', amount: 50000 }],
});

describe('an order made into a bill', () => {
  it('in part: fewer pieces and a line left out, the advance taken over', () => {
    let d = convertDraft(order, 'sale', 'bill-0000000000001', '2026-12-16', garments);
    expect(d.sources).toEqual([{ id: 'so-1', no: 'SO-7', advance: 50000 }]);
    d = setLine(d, d.lines[0].key, { qty: '3' });
    d = { ...d, lines: d.lines.slice(0, 1), payMode: 'cash' };
    const { body } = ok(goodsBody(d, garments));
    expect(body).toMatchObject({ vtype: 'sale', sources: ['so-1'], party: { id: 'p-meena', mobile: '9876543210' }, priceMode: 'inclusive' });
    expect(body.lines).toEqual([{ itemId: 'kurta', qty: 3, price: 50000, disc: 0, src: 'so-1' }]);
    // Three kurtas at 500.00 with tax in, less the advance of 500.00.
    expect(body.payments).toEqual([{ mode: 'cash', amount: 150000 - 50000 }]);
  });
});

describe('a purchase return', () => {
  const purchase: Sale = {
    ...order, id: 'pu-1', vtype: 'purchase', series: 'PU', billNo: 3, partyName: 'Shiv Pharma', partyMobile: '', partyId: 'p-shiv',
    priceMode: 'exclusive', returned: { para: 4 },
    lines: [
      aLine({ ln: 1, itemId: 'para', name: 'Paracip 500', unit: 'STRIP', qty: 10, free: 2, price: 1250, disc: 0, taxBp: 1200, amount: 14000, batch: 'PC24A', expiry: '2027-08', track: 'batch' }),
      aLine({ ln: 2, itemId: 'phone', name: 'Phone', unit: 'PCS', qty: 2, price: 900000, disc: 0, taxBp: 1800, amount: 2124000, serials: 'IMEI1, IMEI2', track: 'serial' }),
    ],
  };

  it('offers what is left with its batch and serials; lines left at nought are not sent', () => {
    let d = returnDraftOf(purchase, 'pr-00000000000001', '2026-12-16', pharmacy);
    expect(d.vtype).toBe('purchase_return');
    expect(d.lines.map((l) => [l.name, l.max, l.batch, l.offered])).toEqual([
      ['Paracip 500', 8, 'PC24A', []],
      ['Phone', 2, '', ['IMEI1', 'IMEI2']],
    ]);
    d = setLine(d, d.lines[0].key, { qty: '1' });
    const { body } = ok(goodsBody(withoutEmpty(d), pharmacy));
    expect(body).toMatchObject({ vtype: 'purchase_return', returnOf: 'pu-1', party: { id: 'p-shiv' } });
    expect(body.lines).toEqual([{ itemId: 'para', qty: 1, price: 1250, disc: 0, batch: 'PC24A', expiry: '2027-08' }]);
    expect(faults(goodsBody(withoutEmpty(setLine(d, d.lines[0].key, { qty: '9' })), pharmacy))).toEqual([['.qty', 'gd.tooMany']]);
    // A serial piece chosen goes back by its number.
    const phone = setLine(d, d.lines[1].key, { serials: ['IMEI2'], qty: '1' });
    expect(ok(goodsBody(withoutEmpty(phone), pharmacy)).body.lines).toMatchObject([{}, { itemId: 'phone', qty: 1, serials: 'IMEI2' }]);
  });
});

describe("a supplier's bill in the form", () => {
  const sheet = {
    head: { supplier: 'Shiv Pharma', taxId: '27AAPFU0939F1ZV', billNo: 'SP/900', billDate: '2026-12-10' },
    lines: [
      { name: 'PARACIP 500MG TAB', code: '', hsn: '3004', qty: '10', unit: 'STRIP', rate: '12.5', disc: '10', gst: '12', mrp: '20', amount: '' },
      { name: 'ZINCOVIT SYRUP', code: '', hsn: '', qty: '3', unit: '', rate: '', disc: '', gst: '5', mrp: '', amount: '300' },
    ],
    rows: [],
  };
  const match = { party: null, items: [{ item: item('para', { name: 'Paracip 500', track: 'batch' }), how: 'like' as const }, { item: null, how: '' as const }] };

  it('fills the head and the lines with the bill’s figures; the unmatched line waits for an item', () => {
    const d = sheetDraft(draft('purchase'), sheet, match);
    expect(d.party).toEqual({ id: '', name: 'Shiv Pharma', mobile: '', taxId: '27AAPFU0939F1ZV' });
    expect([d.refNo, d.refDate]).toEqual(['SP/900', '2026-12-10']);
    expect(d.lines.map((l) => [l.itemId, l.name, l.qty, l.rate, l.disc, l.tax, l.mrp, l.how, l.track])).toEqual([
      ['para', 'Paracip 500', '10', '12.50', '12.50', '12', '20.00', 'like', 'batch'],
      ['', 'ZINCOVIT SYRUP', '3', '100.00', '', '5', '', '', ''],
    ]);
    expect(faults(goodsBody(d, pharmacy)).map((f) => f[1])).toEqual(['gd.needBatch', 'gd.pickItem']);
    const done = setLine(setLine(d, d.lines[0].key, { batch: 'X1', expiry: '2027-01' }), d.lines[1].key, { itemId: 'zinc', how: 'new' });
    expect(ok(goodsBody(done, pharmacy)).body.lines).toMatchObject([{ itemId: 'para', disc: 1250 }, { itemId: 'zinc', price: 10000, taxBp: 500 }]);
    expect(learnPairs(done)).toEqual([{ name: 'PARACIP 500MG TAB', itemId: 'para' }, { name: 'ZINCOVIT SYRUP', itemId: 'zinc' }]);
  });

  it('reads a bill’s text rows: its GSTIN, number, date and item rows, not its totals', () => {
    const b = sheetLinesFromText([
      'SHIV PHARMA DISTRIBUTORS  GSTIN: 27AAPFU0939F1ZV',
      'Invoice No: SP/901  Date: 05/12/2026',
      'Item  Qty  Rate  Amount',
      '1  Paracip 500 Tab  10  12.50  125.00',
      'Zincovit Syrup  3  100  300.00',
      'Sub Total  13  425.00',
      'CGST  12.75  12.75',
    ]);
    expect(b.head).toEqual({ taxId: '27AAPFU0939F1ZV', billNo: 'SP/901', billDate: '2026-12-05' });
    expect(b.lines.map((l) => [l.name, l.qty, l.rate, l.amount])).toEqual([
      ['Paracip 500 Tab', '10', '12.5', '125'],
      ['Zincovit Syrup', '3', '100', '300'],
    ]);
  });
});
