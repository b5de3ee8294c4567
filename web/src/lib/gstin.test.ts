import { describe, expect, it } from 'vitest';
import { gstinProblem, isIndianParty } from './gstin';

describe('GSTIN at the field', () => {
  // The main computer's own verdicts on these numbers: the browser must agree.
  it.each([
    ['29ABCDE1234F1ZW', null],
    ['29abcde1234f1zw', null],
    [' 29ABCDE 1234F1ZW ', null],
    ['29ABCDE1234F2AA', null],
    ['27AAPFU0939F1ZV', null],
    ['', null],
    ['29ABCDE1234F1ZX', 'gstinCheck'],
    ['27AAPFU0939F1ZW', 'gstinCheck'],
    ['96ABCDE1234F1ZW', 'gstinState'],
    ['25ABCDE1234F1ZW', 'gstinState'],
    ['29ABCD11234F1ZW', 'gstinShape'],
    ['29ABCDE12E4F1ZW', 'gstinShape'],
    ['29ABCDE123451ZW', 'gstinShape'],
    ['29ABCDE1234F-ZW', 'gstinShape'],
    ['29ABCDE1234F1Z', 'gstinLength'],
  ])('%j: %s', (typed, want) => {
    expect(gstinProblem(typed)?.key ?? null).toBe(want);
  });

  it('says how many characters were typed and which state code is unknown', () => {
    expect(gstinProblem('29ABCDE1234F1Z')).toEqual({ key: 'gstinLength', args: [14] });
    expect(gstinProblem('99ABCDE1234F1ZW')).toEqual({ key: 'gstinState', args: ['99'] });
  });

  it.each([
    ['', 'INR', true],
    ['in', 'AED', true],
    ['AE', 'INR', false],
    ['', 'AED', false],
  ])('a party of country %j in a shop keeping %s is Indian: %s', (country, currency, want) => {
    expect(isIndianParty(country, currency)).toBe(want);
  });
});
