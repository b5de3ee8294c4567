import type { MaskField } from './types';

// The business type's bill fields: defaults, when a field shows, and which
// must be filled before a bill is saved. A value is text for most fields, a
// list of words for a "tags" field and rows of cells for an eye grid.

export type EyeRows = Record<string, Record<string, string>>;
export type AttrValue = string | string[] | EyeRows;
export type Attrs = Record<string, AttrValue>;

// A field's first value: a date default "today" or "+3d" is counted from today.
export function fieldDefault(f: MaskField, today: Date): string {
  const d = f.default ?? '';
  if (f.type !== 'date') return d;
  const m = /^\+(\d+)d$/.exec(d);
  if (d !== 'today' && !m) return d;
  const t = new Date(today.getFullYear(), today.getMonth(), today.getDate() + (m ? Number(m[1]) : 0));
  const p = (n: number) => String(n).padStart(2, '0');
  return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())}`;
}

// The values as the bill starts: every field's default.
export function startValues(fields: MaskField[], today: Date): Attrs {
  const out: Attrs = {};
  for (const f of fields) {
    const v = fieldDefault(f, today);
    if (v !== '') out[f.key] = v;
  }
  return out;
}

// Whether a value holds anything: text not blank, a word, a grid cell.
export function filled(v: unknown): boolean {
  if (typeof v === 'string') return v.trim() !== '';
  if (Array.isArray(v)) return v.some((x) => typeof x === 'string' && x.trim() !== '');
  if (v && typeof v === 'object') return Object.values(v as Record<string, unknown>).some(filled);
  return false;
}

export const asText = (v: unknown): string => (typeof v === 'string' ? v : '');
export const asWords = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : typeof v === 'string' && v ? [v] : [];

export function shown(f: MaskField, values: Attrs): boolean {
  const s = f.showIf;
  if (!s) return true;
  const v = values[s.field];
  if (s.filled) return filled(v);
  if (s.equals !== undefined) return asText(v) === s.equals;
  if (s.notEquals !== undefined) return asText(v) !== s.notEquals;
  return true;
}

// The values a bill is saved with: those of the fields on show, each filled.
export function savedValues(fields: MaskField[], values: Attrs): Attrs {
  const out: Attrs = {};
  for (const f of fields) {
    const v = values[f.key];
    if (shown(f, values) && filled(v)) out[f.key] = Array.isArray(v) ? asWords(v).filter((w) => w.trim() !== '') : v;
  }
  return out;
}

// The first field on show that must be filled and is empty.
export function missing(fields: MaskField[], values: Attrs): MaskField | null {
  return fields.find((f) => f.required && shown(f, values) && !filled(values[f.key])) ?? null;
}

// A stored bill's values as the fields read them: text stays text, lists of
// words stay lists, grids stay grids; anything else is left out.
export function readValues(attrs: Record<string, unknown> | undefined): Attrs {
  const out: Attrs = {};
  for (const [k, v] of Object.entries(attrs ?? {})) {
    if (typeof v === 'string') out[k] = v;
    else if (typeof v === 'number') out[k] = String(v);
    else if (Array.isArray(v)) out[k] = asWords(v);
    else if (v && typeof v === 'object') {
      const rows: EyeRows = {};
      for (const [r, cells] of Object.entries(v as Record<string, unknown>)) {
        if (!cells || typeof cells !== 'object') continue;
        rows[r] = {};
        for (const [c, x] of Object.entries(cells as Record<string, unknown>))
          if (typeof x === 'string' || typeof x === 'number') rows[r][c] = String(x);
      }
      out[k] = rows;
    }
  }
  return out;
}

// ---- "tags" fields ----

// The words offered for a tags field: its options first, then the words the
// shop typed before (most used first), each once whatever its letter case.
export function tagChoices(f: MaskField, learnt: Record<string, number>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (w: string) => {
    const k = w.trim().toLowerCase();
    if (!k || seen.has(k)) return;
    seen.add(k);
    out.push(w.trim());
  };
  for (const o of f.options ?? []) add(o.value);
  Object.entries(learnt)
    .sort((a, b) => b[1] - a[1])
    .forEach(([w]) => add(w));
  return out;
}

// Up to ten choices not yet picked, shown as buttons on a "quick" field.
export function quickChoices(choices: string[], picked: string[]): string[] {
  const on = new Set(picked.map((w) => w.toLowerCase()));
  return choices.filter((c) => !on.has(c.toLowerCase())).slice(0, 10);
}

// Adds a word (tidied, once) or takes it off when it is there.
export function toggleWord(picked: string[], word: string): string[] {
  const w = word.replace(/\s+/g, ' ').trim();
  if (!w) return picked;
  const i = picked.findIndex((p) => p.toLowerCase() === w.toLowerCase());
  return i >= 0 ? picked.filter((_, j) => j !== i) : [...picked, w];
}

// A pick field's text typed: the name matching it among the list's names,
// whatever the letter case, else the text as typed.
export function pickName(names: string[], typed: string): string {
  const t = typed.trim();
  return names.find((n) => n.toLowerCase() === t.toLowerCase()) ?? t;
}

// ---- sums ----

// A field that sums others ("pd" of "lpd" and "rpd") unless typed: its value
// to 2 decimals, or "" when none of them holds a number.
export function sumOf(f: MaskField, values: Attrs): string {
  let any = false;
  let total = 0;
  for (const k of f.sumOf ?? []) {
    const n = Number(asText(values[k]).trim());
    if (asText(values[k]).trim() !== '' && Number.isFinite(n)) {
      any = true;
      total += n;
    }
  }
  return any ? String(Math.round(total * 100) / 100) : '';
}

// The values with every untyped sum field filled from its parts.
export function withSums(fields: MaskField[], values: Attrs): Attrs {
  const out = { ...values };
  for (const f of fields) if (f.sumOf?.length && !filled(out[f.key])) {
    const s = sumOf(f, out);
    if (s) out[f.key] = s;
  }
  return out;
}
