import { describe, expect, it } from 'vitest';
import { gridCols, gridRows, hasCell, readCell, setCell, showPower, visionOf } from './eyegrid';
import type { EyeCol, MaskField } from './types';

const sph: EyeCol = { key: 'sph', label: 'SPH', kind: 'power', min: -20, max: 20 };
const add: EyeCol = { key: 'add', label: 'ADD', kind: 'power', min: 0.75, max: 4, farOnly: true };
const axis: EyeCol = { key: 'axis', label: 'AXIS', kind: 'axis' };
const rx: MaskField = {
  key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' }, visionField: 'rxVision', kindField: 'rxKind',
  eyes: [{ key: 'r', label: { en: 'Right' } }, { key: 'l', label: { en: 'Left' } }],
  nearEyes: [{ key: 'rn', label: { en: 'Right' } }, { key: 'ln', label: { en: 'Left' } }],
  cols: [sph, axis, add],
};

describe('eye grid', () => {
  it.each([
    [sph, '1.25', '+1.25'],
    [sph, '+1.5', '+1.50'],
    [sph, '-0.75', '-0.75'],
    [sph, '0', '0.00'],
    [sph, '1.3', null],
    [sph, '-20.25', null],
    [sph, 'abc', null],
    [sph, '', ''],
    [add, '0.5', null],
    [add, '2', '+2.00'],
    [axis, '90', '90'],
    [axis, '180', '180'],
    [axis, '181', null],
    [axis, '4.5', null],
  ])('%j typed %s keeps %s', (col, typed, want) => {
    expect(readCell(col, typed)).toBe(want);
  });

  it('the rows follow the vision asked; near rows have no far-only cell', () => {
    expect(visionOf(rx, {})).toBe('far');
    expect(visionOf(rx, { rxVision: 'both' })).toBe('both');
    expect(visionOf({ ...rx, nearEyes: [] }, { rxVision: 'near' })).toBe('far');
    expect(gridRows(rx, 'far').map((r) => r.eye.key)).toEqual(['r', 'l']);
    expect(gridRows(rx, 'both').map((r) => r.eye.key)).toEqual(['r', 'l', 'rn', 'ln']);
    expect(gridCols(rx, 'near').map((c) => c.key)).toEqual(['sph', 'axis']);
    expect(gridCols(rx, 'both').map((c) => c.key)).toEqual(['sph', 'axis', 'add']);
    const near = gridRows(rx, 'both')[2];
    expect(hasCell(near, add)).toBe(false);
    expect(hasCell(near, sph)).toBe(true);
  });

  it('writes powers as prescriptions do', () => {
    expect(showPower(-0.25)).toBe('-0.25');
    expect(showPower(2)).toBe('+2.00');
  });

  it('a cell emptied leaves no empty row behind', () => {
    let g = setCell(undefined, 'r', 'sph', '+1.00');
    g = setCell(g, 'r', 'axis', '90');
    expect(g).toEqual({ r: { sph: '+1.00', axis: '90' } });
    g = setCell(setCell(g, 'r', 'sph', ''), 'r', 'axis', '');
    expect(g).toEqual({});
  });
});
