import { describe, expect, it } from 'vitest';
import { ScanQueue, type ScanResult } from './scan';

// A look-up whose answers the test releases by hand, in any order.
function slowLookup() {
  const pending = new Map<string, (v: string | null) => void>();
  const lookup = (code: string) => new Promise<string | null>((r) => pending.set(code, r));
  return { lookup, pending };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('ScanQueue', () => {
  it('hands on a scan made while the one before is still being looked up, once and in order', async () => {
    const { lookup, pending } = slowLookup();
    const got: ScanResult<string>[] = [];
    const q = new ScanQueue(lookup, (r) => got.push(r));
    q.push('111');
    q.push('222');
    q.push('111');
    await tick();
    // Only the first is being looked up; the others wait their turn.
    expect([...pending.keys()]).toEqual(['111']);
    pending.get('111')!('Soap');
    await tick();
    pending.get('222')!('Rice');
    await tick();
    pending.get('111')!('Soap');
    await q.settled();
    expect(got.map((r) => [r.code, r.found])).toEqual([
      ['111', 'Soap'],
      ['222', 'Rice'],
      ['111', 'Soap'],
    ]);
    expect(got.map((r) => r.seq)).toEqual([1, 2, 3]);
    expect(q.waiting).toBe(0);
  });

  it('a failed look-up is handed on with its message and the next scans go on', async () => {
    const got: ScanResult<string>[] = [];
    const q = new ScanQueue<string>(
      async (code) => {
        if (code === 'bad') throw new Error('The main computer cannot be reached.');
        return code === 'none' ? null : `item ${code}`;
      },
      (r) => got.push(r),
    );
    for (const c of ['bad', ' 7 ', 'none', '', '8']) q.push(c);
    await q.settled();
    expect(got).toEqual([
      { seq: 1, code: 'bad', found: null, error: 'The main computer cannot be reached.' },
      { seq: 2, code: '7', found: 'item 7' },
      { seq: 3, code: 'none', found: null },
      { seq: 4, code: '8', found: 'item 8' },
    ]);
  });
});
