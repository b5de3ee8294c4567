import type { RoutePath } from './api';
import { api, routePath } from './routes';
import { Problem } from './i18n';
import type { Printer, PrinterList } from './types';
import type { PrintSettings } from './types-counter';

// Printing a bill on a printer of the main computer: the browser opens the
// bill page the server makes, draws each of its pages to a PNG itself and
// posts the images; the main computer prints them.

export type Layout = 'thermal' | 'a4' | 'a5';

// A receipt printer takes the narrow bill; every other printer a page.
export const layoutFor = (p: Printer | undefined): Layout => (p?.kind === 'thermal' ? 'thermal' : 'a4');

// What a shop gets before it has chosen anything (the main computer answers
// the same when nothing is stored; used only when it cannot be asked).
export function defaultPrintSettings(): PrintSettings {
  return {
    layout: '', landscape: false, logo: true, taxSummary: true, due: true, terms: false,
    termsText: 'Goods once sold will not be taken back or exchanged.\nSubject to local jurisdiction.',
    shopAddress: true, shopContact: true, shopTaxId: true, partyAddress: true, partyMobile: true, partyTaxId: true,
    details: true, notes: true, lang: '', printers: {}, kotPrinter: '',
  };
}

// The parts of the bill the settings print or hide, as the bill page's
// query: the four extras on with "1", the shown parts hidden with "0".
function partsQuery(q: URLSearchParams, s: PrintSettings) {
  const on: [string, boolean][] = [['logo', s.logo], ['tax', s.taxSummary], ['due', s.due], ['terms', s.terms]];
  for (const [k, v] of on) q.set(k, v ? '1' : '0');
  const shown: [string, boolean][] = [
    ['shopAddr', s.shopAddress], ['shopContact', s.shopContact], ['shopTax', s.shopTaxId], ['partyAddr', s.partyAddress],
    ['partyMobile', s.partyMobile], ['partyTax', s.partyTaxId], ['details', s.details], ['notes', s.notes],
  ];
  for (const [k, v] of shown) if (!v) q.set(k, '0');
}

// The bill page's address for a layout: a receipt as wide as the printer's
// dots; with the shop's settings, an A5 across the sheet and the parts chosen.
export function billPageURL(id: string, lang: string, layout: Layout, dots = 0, s?: PrintSettings): RoutePath {
  const q = new URLSearchParams({ lang, layout });
  if (layout === 'thermal' && dots > 0) q.set('dots', String(dots));
  if (s) {
    if (layout === 'a5' && s.landscape) q.set('landscape', '1');
    partsQuery(q, s);
  }
  return routePath('GET /api/sales/{id}/print', { id }, {}, `?${q.toString()}`);
}

// How one bill is printed under the shop's settings.
export interface PrintPlan {
  layout: Layout;
  printer: string; // the main computer's printer to send to; '' lets it choose
  dots: number;
  landscape: boolean;
  lang: string;
}

// choice: '' this device's own dialog, '*' the main computer's usual printer,
// else a printer of the main computer picked by name.
export function printPlan(s: PrintSettings, list: PrinterList, choice: string, screenLang: string): PrintPlan {
  const named = choice !== '' && choice !== '*' ? list.printers.find((p) => p.name === choice) : undefined;
  let layout: Layout;
  if (s.layout) layout = s.layout;
  else if (named) layout = layoutFor(named);
  else layout = list.printers.some((p) => p.kind === 'thermal') ? 'thermal' : 'a4';
  const printer = named ? named.name : s.printers[layout] || list.auto?.[layout] || '';
  const used: Printer | undefined = list.printers.find((p) => p.name === printer);
  const dots = layout === 'thermal' && used?.kind === 'thermal' && used.dots ? used.dots : 576;
  return {
    layout,
    printer: choice === '' ? '' : choice === '*' && !s.printers[layout] ? '' : printer,
    dots,
    landscape: layout === 'a5' && s.landscape,
    lang: s.lang || screenLang,
  };
}

