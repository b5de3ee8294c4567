import { describe, expect, it } from 'vitest';
import { billPageURL, layoutFor, pngBase64, printBody, scaleFor } from './printing';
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
