// The API's routes as one typed map: each key is the route as the server's
// route table writes it ("METHOD /path/{name}"), each value what a call sends
// (body, query) and what it answers. `api` builds the address from the
// key, so a misspelt route, a missing path value or a wrong body is a
// compile error rather than a 404 at the counter.
//
// A family of screens adds its own routes beside its types, by declaration
// merging, without touching this file:
//
//   declare module './routes' {
//     interface Routes {
//       'GET /api/stock': { query: { q?: string }; answer: StockPage };
//     }
//   }
import { call, type RoutePath } from './api';
import type { Config, Item, ItemDraft, Party, Paged, Person, PrinterList, Sale, SaleSummary, User } from './types';
import type { PrintAnswer } from './printing';
import type { Dues } from '../screens/PartyDues';
import type { Chart, Entry } from './types-books';
import type { History, Ledger, Party as PartyRecord, PartyPage } from '../screens/Parties';
import type { Group } from '../screens/Items';

// What a route takes: a JSON body (a required one when listed), query values
// (always optional), and the answer's shape.
export interface RouteShape {
  body?: unknown;
  query?: Record<string, QueryValue>;
  answer: unknown;
}
export type QueryValue = string | number | boolean | undefined;

// The plain "ok" answer of a write that has nothing else to say.
export interface OK {
  ok: boolean;
}

// A bill as sent: the id made here keeps a resent bill single.
export type SaleBody = { id: string } & Record<string, unknown>;

export interface Routes {
  'GET /api/health': { answer: Health };
  'GET /api/config': { answer: Config };
  'POST /api/setup': {
    body: { shopName: string; sector: string; currency: string; taxSystem: string; lang: string; attrs: Record<string, unknown> };
    answer: Config;
  };
  'PUT /api/company': { body: Config['company']; answer: Config };

  'POST /api/auth/login': { body: { user: string; pin: string; device: string }; answer: OK };
  'POST /api/auth/logout': { answer: OK };
  'POST /api/auth/reset': { body: { text: string; pin: string }; answer: OK };
  'PUT /api/auth/mode': { body: { mode: string }; answer: OK };
  'GET /api/users': { answer: User[] };
  'POST /api/users': { body: UserBody; answer: User };
  'PUT /api/users/{id}': { body: UserBody; answer: User };

  'GET /api/items': { query: { q?: string; limit?: number }; answer: Item[] };
  'POST /api/items': { body: Partial<ItemDraft>; query: { autoBarcode?: boolean; variantCodes?: boolean }; answer: Item };
  'PUT /api/items/{id}': { body: Partial<ItemDraft>; answer: Item };
  'DELETE /api/items/{id}': { answer: OK };
  'PUT /api/items/{id}/photo': { body: { full: string; thumb: string }; answer: { photo: string } };
  'DELETE /api/items/{id}/photo': { answer: { photo: string } };
  'POST /api/items/{id}/off': { body: { off: boolean }; answer: { off: boolean } };
  'GET /api/item-groups': { answer: Group[] };
  'GET /api/tags/{field}': { answer: Record<string, number> };
  'GET /api/people/{kind}': { answer: Person[] };
  'POST /api/people/{kind}': { body: { name: string }; answer: Person };

  'GET /api/sales': { answer: Paged<SaleSummary> };
  'POST /api/sales': { body: SaleBody; answer: Sale };
  'GET /api/sales/{id}': { answer: Sale };
  'PUT /api/sales/{id}': { body: SaleBody; answer: Sale };
  'PUT /api/sales/{id}/status': { body: { status: string }; answer: Sale };
  'POST /api/sales/{id}/cancel': { body: { date: string; refund: number; mode: string; note: string }; answer: Sale };
  'POST /api/sales/{id}/print': {
    body: { key: string; layout: string; landscape: boolean; printer: string; pages: string[] };
    answer: PrintAnswer;
  };
  // The bill's page to print (HTML, not JSON), with its layout and parts
  // as a prepared query.
  'GET /api/sales/{id}/print': { answer: string };
  'GET /api/printers': { answer: PrinterList };

