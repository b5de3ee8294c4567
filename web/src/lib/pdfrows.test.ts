import { describe, expect, it } from 'vitest';
import { sheetLinesFromText } from './goodsheet';
import { pdfRows, type PdfBit } from './pdfrows';

// A piece of 10-point text; its width as Helvetica would about give it.
const bit = (text: string, x: number, y: number, more: Partial<PdfBit> = {}): PdfBit => ({ text, x, y, w: text.length * 5, h: 10, ...more });

describe('pdfRows', () => {
  const cases: { what: string; pages: PdfBit[][]; rows: string[] }[] = [
    {
      what: 'lines top to bottom, pieces left to right, whatever order the page gives them in',
      pages: [[bit('52', 300, 700), bit('Rice', 40, 700), bit('Total', 40, 680), bit('Item', 40, 720), bit('10', 200, 700)]],
      rows: ['Item', 'Rice  10  52', 'Total'],
    },
    {
      what: 'a baseline a little off (bold, subscript) stays on its line; a full line lower does not',
      pages: [[bit('Rice', 40, 700), bit('10', 200, 697), bit('52', 300, 701.5), bit('Dal', 40, 688)]],
      rows: ['Rice  10  52', 'Dal'],
    },
    {
      what: 'word spaces join words in a cell, a column gap starts a new cell, pieces of one word join without a space',
      pages: [[bit('Sona', 40, 700), bit('Masoori', 62.5, 700), bit('Ri', 100, 700), bit('ce', 110, 700), bit('10', 200, 700)]],
      rows: ['Sona Masoori Rice  10'],
    },
    {
      what: 'a piece ending in a space is a word of its own even when the next one touches it',
      pages: [[bit('Sona ', 40, 700), bit('Masoori', 65, 700), bit('10', 200, 700)]],
      rows: ['Sona Masoori  10'],
    },
    {
      what: 'a gap just above the cell gap parts cells; one just below keeps them together',
      pages: [[bit('Tea', 40, 700), bit('5', 61.5, 700), bit('Gold', 40, 680), bit('500', 65.5, 680)]],
      rows: ['Tea  5', 'Gold 500'],
    },
    {
      what: 'pieces that are only spaces, and empty pages, give nothing',
      pages: [[bit(' ', 40, 700), bit('', 50, 690)], [], [bit('Rice', 40, 700), bit('   ', 60, 700), bit('10', 200, 700)]],
      rows: ['Rice  10'],
    },
    {
      what: 'each page from its top, the pages in order',
      pages: [[bit('Page one', 40, 100)], [bit('Page two low', 40, 100), bit('Page two top', 40, 800)]],
      rows: ['Page one', 'Page two top', 'Page two low'],
    },
    {
      what: 'a bold word drawn twice a hair apart is read once',
      pages: [[bit('TOTAL', 40, 700), bit('TOTAL', 40.4, 700), bit('425', 200, 700)]],
      rows: ['TOTAL  425'],
    },
    {
      what: 'a line written mostly right to left reads from the right',
      pages: [[bit('أرز بسمتي', 400, 700, { rtl: true }), bit('10', 200, 700), bit('52', 100, 700), bit('سعر', 470, 680, { rtl: true }), bit('الوحدة', 435, 680, { rtl: true })]],
      rows: ['أرز بسمتي  10  52', 'سعر الوحدة'],
    },
    {
      what: 'small print is measured by its own height',
      pages: [[bit('Rice', 40, 700, { w: 8, h: 4 }), bit('Basmati', 51, 700, { w: 14, h: 4 })]],
      rows: ['Rice  Basmati'],
    },
  ];
  it.each(cases)('$what', ({ pages, rows }) => {
    expect(pdfRows(pages)).toEqual(rows);
  });

  it('gives the bill reader the same lines a sheet’s text rows would', () => {
    // A bill laid out as a billing program prints it: head, table, totals.
    const at = (y: number, ...cells: [string, number][]) => cells.map(([t, x]) => bit(t, x, y));
    const rows = pdfRows([[
      ...at(800, ['ANNAPURNA TRADERS', 40], ['GSTIN: 29AAACA1234B1Z5', 300]),
      ...at(785, ['Invoice No: AT/78', 40], ['Date: 05/12/2026', 300]),
      ...at(760, ['Item', 40], ['Qty', 250], ['Rate', 320], ['Amount', 400]),
      ...at(745, ['1', 20], ['Sona', 40], ['Masoori', 62.5], ['Rice', 100], ['10', 250], ['52.00', 320], ['520.00', 400]),
      ...at(730, ['2', 20], ['Makhana Phool', 40], ['5', 250], ['120.00', 320], ['600.00', 400]),
      ...at(700, ['Grand Total', 40], ['1,120.00', 400]),
    ]]);
    const b = sheetLinesFromText(rows);
    expect(b.head).toEqual({ taxId: '29AAACA1234B1Z5', billNo: 'AT/78', billDate: '2026-12-05' });
    expect(b.lines.map((l) => [l.name, l.qty, l.rate, l.amount])).toEqual([
      ['Sona Masoori Rice', '10', '52', '520'],
      ['Makhana Phool', '5', '120', '600'],
    ]);
  });
});
