import { beforeEach, describe, expect, it } from 'vitest';
import { useFetchForTest } from './api';
import { flush, keep, waiting } from './outbox';

// A main computer that stores bills by id, as the real one does.
function server(reachable: () => boolean) {
  const stored = new Map<string, unknown>();
  let posts = 0;
  useFetchForTest(async (_url, init) => {
    if (!reachable()) throw new TypeError('Failed to fetch');
    posts++;
    const body = JSON.parse(String(init?.body));
    if (!body.lines?.length) return new Response(JSON.stringify({ error: 'A bill needs at least one item' }), { status: 400 });
    if (!stored.has(body.id)) stored.set(body.id, { ...body, billNo: stored.size + 1 });
    return new Response(JSON.stringify(stored.get(body.id)), { status: 200 });
  });
  return { stored, posts: () => posts };
}

describe('outbox', () => {
  beforeEach(() => localStorage.clear());

  it('keeps bills while the main computer is away and sends each once when it is back', async () => {
    let up = false;
    const s = server(() => up);
    keep({ id: 'a'.repeat(16), lines: [1] });
    keep({ id: 'b'.repeat(16), lines: [1] });
    keep({ id: 'a'.repeat(16), lines: [1] }); // the same bill kept again stays one
    expect(waiting()).toHaveLength(2);
    expect((await flush()).sent).toEqual([]);
    expect(waiting()).toHaveLength(2);
    up = true;
    const r = await flush();
    expect(r.sent.map((x) => (x as unknown as { billNo: number }).billNo)).toEqual([1, 2]);
    expect(waiting()).toEqual([]);
    expect(s.stored.size).toBe(2);
    // A retry of a bill whose answer was lost is answered as stored.
    keep({ id: 'a'.repeat(16), lines: [1] });
    await flush();
    expect(s.stored.size).toBe(2);
  });

  it('a bill the server refuses stays with its message', async () => {
    server(() => true);
    keep({ id: 'c'.repeat(16), lines: [] });
    const r = await flush();
    expect(r.refused).toEqual([{ id: 'c'.repeat(16), error: 'A bill needs at least one item' }]);
    expect(waiting()).toHaveLength(1);
  });
});