  'GET /api/parties': { answer: PartyPage };
  'POST /api/parties': { body: Record<string, unknown>; answer: PartyRecord };
  'GET /api/parties/lookup': { query: { mobile: string }; answer: Party | null };
  'GET /api/parties/{id}': { answer: PartyRecord };
  'PUT /api/parties/{id}': { body: Record<string, unknown>; answer: PartyRecord };
  'GET /api/parties/{id}/history': { answer: History };
  'GET /api/parties/{id}/dues': { answer: Dues };
  'POST /api/parties/{id}/dues/link': { answer: Dues };
  'GET /api/ledger': { answer: Ledger };
  'GET /api/accounts': { answer: Chart };
  'POST /api/entries': { body: Record<string, unknown>; answer: Entry };
}

// The program's answer that it runs: its version and build, the open company.
export interface Health {
  ok: boolean;
  time: string;
  product: string;
  edition: string;
  version: string;
  ui: string;
  company: string;
}

export interface UserBody {
  name: string;
  pin: string;
  perms: Record<string, unknown>;
  active: boolean;
}

export type RouteKey = keyof Routes;
type PathOf<K> = K extends `${string} ${infer P}` ? P : never;
type NamesIn<P> = P extends `${string}{${infer N}}${infer Rest}` ? (N extends `${infer M}...` ? M : N) | NamesIn<Rest> : never;
// The values for the {names} of a route's path.
export type PathParams<K extends RouteKey> = Record<NamesIn<PathOf<K>>, string>;

type ParamsPart<K extends RouteKey> = [NamesIn<PathOf<K>>] extends [never] ? object : { params: PathParams<K> };
type BodyPart<S> = S extends { body: infer B } ? { body: B } : object;
type QueryPart<S> = S extends { query: infer Q } ? { query?: Q } : object;
// A list screen whose query string is also its workbook link hands over the
// prepared "?…" text instead of values.
export type SendOptions<K extends RouteKey> = ParamsPart<K> & BodyPart<Routes[K]> & QueryPart<Routes[K]> & { search?: string };
type OptionsArg<K extends RouteKey> = object extends SendOptions<K> ? [opts?: SendOptions<K>] : [opts: SendOptions<K>];
// What a route's body is; undefined for a route without one.
export type BodyOf<K extends RouteKey> = Routes[K] extends { body: infer B } ? B : undefined;
export type Answer<K extends RouteKey> = Routes[K] extends { answer: infer A } ? A : never;

// The address of a route with its path values and query filled in. Query
// values left undefined or false are not sent; true is sent as "1".
export function routePath(route: string, params: Record<string, string> = {}, q: Record<string, QueryValue> = {}, search = ''): RoutePath {
  const path = route.slice(route.indexOf(' ') + 1).replace(/\{([^}]+)\}/g, (_, name: string) => {
    const rest = name.endsWith('...');
    const key = rest ? name.slice(0, -3) : name;
    const v = params[key];
    if (v === undefined) throw new Error(`${route}: no value for {${key}}`);
    // A trailing {rest...} keeps its slashes: each segment is encoded alone.
    return rest ? v.split('/').map(encodeURIComponent).join('/') : encodeURIComponent(v);
  });
  const sp = new URLSearchParams();
  for (const [k, v] of Object.entries(q)) {
    if (v === undefined || v === false) continue;
    sp.set(k, v === true ? '1' : String(v));
  }
  const made = sp.toString();
  if (search && made) throw new Error(`${route}: both a query and a prepared query string`);
  return (path + (made ? `?${made}` : search)) as RoutePath;
}

// A report's filter without the boxes left empty: an empty filter filters
// nothing, and the address stays the one the workbook link shows.
export function filled<Q extends Record<string, QueryValue>>(q: Q): Q {
  return Object.fromEntries(Object.entries(q).filter(([, v]) => v !== '')) as Q;
}

const writes = new Set(['POST', 'PUT', 'PATCH']);

// Calls a route of the map. A write without a body sends "{}", as the
// server reads every write's body as JSON.
export function api<K extends RouteKey>(route: K, ...[opts]: OptionsArg<K>): Promise<Answer<K>> {
  const o = (opts ?? {}) as { params?: Record<string, string>; body?: unknown; query?: Record<string, QueryValue>; search?: string };
  const method = route.slice(0, route.indexOf(' '));
  const body = o.body ?? (writes.has(method) ? {} : undefined);
  return call(method, routePath(route, o.params, o.query, o.search), body) as Promise<Answer<K>>;
}
