/// <reference types="vite/client" />
import { getDocument, PDFWorker, VerbosityLevel, type PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';
import type { TextItem } from 'pdfjs-dist/types/src/display/api';
import PdfWorker from './pdfworker?worker';
import { Problem } from './words';
import { pdfRows, type PdfBit } from './pdfrows';

// Loaded only when a PDF bill is chosen: the PDF library is large, and most
// days the purchase screen never needs it. The older-browser build of the
// library is used, as the shop's main computer may run an old browser.

const bitOf = (t: TextItem): PdfBit => ({
  text: t.str,
  x: t.transform[4],
  y: t.transform[5],
  w: t.width,
  // A piece's height is its font size; a zero one is read from the scale.
  h: t.height || Math.hypot(t.transform[2], t.transform[3]) || 1,
  rtl: t.dir === 'rtl',
});

// The text of a PDF bill as rows for the bill reader. A PDF that cannot be
// opened, and one with no text at all (a scan), are refused in words the
// shop can act on.
export async function pdfTextRows(file: File): Promise<string[]> {
  const port = new PdfWorker();
  const worker: PDFWorker = PDFWorker.fromPort({ port });
  let doc: PDFDocumentProxy | null = null;
  try {
    try {
      // No code made from the file's fonts is ever run.
      doc = await getDocument({
        data: new Uint8Array(await file.arrayBuffer()), worker, isEvalSupported: false, disableFontFace: true,
        verbosity: VerbosityLevel.ERRORS,
      }).promise;
    } catch (e) {
      const name = (e as Error)?.name;
      if (name === 'InvalidPDFException' || name === 'PasswordException' || name === 'MissingPDFException') throw new Problem('pdfUnreadable');
      throw e;
    }
    const pages: PdfBit[][] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const text = await page.getTextContent();
      pages.push(text.items.flatMap((t) => ('str' in t ? [bitOf(t)] : [])));
      page.cleanup();
    }
    const rows = pdfRows(pages);
    if (rows.length === 0) throw new Problem('pdfNoText');
    return rows;
  } finally {
    await doc?.destroy();
    worker.destroy();
    port.terminate();
  }
}
