// The bill arithmetic of the server, so the counter shows the same totals
// before a bill is saved. Money is whole hundredths held in a number; the
// products that could pass 2^53 are worked out with BigInt, so every result
// is exact for any amount a shop can type.

export type Money = number;

export interface Line {
  qty: number; // in the unit the price is for (loose units already converted)
  price: Money;
  disc: Money; // the line's own discount, as an amount
  taxBp: number; // basis points; 0 when the bill carries no tax
}

export interface LineResult {
  gross: Money;
  disc: Money;
  billDisc: Money;
  charge: Money;
  taxable: Money;
  tax: Money;
  amount: Money;
}

export interface Totals {
  gross: Money;
  lineDisc: Money;
  billDisc: Money;
  charge: Money;
  extra: Money;
  taxable: Money;
  tax: Money;
  roundOff: Money;
  total: Money;
  lines: LineResult[];
}

// Halves go away from zero (2.5 to 3, -2.5 to -3).
function roundAway(x: number): number {
  return x < 0 ? -Math.round(-x) : Math.round(x);
}

// n / d rounded toward minus infinity; d > 0.
function floorDiv(n: bigint, d: bigint): bigint {
  const q = n / d;
  return n % d !== 0n && n < 0n ? q - 1n : q;
}

// n / d rounded half away from zero; d > 0.
function roundDiv(n: bigint, d: bigint): bigint {
  let q = n / d;
  let r = n % d;
  if (r < 0n) r = -r;
  if (2n * r >= d) q += n < 0n ? -1n : 1n;
  return q;
}

export function qtyOK(q: number): boolean {
  if (!Number.isFinite(q)) return false;
  const p = q * 1000;
  return Math.abs(p - roundAway(p)) < 0.000001;
}

// q rounded half away from zero to three decimals; a decimal half stored a
// hair below .5 in binary still goes away from zero.
export function roundQty(q: number): number {
  if (!Number.isFinite(q)) return q;
  const p = q * 1000;
  const whole = Math.trunc(p);
  const frac = Math.abs(p - whole);
  let r = roundAway(p);
  const slack = Math.abs(p) * 1e-15 + 1e-12;
  if (frac < 0.5 && 0.5 - frac <= slack) r = whole + (p < 0 ? -1 : 1);
  return r / 1000;
}

// The money value of qty at price. A quantity with at most three decimals
// counts as its exact number of thousandths (0.3 at 10.05 is 3.02).
export function value(price: Money, qty: number): Money {
  if (qtyOK(qty)) {
    const milli = BigInt(roundAway(qty * 1000));
    return Number(roundDiv(BigInt(price) * milli, 1000n));
  }
  if (Number.isNaN(qty)) return 0;
  return roundAway(price * qty);
}

// a × b / c rounded down; 0 unless all three are above 0.
export function mulDiv(a: number, b: number, c: number): number {
  if (a <= 0 || b <= 0 || c <= 0) return 0;
  return Number((BigInt(a) * BigInt(b)) / BigInt(c));
}

// Shares of amount by weight, each rounded down; the leftover goes to the
// first largest weight; weights adding up to nothing give all to the first.
export function spread(amount: Money, weights: Money[]): Money[] {
  const shares = weights.map(() => 0);
  if (amount <= 0 || weights.length === 0) return shares;
  let sum = 0n;
  let largest = 0;
  weights.forEach((w, i) => {
    const pos = w > 0 ? w : 0;
    sum += BigInt(pos);
    const best = weights[largest] > 0 ? weights[largest] : 0;
    if (pos > best) largest = i;
  });
  if (sum < 1n) {
    shares[0] = amount;
    return shares;
  }
  let given = 0;
  weights.forEach((w, i) => {
    if (w <= 0) return;
    shares[i] = Number((BigInt(amount) * BigInt(w)) / sum);
    given += shares[i];
  });
  shares[largest] += amount - given;
  return shares;
}

// spread of a discount: no share passes its weight; an excess moves on to
// the next share in order, going round to the first.
export function spreadWithin(amount: Money, weights: Money[]): Money[] {
  const shares = spread(amount, weights);
  const n = shares.length;
  const cap = (i: number) => (weights[i] > 0 ? weights[i] : 0);
  const start = shares.findIndex((s, i) => s > cap(i));
  if (start < 0) return shares;
  let carry = 0;
  for (let j = 0; j < n; j++) {
    const i = (start + j) % n;
    shares[i] += carry;
    carry = 0;
    if (shares[i] > cap(i)) {
      carry = shares[i] - cap(i);
      shares[i] = cap(i);
    }
  }
  shares[start] += carry;
  return shares;
}

function settle(t: Totals, unrounded: Money, roundTo: Money) {
  const r = BigInt(roundTo < 1 ? 1 : Math.trunc(roundTo));
  t.total = Number(floorDiv(BigInt(unrounded) + r / 2n, r) * r);
  t.roundOff = t.total - unrounded;
}

export function computeWith(
  lines: Line[],
  billDisc: Money,
  charge: Money,
  extra: Money,
  inclusive: boolean,
  roundTo: Money,
): Totals {
  const t: Totals = {
    gross: 0, lineDisc: 0, billDisc: 0, charge: 0, extra: 0,
    taxable: 0, tax: 0, roundOff: 0, total: 0, lines: [],
  };
  const values: Money[] = [];
  let netSum = 0;
  for (const l of lines) {
    const gross = value(l.price, l.qty);
    const d = Math.min(Math.max(l.disc, 0), gross);
    t.lines.push({ gross, disc: d, billDisc: 0, charge: 0, taxable: 0, tax: 0, amount: 0 });
    values.push(gross - d);
    t.gross += gross;
    t.lineDisc += d;
    netSum += gross - d;
  }

  const bd = Math.min(Math.max(billDisc, 0), netSum);
  t.billDisc = bd;
  if (bd > 0) {
    spreadWithin(bd, values).forEach((s, i) => {
      t.lines[i].billDisc = s;
      values[i] -= s;
    });
  }

  if (lines.length > 0) {
    t.charge = Math.max(charge, 0);
    spread(t.charge, values).forEach((s, i) => {
      t.lines[i].charge = s;
      values[i] += s;
    });
  }

  t.extra = Math.max(extra, 0);

  let unrounded = t.extra;
  lines.forEach((l, i) => {
    const r = t.lines[i];
    const v = BigInt(values[i]);
    const rate = BigInt(l.taxBp < 0 ? 0 : l.taxBp);
    if (inclusive) {
      const base = 10000n + rate;
      r.taxable = Number(floorDiv(v * 10000n + base / 2n, base));
      r.tax = values[i] - r.taxable;
      r.amount = values[i];
    } else {
      r.taxable = values[i];
      r.tax = Number(floorDiv(rate * v + 5000n, 10000n));
      r.amount = values[i] + r.tax;
    }
    t.taxable += r.taxable;
    t.tax += r.tax;
    unrounded += r.amount;
  });

  settle(t, unrounded, roundTo);
  return t;
}

export function compute(lines: Line[], inclusive: boolean, roundTo: Money): Totals {
  return computeWith(lines, 0, 0, 0, inclusive, roundTo);
}

// Under reverse charge the buyer pays the tax: amounts become the taxable
// values and the total is rounded again; tax still shows.
export function reverseCharge(t: Totals, roundTo: Money): Totals {
  let unrounded = t.extra;
  for (const r of t.lines) {
    r.amount = r.taxable;
    unrounded += r.taxable;
  }
  settle(t, unrounded, roundTo);
  return t;
}
