import { describe, expect, it, vi } from 'vitest';
import { ApiError, newID, OfflineError, query, setCompany, useFetchForTest, whenCompanyChanged } from './api';
import { api } from './routes';

// The transport under the typed map: every call goes through api().
const get = (route: 'GET /api/config' | 'GET /api/health') => api(route) as Promise<unknown>;
const post = (body?: { id: string }) => api('POST /api/sales', { body: body ?? { id: '' } });

describe('api', () => {
  it('sends the shown company on every request and reads JSON answers', async () => {
    const seen: Record<string, string>[] = [];
    useFetchForTest(async (_u, init) => {
      seen.push(init?.headers as Record<string, string>);
      return new Response('{"ok":true}', { status: 200 });
    });
    setCompany('c42');
    expect(await get('GET /api/config')).toEqual({ ok: true });
    await post({ id: 'x' });
    expect(seen.map((h) => h['X-Company'])).toEqual(['c42', 'c42']);
    expect(seen[1]['Content-Type']).toBe('application/json');
  });

  it.each([
    [400, '{"error":"Wrong PIN. Try again.","code":"wrong_pin"}', 'Wrong PIN. Try again.', 'wrong_pin'],
    [429, '{"error":"Too many wrong PINs. Try again in a minute.","code":"pin_locked","wait":42}', 'Too many wrong PINs. Try again in a minute.', 'pin_locked'],
    [404, '404 page not found\n', '404 page not found', ''],
    [500, '', 'The main computer answered 500.', ''],
  ])('a %i answer is an ApiError with its sentence and code', async (status, body, message, code) => {
    useFetchForTest(async () => new Response(body, { status }));
    const err = (await get('GET /api/config').catch((e) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect([err.status, err.message, err.code]).toEqual([status, message, code]);
  });

  it('a write for a company no longer open reloads the page; other conflicts do not', async () => {
    const reload = vi.fn();
    whenCompanyChanged(reload);
    useFetchForTest(async () => new Response('{"error":"Another bill has this number","code":"conflict"}', { status: 409 }));
    await post().catch(() => undefined);
    expect(reload).not.toHaveBeenCalled();
    useFetchForTest(async () => new Response('{"error":"The shop was changed","code":"company_changed"}', { status: 409 }));
    await post().catch(() => undefined);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('no answer at all is an OfflineError', async () => {
    useFetchForTest(async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(get('GET /api/config')).rejects.toBeInstanceOf(OfflineError);
  });

  it("takes the page's early answer for the first call of its address only, and asks again when it got none", async () => {
    const asked: string[] = [];
    useFetchForTest(async (u) => {
      asked.push(String(u));
      return new Response('{"from":"fetch"}', { status: 200 });
    });
    setCompany('');
    window.zlmEarly = {
      '/api/config': Promise.resolve(new Response('{"from":"early"}', { status: 200 })),
      '/api/health': Promise.resolve(null),
    };
    expect(await get('GET /api/config')).toEqual({ from: 'early' });
    expect(await get('GET /api/config')).toEqual({ from: 'fetch' });
    // The early request got no answer (offline then): the call asks itself.
    expect(await get('GET /api/health')).toEqual({ from: 'fetch' });
    expect(asked).toEqual(['/api/config', '/api/health']);
    // An early refusal is the call's refusal, with the server's sentence.
    window.zlmEarly = { '/api/config': Promise.resolve(new Response('{"error":"Sign in first."}', { status: 401 })) };
    await expect(get('GET /api/config')).rejects.toThrow('Sign in first.');
    // With a company chosen the request differs (X-Company), so the early one is left.
    window.zlmEarly = { '/api/config': Promise.resolve(new Response('{"from":"early"}', { status: 200 })) };
    setCompany('c7');
    expect(await get('GET /api/config')).toEqual({ from: 'fetch' });
    setCompany('');
    delete window.zlmEarly;
  });

  it('builds queries without the empty parameters and makes ids the server takes', () => {
    expect(query({ q: 'a b', from: '', unpaid: false, paged: true, limit: 60 })).toBe('?q=a+b&paged=1&limit=60');
    expect(query({})).toBe('');
    const ids = new Set(Array.from({ length: 50 }, newID));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/);
  });
});
