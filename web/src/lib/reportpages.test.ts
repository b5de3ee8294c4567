import { describe, expect, it } from 'vitest';
import { pageStarts } from './reportpages';

// What a cut must satisfy, checked apart from how pageStarts finds it.
function checkCuts(bottoms: number[], height: number, starts: number[], pagePx: number) {
  expect(starts[0]).toBe(0);
  const ends = [...starts.slice(1), height];
  starts.forEach((s, i) => {
    const end = ends[i];
    expect(end).toBeGreaterThan(s);
    expect(end - s).toBeLessThanOrEqual(pagePx);
    if (i === starts.length - 1) return;
    const fitting = bottoms.filter((b) => b > s && b <= s + pagePx);
    // A cut at a block's bottom where one fits, the lowest one; else a full page.
    if (fitting.length) expect(end).toBe(Math.max(...fitting));
    else expect(end).toBe(s + pagePx);
  });
}

describe('pageStarts', () => {
  it.each([
    ['a short report is one page', [20, 40, 60], 60, 100, [0]],
    ['exactly one page', [50, 100], 100, 100, [0]],
    ['cut at the last row that fits', [30, 60, 90, 120, 150], 150, 100, [0, 90]],
    ['rows given in any order', [150, 90, 30, 120, 60], 150, 100, [0, 90]],
    ['a block taller than a page is cut where the page is full', [10, 260], 260, 100, [0, 10, 110, 210]],
    ['a row ending exactly at the page edge', [100, 200, 250], 250, 100, [0, 100, 200]],
  ])('%s', (_, bottoms, height, pagePx, want) => {
    expect(pageStarts(bottoms, height, pagePx)).toEqual(want);
    checkCuts(bottoms, height, want, pagePx);
  });

  it('keeps every page within the page and cuts only at row bottoms, for random reports', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let n = 0; n < 200; n++) {
      const bottoms: number[] = [];
      let y = 0;
      const rows = 1 + Math.floor(rnd() * 120);
      for (let i = 0; i < rows; i++) {
        // Mostly short rows, now and then a tall block.
        y += rnd() < 0.05 ? 200 + Math.floor(rnd() * 1500) : 12 + Math.floor(rnd() * 40);
        bottoms.push(y);
      }
      const starts = pageStarts(bottoms, y);
      checkCuts(bottoms, y, starts, 1033);
    }
  });
});
