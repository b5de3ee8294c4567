import { describe, expect, it } from 'vitest';
import { addSerial, autoBatch, emptyDraft, saleBody, serialShort, withBatch, type CounterLine } from './counter';
import { expiredOn, firstBatch, splitSerials, type Lot } from './lots';
import { refusalIn } from './refusals';

const lot = (batch: string, expiry: string, qty = 5, mrp = 0): Lot => ({ batch, mfg: '', expiry, qty, mrp });
const line = (over: Partial<CounterLine> = {}): CounterLine => ({
  key: 'k1', itemId: 'm1', name: 'Paracetamol 500', code: '890', unit: 'STRIP', price: 3000, taxBp: 1200,
  loose: 0, looseUnit: '', qty: 1, isLoose: false, disc: 0, ...over,
});

describe('the batch a counter line takes', () => {
  it.each([
    ['the first to expire', [lot('B2', '2027-06'), lot('B1', '2027-03')], 'B1'],
    ['a day inside a month runs out before the month', [lot('M', '2027-03'), lot('D', '2027-03-20')], 'D'],
    ['not one expired on the bill date', [lot('OLD', '2026-11-30'), lot('NEW', '2027-01')], 'NEW'],
    ['a month expiry lasts through its month', [lot('THIS', '2026-12'), lot('NEXT', '2027-01')], 'THIS'],
    ['a batch without an expiry after the dated ones', [lot('NONE', ''), lot('B9', '2030-01')], 'B9'],
    ['a batch without an expiry when the rest expired', [lot('OLD', '2026-01'), lot('NONE', '')], 'NONE'],
    ['one with stock, by batch among the same expiry', [lot('Z', '2027-01'), lot('A', '2027-01'), lot('E', '2026-12-31', 0)], 'A'],
    ['none when every batch expired', [lot('OLD', '2026-12-15')], null],
    ['none when none is in stock', [], null],
  ])('%s', (_, lots, want) => {
    expect(firstBatch(lots, '2026-12-16')?.batch ?? null).toBe(want);
  });

  it.each([
    ['2026-12', '2026-12-31', false],
    ['2026-11', '2026-12-01', true],
    ['2026-12-15', '2026-12-16', true],
    ['2026-12-16', '2026-12-16', false],
    ['', '2026-12-16', false],
  ])('expiry %s on %s has expired: %s', (expiry, date, want) => {
    expect(expiredOn(expiry, date)).toBe(want);
  });

  it('is taken only by a batch line still without one, with its expiry and MRP', () => {
    const lots = [lot('B1', '2027-03', 4, 5200), lot('B2', '2027-06', 9, 5500)];
    expect(autoBatch(line({ track: 'batch' }), lots, '2026-12-16')).toMatchObject({ batch: 'B1', expiry: '2027-03', mrp: 5200 });
    expect(autoBatch(line({ track: 'batch', batch: 'B2' }), lots, '2026-12-16')).toBeNull();
    expect(autoBatch(line(), lots, '2026-12-16')).toBeNull();
  });
});

describe('a counter bill with batches and serial numbers', () => {
  it('sends the chosen batch and the serials, and drops the dates of a stored batch that was changed', () => {
    const stored = line({ track: 'batch', batch: 'B1', expiry: '2027-03', keep: { batch: 'B1', mfg: '2025-03', expiry: '2027-03', note: 'x' } });
    const d = {
      ...emptyDraft('s1'),
      lines: [
        withBatch(stored, lot('B2', '2027-06', 9, 5500)),
        line({ key: 'k2', itemId: 'p1', track: 'serial', serials: ['SN1', 'SN2'], qty: 2 }),
        line({ key: 'k3', itemId: 'c1' }),
      ],
    };
    const body = saleBody(d, 0, '2026-12-16');
    expect(body.lines).toEqual([
      { note: 'x', batch: 'B2', itemId: 'm1', qty: 1, price: 3000, disc: 0, barcode: '890', loose: false },
      { serials: 'SN1, SN2', itemId: 'p1', qty: 2, price: 3000, disc: 0, barcode: '890', loose: false },
      { itemId: 'c1', qty: 1, price: 3000, disc: 0, barcode: '890', loose: false },
    ]);
    // The stored batch kept: its dates go back with it.
    expect(saleBody({ ...d, lines: [stored] }, 0, '2026-12-16').lines[0]).toMatchObject({ batch: 'B1', mfg: '2025-03', expiry: '2027-03' });
  });

  it('adds serials as the main computer splits them, a piece for each, and finds a line short of them', () => {
    expect(splitSerials(' A1, a1;A1\tB2\n\nB2 ')).toEqual(['A1', 'a1', 'B2']);
    let l = line({ track: 'serial' });
    l = addSerial(l, 'SN1');
    expect(l).toMatchObject({ serials: ['SN1'], qty: 1 });
    l = addSerial(l, 'SN2 SN1');
    expect(l).toMatchObject({ serials: ['SN1', 'SN2'], qty: 2 });
    const d = { ...emptyDraft('s1'), lines: [l, line({ key: 'k2', track: 'serial', name: 'Phone', qty: 2, serials: ['X'] })] };
    expect(serialShort(d)).toEqual({ name: 'Phone', want: 2, got: 1, key: 'k2' });
    expect(serialShort({ ...d, lines: [l] })).toBeNull();
  });
});

describe("the main computer's refusals of batches and serials", () => {
  it.each([
    ['Crocin: choose the batch', 'hi', 'Crocin: बैच चुनें'],
    ['Crocin: batch B1 is not in stock', 'hi', 'Crocin: बैच B1 स्टॉक में नहीं है'],
    ['Crocin: batch B1 expired (11/2026). Choose another batch.', 'hi', 'Crocin: बैच B1 एक्सपायर हो चुका है (11/2026)। दूसरा बैच चुनें।'],
    ['Crocin: batch B1 has only 2.5 in stock', 'ar', 'Crocin: الدفعة B1 ليس فيها إلا 2.5 في المخزون'],
    ['Crocin: enter the batch number', 'hi', 'Crocin: बैच नंबर डालें'],
    ['Crocin: enter the expiry of batch B7', 'hi', 'Crocin: बैच B7 की एक्सपायरी डालें'],
    ['Phone X: enter 2 serial number(s), one for each piece (1 entered)', 'hi', 'Phone X: 2 सीरियल नंबर डालें, हर पीस का एक (1 डाले गए)'],
    ['Phone X: serial number SN 9 is not in stock', 'ar', 'Phone X: الرقم التسلسلي SN 9 غير موجود في المخزون'],
    ['Phone X: serial number SN9 is already in stock', 'hi', 'Phone X: सीरियल नंबर SN9 पहले से स्टॉक में है'],
    ['Phone X: items with serial numbers are counted in whole pieces', 'hi', 'Phone X: सीरियल नंबर वाला सामान पूरे पीस में गिना जाता है'],
    ['Tab: 5 mg: choose the batch', 'hi', 'Tab: 5 mg: बैच चुनें'],
    ['Crocin: batch B1 is not in stock', 'en', 'Crocin: batch B1 is not in stock'],
    ['Payment is more than the bill', 'hi', 'Payment is more than the bill'],
  ] as const)('%s in %s', (said, lang, want) => {
    expect(refusalIn(lang, said)).toBe(want);
  });
});
