import { describe, expect, it } from 'vitest';
import cases from '../../../tests/billing/cases.json';
import {
  computeWith, mulDiv, qtyOK, reverseCharge, roundQty, spread, spreadWithin, value,
  type Line, type Totals,
} from './billing';

// The same cases the server's arithmetic is tested against.

const linesOf = (a: number[][]): Line[] =>
  a.map(([qty, price, disc, taxBp]) => ({ qty, price, disc, taxBp }));
const totalsRow = (t: Totals) =>
  [t.gross, t.lineDisc, t.billDisc, t.charge, t.extra, t.taxable, t.tax, t.roundOff, t.total];
const lineRows = (t: Totals) =>
  t.lines.map((r) => [r.gross, r.disc, r.billDisc, r.charge, r.taxable, r.tax, r.amount]);

type Bill = (typeof cases.bills)[number];
const computeCase = (c: Bill) =>
  computeWith(linesOf(c.lines), c.billDisc, c.charge, c.extra, c.inclusive, c.roundTo);

describe('quantities', () => {
  it.each(cases.qtyOK as [number, boolean][])('qtyOK(%s) is %s', (q, ok) => {
    expect(qtyOK(q)).toBe(ok);
  });
  it.each(cases.roundQty)('roundQty(%s) is %s', (q, want) => {
    expect(roundQty(q)).toBeCloseTo(want, 12);
  });
  it.each(cases.value)('value of %s at %s is %s', (price, qty, want) => {
    expect(value(price, qty)).toBe(want);
  });
  it('a quantity that is not a number is worth nothing', () => {
    expect(value(5, NaN)).toBe(0);
    expect(qtyOK(Infinity)).toBe(false);
  });
});

describe('spreading', () => {
  it.each(cases.mulDiv)('mulDiv(%s, %s, %s) is %s', (a, b, c, want) => {
    expect(mulDiv(a, b, c)).toBe(want);
  });
  it('mulDiv stays exact past 2^53', () => {
    expect(mulDiv(9007199254740991, 3, 4)).toBe(6755399441055743);
  });
  it.each(cases.spread.map((c) => [c.name, c] as const))('spread: %s', (_, c) => {
    expect(spread(c.amount, c.weights)).toEqual(c.want);
  });
  it.each(cases.spreadWithin.map((c) => [c.name, c] as const))('spreadWithin: %s', (_, c) => {
    expect(spreadWithin(c.amount, c.weights)).toEqual(c.want);
  });
});

describe('bills', () => {
  it.each(cases.bills.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const t = computeCase(c);
    expect(lineRows(t)).toEqual(c.want);
    expect(totalsRow(t)).toEqual(c.totals);
  });
  it.each(cases.reverseCharge.map((c) => [c.name, c] as const))('reverse charge: %s', (_, c) => {
    const bill = cases.bills[c.bill];
    const t = reverseCharge(computeCase(bill), bill.roundTo);
    expect(t.lines.map((r) => r.amount)).toEqual(c.amounts);
    expect(totalsRow(t)).toEqual(c.totals);
  });
});
