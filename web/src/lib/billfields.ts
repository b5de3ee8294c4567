import type { MaskField } from './types';

// The business type's bill fields: defaults, when a field shows, and which
// must be filled before a bill is saved.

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
export function startValues(fields: MaskField[], today: Date): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of fields) {
    const v = fieldDefault(f, today);
    if (v !== '') out[f.key] = v;
  }
  return out;
}

export function shown(f: MaskField, values: Record<string, string>): boolean {
  const s = f.showIf;
  if (!s) return true;
  const v = values[s.field] ?? '';
  if (s.filled) return v !== '';
  if (s.equals !== undefined) return v === s.equals;
  if (s.notEquals !== undefined) return v !== s.notEquals;
  return true;
}

// The values a bill is saved with: those of the fields on show.
export function savedValues(fields: MaskField[], values: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of fields) if (shown(f, values) && (values[f.key] ?? '') !== '') out[f.key] = values[f.key];
  return out;
}

// The first field on show that must be filled and is empty.
export function missing(fields: MaskField[], values: Record<string, string>): MaskField | null {
  return fields.find((f) => f.required && shown(f, values) && (values[f.key] ?? '').trim() === '') ?? null;
}