// The page size for this device's own print dialog: a receipt on its roll
// (58 mm for a 384-dot printer, else 80 mm) as long as the bill, a page on
// its sheet, with no margins of the browser's own.
export function browserPageCSS(layout: Layout, landscape: boolean, dots: number, heightMm = 0): string {
  if (layout === 'thermal') {
    const narrow = dots > 0 && dots <= 384;
    const paper = narrow ? 58 : 80;
    const printable = narrow ? 48 : 72;
    const size = heightMm > 0 ? `${paper}mm ${Math.ceil(heightMm) + 4}mm` : `${paper}mm 297mm`;
    return `@page{size:${size};margin:0}html,body{margin:0;padding:0;background:none}` +
      `.page--thermal{width:${printable}mm !important;margin:0 auto !important;box-shadow:none !important}`;
  }
  const sheet = layout === 'a5' ? 'A5' : 'A4';
  return `@page{size:${sheet} ${layout === 'a5' && landscape ? 'landscape' : 'portrait'};margin:0}`;
}

// Pixels of the page (96 to the inch) in millimetres.
export const pxToMm = (px: number) => (px * 25.4) / 96;

export async function printers(): Promise<PrinterList> {
  return api('GET /api/printers');
}

export interface PrintAnswer {
  printer: string;
  savedTo?: string;
}

export function printBody(key: string, layout: Layout, printer: string, pages: string[], landscape = false) {
  return { key, layout, landscape, printer, pages };
}

export async function sendPrint(id: string, body: ReturnType<typeof printBody>): Promise<PrintAnswer> {
  return api('POST /api/sales/{id}/print', { params: { id }, body });
}

// A drawing scale: a receipt exactly as wide as the printer's dots, a page at
// twice the screen's pixels (about 200 dots an inch).
export function scaleFor(layout: Layout, widthPx: number, dots: number): number {
  if (layout === 'thermal' && dots > 0 && widthPx > 0) return dots / widthPx;
  return 2;
}

// The PNG of an image's data URL, without its prefix, as the server reads it.
export const pngBase64 = (dataURL: string) => dataURL.replace(/^data:image\/png;base64,/, '');

// Loads the bill page into a hidden frame and draws every page of it. The
// page loads nothing from outside, so the drawing is never tainted.
export async function drawBillPages(url: string, layout: Layout, dots: number): Promise<string[]> {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;left:-10000px;top:0;width:900px;height:1200px;border:0;visibility:hidden';
  document.body.appendChild(frame);
  try {
    await new Promise<void>((resolve, reject) => {
      frame.onload = () => resolve();
      frame.onerror = () => reject(new Problem('pageNotOpened'));
      frame.src = url;
    });
    const doc = frame.contentDocument;
    if (!doc) throw new Problem('pageNotOpened');
    const css = Array.from(doc.querySelectorAll('style'))
      .map((s) => s.textContent ?? '')
      .join('\n');
    let pages = Array.from(doc.querySelectorAll<HTMLElement>('.page'));
    if (pages.length === 0) pages = [doc.body];
    const out: string[] = [];
    for (const page of pages) out.push(await drawElement(page, css, layout, dots, doc));
    return out;
  } finally {
    frame.remove();
  }
}

async function drawElement(el: HTMLElement, css: string, layout: Layout, dots: number, doc: Document): Promise<string> {
  const box = el.getBoundingClientRect();
  const w = Math.ceil(box.width);
  const h = Math.ceil(box.height);
  const scale = scaleFor(layout, w, dots);
  const html = new XMLSerializer().serializeToString(el);
  const dir = doc.documentElement.getAttribute('dir') ?? 'ltr';
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">` +
    `<foreignObject x="0" y="0" width="${w}" height="${h}">` +
    `<div xmlns="http://www.w3.org/1999/xhtml" dir="${dir}" style="margin:0;background:#fff">` +
    `<style>${css.replace(/</g, '\\3C ')}</style>${html}</div></foreignObject></svg>`;
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Problem('pageNotDrawn'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  });
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w * scale));
  canvas.height = Math.max(1, Math.round(h * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Problem('pageNotDrawn');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.scale(scale, scale);
  ctx.drawImage(img, 0, 0);
  return pngBase64(canvas.toDataURL('image/png'));
}
