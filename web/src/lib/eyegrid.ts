import type { Eye, EyeCol, MaskField } from './types';
import type { Attrs, EyeRows } from './billfields';

// The optical eye grid: rows for the right and left eye (distance, near or
// both as the vision field says), columns of powers in steps of 0.25 and the
// axis from 0 to 180.

export type Vision = 'far' | 'near' | 'both';

export function visionOf(f: MaskField, values: Attrs): Vision {
  const v = values[f.visionField ?? ''];
  if ((v === 'near' || v === 'both') && (f.nearEyes ?? []).length > 0) return v;
  return 'far';
}

export interface GridRow {
  eye: Eye;
  near: boolean;
}

export function gridRows(f: MaskField, vision: Vision): GridRow[] {
  const far = (f.eyes ?? []).map((eye) => ({ eye, near: false }));
  const near = (f.nearEyes ?? []).map((eye) => ({ eye, near: true }));
  if (vision === 'near') return near;
  if (vision === 'both') return [...far, ...near];
  return far;
}

// The columns on show: a far-only column (ADD) is left out when only near
// vision is asked.
export function gridCols(f: MaskField, vision: Vision): EyeCol[] {
  return (f.cols ?? []).filter((c) => !(c.farOnly && vision === 'near'));
}

// Whether a row has a cell in the column: near rows have none in far-only columns.
export const hasCell = (row: GridRow, col: EyeCol) => !(row.near && col.farOnly);

// A power as written on prescriptions: a sign, and two decimals ("+1.25").
export function showPower(n: number): string {
  if (n === 0) return '0.00';
  return `${n > 0 ? '+' : '-'}${Math.abs(n).toFixed(2)}`;
}

// A cell as typed, tidied to how it is kept; null when the column refuses it.
export function readCell(col: EyeCol, typed: string): string | null {
  const t = typed.trim().replace(/^\+/, '');
  if (t === '') return '';
  if (col.kind === 'axis') {
    if (!/^\d{1,3}$/.test(t)) return null;
    const n = Number(t);
    return n <= 180 ? String(n) : null;
  }
  if (col.kind === 'power') {
    if (!/^-?\d{0,2}(\.\d{1,2})?$/.test(t) || t === '-' || t === '.') return null;
    const n = Number(t);
    if (!Number.isFinite(n) || Math.round(n * 4) !== n * 4) return null;
    if (col.min !== undefined && n < col.min) return null;
    if (col.max !== undefined && n > col.max) return null;
    return showPower(n);
  }
  return typed.trim();
}

export function setCell(grid: EyeRows | undefined, row: string, col: string, value: string): EyeRows {
  const rows: EyeRows = { ...(grid ?? {}) };
  const cells = { ...(rows[row] ?? {}) };
  if (value === '') delete cells[col];
  else cells[col] = value;
  if (Object.keys(cells).length) rows[row] = cells;
  else delete rows[row];
  return rows;
}
