import { expect, it } from 'vitest';
import { formatMoney, parseMoney, parsePercent, parseQty } from './money';

it.each([
  [0, 'INR', '0.00'],
  [5, 'INR', '0.05'],
  [123456789, 'INR', '12,34,567.89'],
  [123456789, 'AED', '1,234,567.89'],
  [-100050, 'INR', '-1,000.50'],
])('formatMoney(%i, %s) is %s', (m, cur, want) => {
  expect(formatMoney(m, cur)).toBe(want);
});

it.each([
  ['12.5', 1250],
  ['1,250.05', 125005],
  ['.5', 50],
  ['7', 700],
  ['', 0],
  ['1.234', null],
  ['abc', null],
  ['.', null],
])('parseMoney(%s) is %s', (text, want) => {
  expect(parseMoney(text)).toBe(want);
});

it.each([
  ['18', 1800],
  ['2.5', 250],
  ['', 0],
  ['-1', null],
  ['5.125', null],
])('parsePercent(%s) is %s', (text, want) => {
  expect(parsePercent(text)).toBe(want);
});

it.each([
  ['1', 1],
  ['0.125', 0.125],
  ['1.2345', null],
  ['', null],
])('parseQty(%s) is %s', (text, want) => {
  expect(parseQty(text)).toBe(want);
});
