import { describe, expect, it } from 'vitest';
import { billPageURL, browserPageCSS, defaultPrintSettings, layoutFor, pngBase64, printBody, printPlan, scaleFor } from './printing';
import type { PrinterList } from './types';
import type { PrintSettings } from './types-counter';
import { fitSize, photoURL } from './photo';
import { Problem, word } from './i18n';

describe('printing on the main computer', () => {
  it('a receipt printer gets the narrow bill as wide as its dots, others a page', () => {
    expect(layoutFor({ name: 'TM-T82', kind: 'thermal', dots: 576 })).toBe('thermal');
    expect(layoutFor({ name: 'Laser', kind: 'page' })).toBe('a4');
    expect(layoutFor(undefined)).toBe('a4');
    expect(billPageURL('b 1', 'hi', 'thermal', 576)).toBe('/api/sales/b%201/print?lang=hi&layout=thermal&dots=576');
    expect(billPageURL('b1', 'en', 'a4', 576)).toBe('/api/sales/b1/print?lang=en&layout=a4');
    expect(scaleFor('thermal', 288, 576)).toBe(2);
    expect(scaleFor('thermal', 384, 384)).toBe(1);
    expect(scaleFor('a4', 794, 0)).toBe(2);
  });

  it('sends the pages as bare base64 with the layout and the printer chosen', () => {
    expect(pngBase64('data:image/png;base64,iVBORw0KGgo=')).toBe('iVBORw0KGgo=');
    expect(printBody('k1', 'a4', '', ['AAA='])).toEqual({ key: 'k1', layout: 'a4', landscape: false, printer: '', pages: ['AAA='] });
  });
});

describe("the shop's print settings applied to a bill", () => {
  const list: PrinterList = {
    supported: true,
    printers: [{ name: 'Laser', kind: 'page' }, { name: 'TM-58', kind: 'thermal', dots: 384 }, { name: 'TM-80', kind: 'thermal', dots: 576 }],
    auto: { a4: 'Laser', thermal: 'TM-80' },
  };
  const pageOnly: PrinterList = { supported: true, printers: [{ name: 'Laser', kind: 'page' }], auto: { a4: 'Laser' } };
  const set = (over: Partial<PrintSettings>): PrintSettings => ({ ...defaultPrintSettings(), ...over });
  it.each([
    ['no layout and a receipt printer installed: the roll, on the usual receipt printer', set({}), list, '*', { layout: 'thermal', printer: '', dots: 576 }],
    ['no layout and only page printers: A4', set({}), pageOnly, '*', { layout: 'a4', printer: '', dots: 576 }],
    ["the layout's stored printer, with its dots", set({ layout: 'thermal', printers: { thermal: 'TM-58' } }), list, '*', { layout: 'thermal', printer: 'TM-58', dots: 384 }],
    ['a receipt on a page printer keeps 576 dots', set({ layout: 'thermal', printers: { thermal: 'Laser' } }), list, '*', { layout: 'thermal', printer: 'Laser', dots: 576 }],
    ['a printer picked by name takes its own kind when no layout is set', set({}), list, 'Laser', { layout: 'a4', printer: 'Laser', dots: 576 }],
    ['the stored layout holds over the printer picked', set({ layout: 'a5', landscape: true }), list, 'TM-58', { layout: 'a5', printer: 'TM-58', landscape: true }],
    ["this device's dialog sends to no printer", set({ layout: 'a4', printers: { a4: 'Laser' } }), list, '', { layout: 'a4', printer: '' }],
    ['landscape only goes with A5', set({ layout: 'a4', landscape: true }), list, '*', { layout: 'a4', landscape: false }],
  ])('%s', (_, s, l, choice, want) => {
    expect(printPlan(s, l, choice, 'hi')).toMatchObject(want);
  });
  it("the bill's language is the stored one, else the screen's", () => {
    expect(printPlan(set({ lang: 'ar' }), list, '*', 'hi').lang).toBe('ar');
    expect(printPlan(set({}), list, '*', 'hi').lang).toBe('hi');
  });
  it('the parts become the bill page query: extras on with 1 and off with 0, shown parts hidden with 0', () => {
    const url = billPageURL('b1', 'en', 'a5', 0, set({ landscape: true, logo: false, terms: true, partyMobile: false, notes: false }));
    const q = new URLSearchParams(url.split('?')[1]);
    expect(Object.fromEntries(q)).toEqual({
      lang: 'en', layout: 'a5', landscape: '1', logo: '0', tax: '1', due: '1', terms: '1', partyMobile: '0', notes: '0',
    });
    expect(new URLSearchParams(billPageURL('b1', 'en', 'a4', 0, set({ landscape: true })).split('?')[1]).has('landscape')).toBe(false);
    expect(printBody('k', 'a5', 'Laser', [], true).landscape).toBe(true);
  });
  it("this device's print dialog gets paper of the layout's size", () => {
    expect(browserPageCSS('thermal', false, 576, 120.2)).toContain('@page{size:80mm 125mm;margin:0}');
    expect(browserPageCSS('thermal', false, 576, 120.2)).toContain('.page--thermal{width:72mm');
    expect(browserPageCSS('thermal', false, 384, 50)).toContain('size:58mm 54mm');
    expect(browserPageCSS('a4', true, 0)).toBe('@page{size:A4 portrait;margin:0}');
    expect(browserPageCSS('a5', true, 0)).toBe('@page{size:A5 landscape;margin:0}');
  });
});

describe('item photos', () => {
  it.each([
    [4000, 3000, 1600, { w: 1600, h: 1200 }],
    [3000, 4000, 256, { w: 192, h: 256 }],
    [800, 600, 1600, { w: 800, h: 600 }],
    [5000, 10, 256, { w: 256, h: 1 }],
  ])('%i x %i within %i is %j', (w, h, side, want) => {
    expect(fitSize(w, h, side)).toEqual(want);
  });
  it('a problem found here reads in the screen\'s language', () => {
    const p = new Problem('photoTooBig');
    expect(p.message).toBe('The photo is too big. Please try another photo.');
    expect(word('hi', p.key)).toBe('फ़ोटो बहुत बड़ी है। कृपया दूसरी फ़ोटो चुनें।');
  });
  it('the address carries the photo token, so a new photo is never the cached one', () => {
    expect(photoURL('i 1', 'k9x', true)).toBe('/api/items/i%201/photo?v=k9x&s=thumb');
  });
});
