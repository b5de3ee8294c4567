import { describe, expect, it } from 'vitest';
import { ApiError } from './api';
import { isWordKey, serverSays, word } from './i18n';

describe('words', () => {
  it.each([
    ['en', 'saveBill', 'Save bill'],
    ['hi', 'saveBill', 'बिल सेव करें'],
    ['ar', 'v.sale', 'فاتورة بيع'],
  ] as const)('%s %s reads %s', (lang, key, want) => {
    expect(word(lang, key)).toBe(want);
  });

  it('in Hindi "बाकी" says due and nothing else: pending and a balance have words of their own', () => {
    expect(word('hi', 'due')).toBe('बाकी');
    for (const k of ['st.pending', 'balance', 'opening', 'closing', 'knownCustomer', 'withBalance'] as const) expect(word('hi', k)).not.toContain('बाकी');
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

describe("the server's refusals", () => {
  it.each([
    ['a printer failure in Arabic', 'ar', 503, { error: 'Direct printing needs the printing service (CUPS) running on the main computer.', code: 'unsupported', printer: '' }, 'الطباعة المباشرة تحتاج خدمة الطباعة (CUPS) على الحاسوب الرئيسي.'],
    ['a right refused in Hindi', 'hi', 403, { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' }, 'आपको यह करने की अनुमति नहीं है। मालिक से पूछें।'],
    ['a code without words here, as it came', 'ar', 400, { error: 'Guests must be between 0 and 999', code: 'bad' }, 'Guests must be between 0 and 999'],
    ['a printer code used without a printer, as it came', 'ar', 503, { error: 'Our server is offline', code: 'offline' }, 'Our server is offline'],
  ] as const)('%s', (_, lang, status, body, want) => {
    expect(serverSays(lang, new ApiError(status, { ...body }))).toBe(want);
  });
});
