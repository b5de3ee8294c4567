// The PDF reader's worker, built into the application with everything else
// (the program is served from the shop's own computer, with no outside
// address to fetch it from). It answers the page once loaded.
import 'pdfjs-dist/legacy/build/pdf.worker.mjs';
