// Money is whole hundredths; these turn it into text and back as the shop
// types it.

export function formatMoney(m: number, currency = 'INR'): string {
  const neg = m < 0;
  const abs = Math.abs(Math.trunc(m));
  const whole = Math.floor(abs / 100);
  const cents = String(abs % 100).padStart(2, '0');
  const grouped = currency === 'INR' ? groupIndian(String(whole)) : String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${neg ? '-' : ''}${grouped}.${cents}`;
}

// Lakh and crore grouping: 12,34,567.
function groupIndian(s: string): string {
  if (s.length <= 3) return s;
  const last = s.slice(-3);
  const rest = s.slice(0, -3).replace(/\B(?=(\d{2})+(?!\d))/g, ',');
  return `${rest},${last}`;
}

// "12.5" to 1250; null for text that is no amount (more than two decimals too).
export function parseMoney(text: string): number | null {
  const t = text.replace(/[,\s]/g, '');
  if (t === '') return 0;
  const m = /^(-?)(\d*)(?:\.(\d{0,2}))?$/.exec(t);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const whole = Number(m[2] || '0');
  const cents = Number((m[3] ?? '').padEnd(2, '0') || '0');
  const v = whole * 100 + cents;
  return m[1] ? -v : v;
}

// Tax rate in basis points as a percent text: 1800 to "18", 250 to "2.5".
export function percent(bp: number): string {
  return String(bp / 100);
}

export function parsePercent(text: string): number | null {
  const t = text.trim();
  if (t === '') return 0;
  if (!/^\d+(\.\d{1,2})?$/.test(t)) return null;
  return Math.round(Number(t) * 100);
}

export function parseQty(text: string): number | null {
  const t = text.trim();
  if (!/^\d+(\.\d{1,3})?$/.test(t)) return null;
  return Number(t);
}
