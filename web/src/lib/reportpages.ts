import { Problem } from './i18n';
import { pngBase64 } from './printing';

// A report on paper: laid out in a column as wide as an A4 page's text, cut
// into pages at the bottoms of its rows and blocks (never through a line of
// text), and each page drawn onto an A4 image with a white margin.
export const kColumnPx = 704;
export const kPagePx = 1033;
export const kMarginPx = 45;
export const kDrawScale = 1.5;
export const kImageW = 1191;
export const kImageH = 1685;
// Longer reports go to the browser's own print dialog.
export const kMostPages = 15;

// Where each page starts, for blocks given by their bottoms (in column pixels
// from the top, any order) and the column's whole height. A page ends at the
// lowest block bottom that still fits; a block taller than a page is cut
// where the page is full.
export function pageStarts(bottoms: number[], height: number, pagePx = kPagePx): number[] {
  const cuts = Array.from(new Set(bottoms.map((b) => Math.ceil(b)))).filter((b) => b > 0 && b < height).sort((a, b) => a - b);
  const starts = [0];
  let top = 0;
  while (height - top > pagePx) {
    let next = top + pagePx;
    for (const c of cuts) {
      if (c <= top) continue;
      if (c > top + pagePx) break;
      next = c;
    }
    starts.push(next);
    top = next;
  }
  return starts;
}

// The elements whose bottoms are good places for a cut: table rows, and the
// blocks of the report that are not tables.
function blockBottoms(column: HTMLElement): number[] {
  const top = column.getBoundingClientRect().top;
  const out: number[] = [];
  column.querySelectorAll<HTMLElement>('tr, p, h1, h2, h3, h4, li, div:not(:has(*))').forEach((el) => {
    out.push(el.getBoundingClientRect().bottom - top);
  });
  return out;
}

// The page's own styles, so the drawing looks as the screen does.
function pageCSS(): string {
  let css = '';
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      for (const rule of Array.from(sheet.cssRules)) css += `${rule.cssText}\n`;
    } catch {
      // A sheet of another origin cannot be read; the app has none.
    }
  }
  return css;
}

// Draws a report element as A4 page images (PNG, base64). Buttons, boxes and
// anything marked data-noreport stay out of the drawing.
export async function drawReportPages(el: HTMLElement): Promise<string[]> {
  const column = el.cloneNode(true) as HTMLElement;
  column.querySelectorAll('button, input, select, textarea, [data-noreport]').forEach((x) => x.remove());
  const dir = document.documentElement.getAttribute('dir') ?? 'ltr';
  const holder = document.createElement('div');
  holder.setAttribute('dir', dir);
  holder.style.cssText = `position:absolute;left:-20000px;top:0;width:${kColumnPx}px;background:#fff`;
  column.style.margin = '0';
  holder.appendChild(column);
  document.body.appendChild(holder);
  try {
    const height = Math.ceil(holder.getBoundingClientRect().height);
    const starts = pageStarts(blockBottoms(holder), height);
    const css = pageCSS().replace(/</g, '\\3C ');
    const html = new XMLSerializer().serializeToString(column);
    const out: string[] = [];
    for (let i = 0; i < starts.length; i++) {
      const top = starts[i];
      const h = Math.min(kPagePx, (starts[i + 1] ?? height) - top);
      out.push(await drawSlice(html, css, dir, top, h));
    }
    return out;
  } finally {
    holder.remove();
  }
}

async function drawSlice(html: string, css: string, dir: string, top: number, h: number): Promise<string> {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${kColumnPx}" height="${h}">` +
    `<foreignObject x="0" y="0" width="${kColumnPx}" height="${h}">` +
    `<div xmlns="http://www.w3.org/1999/xhtml" dir="${dir}" style="width:${kColumnPx}px;height:${h}px;overflow:hidden;background:#fff">` +
    `<style>${css}</style><div style="margin-top:${-top}px">${html}</div></div></foreignObject></svg>`;
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Problem('repNotDrawn'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  });
  const canvas = document.createElement('canvas');
  canvas.width = kImageW;
  canvas.height = kImageH;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Problem('repNotDrawn');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, kImageW, kImageH);
  ctx.scale(kDrawScale, kDrawScale);
  ctx.drawImage(img, kMarginPx, kMarginPx);
  return pngBase64(canvas.toDataURL('image/png'));
}
