import { describe, expect, it } from 'vitest';
import { isWordKey, word } from './i18n';

describe('words', () => {
  it.each([
    ['en', 'saveBill', 'Save bill'],
    ['hi', 'saveBill', 'बिल सेव करें'],
    ['ar', 'v.sale', 'فاتورة بيع'],
  ] as const)('%s %s reads %s', (lang, key, want) => {
    expect(word(lang, key)).toBe(want);
  });

  it('fills the blanks in order', () => {
    expect(word('en', 'badPower', 'SPH', -20, 20)).toBe('SPH: from -20 to 20 in steps of 0.25');
  });

  it('a key made from data is looked up only when the table has it', () => {
    expect(isWordKey('st.ready')).toBe(true);
    expect(isWordKey('st.at-lab')).toBe(false);
    expect(isWordKey('toString')).toBe(false);
    // The type check of the tests refuses a key the table lacks; should the
    // keys lose their type, this line itself stops the build.
    // @ts-expect-error a misspelt key does not compile
    const misspelt = () => word('en', 'saveBil');
    expect(typeof misspelt).toBe('function');
  });
});
