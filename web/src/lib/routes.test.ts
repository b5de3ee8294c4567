import { describe, expect, it } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { api, routePath } from './routes';
import { useTopics, type Topic } from './events';

describe('the typed route map', () => {
  it.each([
    ['GET /api/sales/{id}', { id: 'a/b c' }, {}, '', '/api/sales/a%2Fb%20c'],
    ['GET /api/items', {}, { q: '', limit: 12 }, '', '/api/items?q=&limit=12'],
    ['POST /api/items', {}, { autoBarcode: true, variantCodes: false, x: undefined }, '', '/api/items?autoBarcode=1'],
    ['GET /api/parties/lookup', {}, { mobile: '98765 43210' }, '', '/api/parties/lookup?mobile=98765+43210'],
    ['GET /api/sales', {}, {}, '?q=soap&paged=1', '/api/sales?q=soap&paged=1'],
    ['GET /api/backup/file/{name...}', { name: 'a b/c?d' }, {}, '', '/api/backup/file/a%20b/c%3Fd'],
  ] as const)('%s with %j %j %s is %s', (route, params, query, search, want) => {
    expect(routePath(route, params, query, search)).toBe(want);
  });

  it('refuses an address it cannot make', () => {
    expect(() => routePath('GET /api/sales/{id}', {})).toThrow('{id}');
    expect(() => routePath('GET /api/sales', {}, { q: 'x' }, '?q=y')).toThrow('prepared');
  });

  it('sends the method, the address and the body; a write without a body sends {}', async () => {
    const calls = fakeServer({
      'GET /api/sales/{id}': () => ({ body: { id: 's1', billNo: 7 } }),
      'POST /api/parties/{id}/dues/link': () => ({ body: { bills: [] } }),
      'PUT /api/sales/{id}/status': ({ body }) => ({ body: { id: 's1', status: body.status } }),
    });
    const sale = await api('GET /api/sales/{id}', { params: { id: 's1' } });
    expect(sale.billNo).toBe(7);
    await api('POST /api/parties/{id}/dues/link', { params: { id: 'p 1' } });
    const changed = await api('PUT /api/sales/{id}/status', { params: { id: 's1' }, body: { status: 'ready' } });
    expect(changed.status).toBe('ready');
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ['GET', '/api/sales/s1', undefined],
      ['POST', '/api/parties/p%201/dues/link', {}],
      ['PUT', '/api/sales/s1/status', { status: 'ready' }],
    ]);
  });

  it('turns a misspelt route, a missing path value, a wrong body or an unknown topic into a compile error', () => {
    // The type checker reads these lines; they are never called.
    const typed = () => {
      // @ts-expect-error: no such route
      void api('GET /api/user');
      // @ts-expect-error: the path's {id} is not given
      void api('GET /api/sales/{id}');
      // @ts-expect-error: the body lacks the status
      void api('PUT /api/sales/{id}/status', { params: { id: 'x' }, body: {} });
      // @ts-expect-error: no such topic
      useTopics(['sale'], () => undefined);
      const ok: Topic[] = ['sales', 'items', 'parties'];
      return ok;
    };
    expect(typeof typed).toBe('function');
  });
});

// A family adds its routes where its types live; the map takes them in.
declare module './routes' {
  interface Routes {
    'GET /api/backup/file/{name...}': { answer: Blob };
  }
}
