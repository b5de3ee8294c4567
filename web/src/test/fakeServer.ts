import { useFetchForTest } from '../lib/api';
import type { Config } from '../lib/types';

// A stand-in for the main computer: each handler answers one route; every
// request is recorded with its headers and body.
export type Handler = (req: { method: string; path: string; query: URLSearchParams; body: any; headers: Record<string, string> }) =>
  | { status?: number; body?: unknown }
  | Promise<{ status?: number; body?: unknown }>
  | 'offline';

export function fakeServer(routes: Record<string, Handler>) {
  const calls: { method: string; path: string; body: any; headers: Record<string, string> }[] = [];
  useFetchForTest(async (input, init) => {
    const url = new URL(String(input), 'http://shop.test');
    const method = init?.method ?? 'GET';
    const headers = (init?.headers ?? {}) as Record<string, string>;
    // A file sent as it is is recorded as the Blob itself.
    const body = init?.body instanceof Blob ? init.body : init?.body ? JSON.parse(String(init.body)) : undefined;
    calls.push({ method, path: url.pathname, body, headers });
    const key = Object.keys(routes).find((k) => {
      const [m, p] = k.split(' ');
      const re = new RegExp(`^${p.replace(/\{[^}]+\}/g, '[^/]+')}$`);
      return m === method && re.test(url.pathname);
    });
    if (!key) return new Response(JSON.stringify({ error: 'Not found' }), { status: 404 });
    const r = await routes[key]({ method, path: url.pathname, query: url.searchParams, body, headers });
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
