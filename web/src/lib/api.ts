// Every call to the main computer goes through here: the company the screen
// shows rides along in X-Company, errors come back as ApiError with the
// server's sentence and code, and a switch of company on the main computer
// reloads the page.

export class ApiError extends Error {
  status: number;
  code: string;
  body: Record<string, unknown>;
  constructor(status: number, body: Record<string, unknown>) {
    super(typeof body.error === 'string' ? body.error : `The main computer answered ${status}.`);
    this.status = status;
    this.code = typeof body.code === 'string' ? body.code : '';
    this.body = body;
  }
}

// The request never got an answer: the main computer is off, or the Wi-Fi.
export class OfflineError extends Error {
  constructor() {
    super('The main computer cannot be reached. Check that it is on and on the same Wi-Fi.');
  }
}

let company = '';
let onCompanyChanged: () => void = () => window.location.reload();

export function setCompany(id: string) {
  company = id;
}

export function whenCompanyChanged(f: () => void) {
  onCompanyChanged = f;
}

export type Fetch = typeof fetch;
let fetcher: Fetch = (...a) => fetch(...a);

// Tests hand in their own fetch.
export function useFetchForTest(f: Fetch) {
  fetcher = f;
}

// index.html asks for the answers the first screen needs while the scripts
// are still on their way (address -> the answer, or null when none came).
declare global {
  interface Window {
    zlmEarly?: Record<string, Promise<Response | null>>;
  }
}

// The early answer for a call, taken once: only a GET made before a company
// is chosen is the same request the page made.
function earlyAnswer(method: string, path: string, body: unknown): Promise<Response | null> | undefined {
  const early = typeof window === 'undefined' ? undefined : window.zlmEarly;
  if (!early || method !== 'GET' || body !== undefined || company || !(path in early)) return undefined;
  const answer = early[path];
  delete early[path];
  return answer;
}

// An address made from a route of the typed map (routePath in routes.ts).
// call takes no other: a screen asks through the map, so a new call to an
// address the map does not know is a compile error.
declare const routed: unique symbol;
export type RoutePath = string & { readonly [routed]: true };

// Sends one request of a route and reads its answer; the map's api() says
// what the answer is.
export async function call(method: string, path: RoutePath, body?: unknown): Promise<unknown> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (company) headers['X-Company'] = company;
  // A file (a spreadsheet to read) goes as it is; anything else as JSON.
  const raw = typeof Blob !== 'undefined' && body instanceof Blob;
  if (body !== undefined) headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
  let res: Response | null;
  try {
    res =
      (await earlyAnswer(method, path, body)) ??
      (await fetcher(path, {
        method,
        headers,
        body: body === undefined ? undefined : raw ? (body as Blob) : JSON.stringify(body),
        credentials: 'same-origin',
      }));
  } catch {
    throw new OfflineError();
  }
  return answerOf(res);
}

async function answerOf(res: Response): Promise<unknown> {
  const text = await res.text();
  let data: unknown = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = { error: text.trim() };
    }
  }
  if (!res.ok) {
    const err = new ApiError(res.status, (data && typeof data === 'object' ? data : {}) as Record<string, unknown>);
    if (res.status === 409 && err.code === 'company_changed') onCompanyChanged();
    throw err;
  }
  return data;
}

// Asks for a page (not JSON) only to learn whether it can be read: a refusal
// comes back as ApiError with the server's sentence.
export async function readable(path: RoutePath): Promise<void> {
  let res: Response;
  try {
    res = await fetcher(path, { method: 'GET', headers: company ? { 'X-Company': company } : {}, credentials: 'same-origin' });
  } catch {
    throw new OfflineError();
  }
  if (res.ok) return;
  const body = await res.json().catch(() => ({}));
  throw new ApiError(res.status, body && typeof body === 'object' ? body : {});
}

export function query(params: Record<string, string | number | boolean | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === '' || v === false) continue;
    q.set(k, v === true ? '1' : String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

// An id made here, so a bill sent twice (a retry after a lost answer) is
// stored once: the server answers the stored bill for an id it has.
export function newID(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
