import { api } from './routes';
import { Problem } from './i18n';
import type { Printer, PrinterList } from './types';

// Printing a bill on a printer of the main computer: the browser opens the
// bill page the server makes, draws each of its pages to a PNG itself and
// posts the images; the main computer prints them.

export type Layout = 'thermal' | 'a4' | 'a5';

// A receipt printer takes the narrow bill; every other printer a page.
export const layoutFor = (p: Printer | undefined): Layout => (p?.kind === 'thermal' ? 'thermal' : 'a4');

// The bill page's address for a layout: a receipt as wide as the printer's dots.
export function billPageURL(id: string, lang: string, layout: Layout, dots = 0): string {
  const q = new URLSearchParams({ lang, layout });
  if (layout === 'thermal' && dots > 0) q.set('dots', String(dots));
  return `/api/sales/${encodeURIComponent(id)}/print?${q.toString()}`;
}

export async function printers(): Promise<PrinterList> {
  return api('GET /api/printers');
}

export interface PrintAnswer {
  printer: string;
  savedTo?: string;
}

export function printBody(key: string, layout: Layout, printer: string, pages: string[]) {
  return { key, layout, landscape: false, printer, pages };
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
