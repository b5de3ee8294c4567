import { useFetchForTest } from '../lib/api';
import type { Answer, BodyOf, RouteKey } from '../lib/routes';
import type { Config } from '../lib/types';

// A stand-in for the main computer: each handler answers one route of the
// typed map and takes that route's types, so a fake cannot drift from its
// route: a misspelt route, a field the answer lacks or a field of another
// type is a compile error. A fake may leave fields out (it fills what its
// screen reads), or refuse with any status. Every request is recorded with
// its headers and body.
export type Fake<T> = T extends Blob
  ? T
  : T extends (infer E)[]
    ? Fake<E>[]
    : T extends object
      ? { [K in keyof T]?: Fake<T[K]> | (null extends T[K] ? null : never) }
      : T;

// The server's refusal: its sentence, its code and what else it tells.
export type Refusal = { error?: string; code?: string } & Record<string, unknown>;

export type FakeAnswer<K extends RouteKey> = { status?: 200; body?: Fake<Answer<K>> | null } | { status: number; body?: Refusal };

// The body a handler reads: the route's, except where the map itself leaves
// the body open (a record of any fields), where the handler reads any.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type SentBody<B> = B extends Record<string, unknown> ? (string extends keyof B ? any : B) : B;

export type Handler<K extends RouteKey = RouteKey> = (req: {
  method: string;
  path: string;
  query: URLSearchParams;
  body: SentBody<BodyOf<K>>;
  headers: Record<string, string>;
}) => FakeAnswer<K> | Promise<FakeAnswer<K>> | 'offline';

export type FakeRoutes = { [K in RouteKey]?: Handler<K> };

export function fakeServer(routes: FakeRoutes) {
  const handlers = routes as Record<string, (req: unknown) => { status?: number; body?: unknown } | Promise<{ status?: number; body?: unknown }> | 'offline'>;
  const calls: { method: string; path: string; body: any; headers: Record<string, string> }[] = [];
  useFetchForTest(async (input, init) => {
    const url = new URL(String(input), 'http://shop.test');
    const method = init?.method ?? 'GET';
    const headers = (init?.headers ?? {}) as Record<string, string>;
    // A file goes up as its own bytes, not as JSON.
    const body = typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body ?? undefined;
    calls.push({ method, path: url.pathname, body, headers });
    const key = Object.keys(routes).find((k) => {
      const [m, p] = k.split(' ');
      const re = new RegExp(`^${p.replace(/\{[^}]+\}/g, '[^/]+')}$`);
      return m === method && re.test(url.pathname);
    });
    if (!key) return new Response(JSON.stringify({ error: 'Not found' }), { status: 404 });
    const r = await handlers[key]({ method, path: url.pathname, query: url.searchParams, body, headers });
    if (r === 'offline') throw new TypeError('Failed to fetch');
    return new Response(JSON.stringify(r.body ?? null), { status: r.status ?? 200 });
  });
  return calls;
}

export function config(over: Partial<Config> = {}): Config {
  return {
    configured: true,
    company: { name: 'Asha Stores', sector: 'general', currency: 'INR', taxSystem: 'gst', defaultTaxBp: 500, priceMode: 'inclusive', roundTo: 100 },
    vouchers: [],
    nextBarcode: '',
    masks: [],
    lanUrls: [],
    localUrl: '',
    product: { name: 'Zelmora', edition: '', version: '0.1.0' },
    auth: { mode: 'off', me: { id: 'u1', name: 'Owner', role: 'admin' }, users: [], canLogout: false, main: true },
    companyId: 'main',
    companies: 1,
    ...over,
  };
}
