// One piece of a PDF page's text where the page puts it: the start of its
// baseline (y grows upwards, as in PDF), its width, its height (about the
// font size) and whether it is written right to left.
export interface PdfBit {
  text: string;
  x: number;
  y: number;
  w: number;
  h: number;
  rtl?: boolean;
}

// A piece stands on a line when its baseline is within half a letter's
// height of the line's (a subscript or a word set a little off stays on it).
const onLine = (line: PdfBit[], b: PdfBit) => {
  const y = line.reduce((s, x) => s + x.y, 0) / line.length;
  const h = Math.min(b.h, ...line.map((x) => x.h));
  return Math.abs(y - b.y) <= Math.max(0.5 * h, 0.5);
};
// A gap of more than this share of the letter height parts two cells; a
// word space is about a quarter, a table's column gap is wider.
const cellGap = 0.6;
const wordGap = 0.15;

// The pages' text as the rows a sheet's text gives the bill reader: the
// pieces of one line read along it (right to left on a line whose words are
// mostly written that way), a wide gap starting a new cell, the cells
// joined by two spaces.
export function pdfRows(pages: PdfBit[][]): string[] {
  const rows: string[] = [];
  for (const page of pages) {
    const bits = page.filter((b) => b.text.trim() !== '').sort((a, b) => b.y - a.y || a.x - b.x);
    const lines: PdfBit[][] = [];
    for (const b of bits) {
      const last = lines[lines.length - 1];
      if (last && onLine(last, b)) last.push(b);
      else lines.push([b]);
    }
    for (const line of lines) rows.push(rowOf(line));
  }
  return rows;
}

function rowOf(line: PdfBit[]): string {
  // Figures carry no direction: the line's words decide it.
  const rtl = line.filter((b) => b.rtl).length > line.filter((b) => !b.rtl && /\p{L}/u.test(b.text)).length;
  const along = [...line].sort((a, b) => (rtl ? b.x + b.w - (a.x + a.w) : a.x - b.x));
  const cells: string[] = [];
  let cell = '';
  let prev: PdfBit | null = null;
  for (const b of along) {
    // Some programs draw a bold word twice, a hair apart: once is its text.
    if (prev && prev.text === b.text && Math.abs(prev.x - b.x) < 0.2 * b.h) continue;
    const text = b.text.trim();
    if (!prev) {
      cell = text;
    } else {
      const gap = rtl ? prev.x - (b.x + b.w) : b.x - (prev.x + prev.w);
      const h = Math.max(prev.h, b.h);
      if (gap > cellGap * h) {
        cells.push(cell);
        cell = text;
      } else {
        const spaced = gap > wordGap * h || /\s$/.test(prev.text) || /^\s/.test(b.text);
        cell += spaced ? ` ${text}` : text;
      }
    }
    prev = b;
  }
  cells.push(cell);
  return cells.join('  ');
}
