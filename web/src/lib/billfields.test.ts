import { describe, expect, it } from 'vitest';
import {
  fieldDefault, filled, missing, pickName, quickChoices, readValues, savedValues, shown, startValues, sumOf, tagChoices, toggleWord, withSums,
} from './billfields';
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

describe('tags, pick and sum fields', () => {
  const alter: MaskField = {
    key: 'alter', type: 'tags', label: { en: 'Alteration work' }, quick: true,
    options: [{ value: 'length', label: { en: 'Length' } }, { value: 'waist', label: { en: 'Waist' } }],
  };

  it('offers the options, then the learnt words most used first, each once', () => {
    const choices = tagChoices(alter, { Zip: 2, 'Waist ': 9, Pico: 5 });
    expect(choices).toEqual(['length', 'waist', 'Pico', 'Zip']);
    expect(quickChoices(choices, ['WAIST'])).toEqual(['length', 'Pico', 'Zip']);
    expect(quickChoices(Array.from({ length: 14 }, (_, i) => `w${i}`), [])).toHaveLength(10);
  });

  it('a word is added tidied and once, and taken off again', () => {
    let v = toggleWord([], '  fall   and pico ');
    expect(v).toEqual(['fall and pico']);
    v = toggleWord(v, 'length');
    expect(toggleWord(v, 'FALL AND PICO')).toEqual(['length']);
    expect(toggleWord(v, '  ')).toBe(v);
  });

  it('lists and grids count as filled by what they hold', () => {
    expect(filled([])).toBe(false);
    expect(filled([' '])).toBe(false);
    expect(filled(['length'])).toBe(true);
    expect(filled({ r: {} })).toBe(false);
    expect(filled({ r: { sph: '+1.00' } })).toBe(true);
    const tailor: MaskField = { key: 'tailor', type: 'pick', label: { en: 'Tailor' }, showIf: { field: 'alter', filled: true } };
    expect(shown(tailor, { alter: [] })).toBe(false);
    expect(shown(tailor, { alter: ['waist'] })).toBe(true);
    expect(savedValues([alter, tailor], { alter: ['waist', ' '], tailor: 'Ravi' })).toEqual({ alter: ['waist'], tailor: 'Ravi' });
    expect(missing([{ ...alter, required: true }], { alter: [] })?.key).toBe('alter');
  });

  it('a picked name takes the list\'s spelling', () => {
    expect(pickName(['Ravi Tailors', 'Sonu'], ' ravi tailors ')).toBe('Ravi Tailors');
    expect(pickName(['Sonu'], 'New One')).toBe('New One');
  });

  it('a sum field is the sum of its parts unless typed', () => {
    const pd: MaskField = { key: 'pd', type: 'text', label: { en: 'Total PD' }, sumOf: ['lpd', 'rpd'] };
    expect(sumOf(pd, { lpd: '31.5', rpd: '32.25' })).toBe('63.75');
    expect(sumOf(pd, { lpd: 'x' })).toBe('');
    expect(withSums([pd], { lpd: '31', rpd: '32' }).pd).toBe('63');
    expect(withSums([pd], { lpd: '31', rpd: '32', pd: '64' }).pd).toBe('64');
  });

  it('a stored bill\'s values read back as the fields hold them', () => {
    expect(readValues({ a: 'x', n: 2, t: ['p', 3], rx: { r: { sph: '+1.00', axis: 90 } }, z: null })).toEqual({
      a: 'x', n: '2', t: ['p'], rx: { r: { sph: '+1.00', axis: '90' } },
    });
  });
});

describe('packs', () => {
  it('fields next to each other with one pack name share a line', async () => {
    const { packs } = await import('../components/BillFields');
    const f = (key: string, pack?: string): MaskField => ({ key, type: 'text', label: { en: key }, pack });
    expect(packs([f('a'), f('lpd', 'pd'), f('rpd', 'pd'), f('pd', 'pd'), f('b'), f('prism', 'c')]).map((g) => g.map((x) => x.key))).toEqual([
      ['a'], ['lpd', 'rpd', 'pd'], ['b'], ['prism'],
    ]);
  });
});
