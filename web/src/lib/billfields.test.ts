import { describe, expect, it } from 'vitest';
import { fieldDefault, missing, savedValues, shown, startValues } from './billfields';
import type { MaskField } from './types';

// The restaurant's bill fields, as its mask has them.
const orderType: MaskField = { key: 'orderType', type: 'choice', label: { en: 'Order type' }, required: true, default: 'dine' };
const tableNo: MaskField = { key: 'tableNo', type: 'text', label: { en: 'Table' }, required: true, showIf: { field: 'orderType', equals: 'dine' } };
const orderFrom: MaskField = { key: 'orderFrom', type: 'pick', label: { en: 'Order from' }, showIf: { field: 'orderType', notEquals: 'dine' } };
const alterDue: MaskField = { key: 'alterDue', type: 'date', label: { en: 'Ready by' }, default: '+1d', showIf: { field: 'alter', filled: true } };
const fields = [orderType, tableNo, orderFrom];
const day = new Date(2026, 11, 31); // 31 December

describe('bill fields', () => {
  it.each([
    [alterDue, '2027-01-01'],
    [{ ...alterDue, default: 'today' }, '2026-12-31'],
    [{ ...alterDue, default: '' }, ''],
    [orderType, 'dine'],
  ])('default of %j', (f, want) => {
    expect(fieldDefault(f, day)).toBe(want);
  });

  it.each([
    [tableNo, { orderType: 'dine' }, true],
    [tableNo, { orderType: 'takeaway' }, false],
    [orderFrom, { orderType: 'takeaway' }, true],
    [orderFrom, { orderType: 'dine' }, false],
    [alterDue, { alter: 'hemming' }, true],
    [alterDue, {}, false],
  ])('%j shows with %j: %s', (f, values, want) => {
    expect(shown(f, values)).toBe(want);
  });

  it('a required field on show must be filled; one hidden need not', () => {
    const v = startValues(fields, day);
    expect(v).toEqual({ orderType: 'dine' });
    expect(missing(fields, v)?.key).toBe('tableNo');
    expect(missing(fields, { ...v, tableNo: ' ' })?.key).toBe('tableNo');
    expect(missing(fields, { ...v, tableNo: '4' })).toBeNull();
    expect(missing(fields, { orderType: 'takeaway' })).toBeNull();
    expect(missing(fields, {})?.key).toBe('orderType');
  });

  it('only the values of fields on show are saved', () => {
    expect(savedValues(fields, { orderType: 'takeaway', tableNo: '4', orderFrom: 'Zomato' })).toEqual({ orderType: 'takeaway', orderFrom: 'Zomato' });
  });
});
