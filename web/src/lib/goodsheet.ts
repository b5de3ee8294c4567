import { emptyParty, lineKey, lineOfItem, type GoodsDraft, type GoodsLine } from './goods';
import type { BillHead, BillLine, BillMatchAnswer, BillSheet } from './types-office';

// A supplier's bill read into the purchase form: its head fills the form's
// head, each of its lines becomes a line with the item it was matched with
// (or none yet), keeping the bill's own figures.

const num = (s: string) => {
  const v = Number(s);
  return s.trim() !== '' && Number.isFinite(v) ? v : null;
};
const amountText = (v: number) => (Math.round(v * 100) / 100).toFixed(2);

function lineOf(b: BillLine, m: BillMatchAnswer['items'][number] | undefined): GoodsLine {
  const base: GoodsLine = m?.item
    ? lineOfItem(m.item, 'purchase', b.code || m.item.barcode || '')
    : {
        key: lineKey(), itemId: '', name: b.name, code: b.code, unit: b.unit, track: '', qty: '1', free: '', rate: '', disc: '',
        tax: '', itemTax: '', mrp: '', batch: '', mfg: '', expiry: '', serials: [],
      };
  const qty = num(b.qty);
  const rate = num(b.rate);
  const amount = num(b.amount);
  // A rate missing beside an amount is the amount shared over the quantity.
  const unitRate = rate ?? (amount !== null && qty ? amount / qty : null);
  const disc = num(b.disc);
  const gst = num(b.gst);
  const mrp = num(b.mrp);
  return {
    ...base,
    qty: qty !== null && qty > 0 ? String(qty) : base.qty,
    rate: unitRate !== null ? amountText(unitRate) : base.rate,
    disc: disc && unitRate !== null && qty ? amountText((unitRate * qty * disc) / 100) : '',
    tax: gst !== null ? String(gst) : base.tax,
    mrp: mrp !== null && mrp > 0 ? amountText(mrp) : base.mrp,
    sheetName: b.name,
    how: m?.item ? m.how : '',
  };
}

export function sheetDraft(d: GoodsDraft, b: BillSheet, m: BillMatchAnswer): GoodsDraft {
  const h = b.head;
  const p = m.party;
  const taxId = (a: Record<string, unknown> | undefined) => (typeof a?.taxId === 'string' ? a.taxId : '');
  return {
    ...d,
    vtype: 'purchase',
    party: p
      ? { id: p.id, name: p.name, mobile: p.mobile, taxId: taxId(p.attrs) || h.taxId || '' }
      : { ...emptyParty(), name: h.supplier ?? '', taxId: (h.taxId ?? '').toUpperCase() },
    refNo: h.billNo ?? d.refNo,
    refDate: h.billDate || d.refDate,
    lines: [...d.lines, ...b.lines.map((l, i) => lineOf(l, m.items[i]))],
    sheet: { supplier: h.supplier ?? '', taxId: h.taxId ?? '' },
  };
}

// The bill's text read line by line (a sheet with no table the main
// computer could find, a PDF's text): its GSTIN, number and date, and the
// rows that are an item followed by its figures.
const skip = new Set(['total', 'subtotal', 'grandtotal', 'nettotal', 'netamount', 'roundoff', 'roundedoff', 'cgst', 'sgst', 'igst', 'tax', 'taxamount', 'discount', 'freight', 'कुल', 'योग', 'الإجمالي', 'المجموع']);
const keyOf = (s: string) => s.toLowerCase().replace(/[^\p{L}\p{M}\p{Nd}]/gu, '');
const numberCell = (s: string) => /^-?[\d,]*\.?\d+%?$/.test(s.replace(/[₹\s]/g, ''));
const numberOf = (s: string) => String(Number(s.replace(/[₹,%\s]/g, '')));

export function sheetLinesFromText(rows: string[]): BillSheet {
  const head: BillHead = {};
  const lines: BillLine[] = [];
  for (const row of rows) {
    const gstin = /\b(\d{2}[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[0-9A-Z])\b/.exec(row);
    if (gstin && !head.taxId) head.taxId = gstin[1];
    const no = /\b(?:bill|invoice|inv)\.?\s*(?:no|number|#)\.?\s*[:\-]?\s*([A-Z0-9][A-Z0-9/\-]*)/i.exec(row);
    if (no && !head.billNo) head.billNo = no[1];
    const date = /\b(\d{1,2})[/\-.](\d{1,2})[/\-.](\d{4})\b/.exec(row);
    if (date && !head.billDate) head.billDate = `${date[3]}-${date[2].padStart(2, '0')}-${date[1].padStart(2, '0')}`;
    const all = row.split(/\s{2,}|\t/).map((c) => c.trim()).filter(Boolean);
    // A row's own serial number in front is no figure of the item.
    const cells = all.length > 1 && /^\d{1,3}\.?$/.test(all[0]) ? all.slice(1) : all;
    const firstNumber = cells.findIndex(numberCell);
    if (firstNumber < 1) continue;
    const name = cells.slice(0, firstNumber).join(' ');
    const nums = cells.slice(firstNumber).filter(numberCell);
    if (!name || !/\p{L}/u.test(name) || skip.has(keyOf(name)) || nums.length < 2 || gstin || no || date) continue;
    lines.push({
      name, code: '', hsn: '', unit: '',
      qty: numberOf(nums[0]), rate: numberOf(nums[1]), disc: '', gst: '', mrp: '',
      amount: nums.length > 2 ? numberOf(nums[nums.length - 1]) : '',
    });
  }
  return { lines, head, rows };
}
