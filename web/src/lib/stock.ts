import { useCallback, useEffect, useRef, useState } from 'react';
import { useCalls, useRoute, withFilled, type PlainOptions } from './calls';
import { api, routePath, type Answer, type RouteKey, type SendOptions } from './routes';
import { useTopics, type Topic } from './events';
import { isWordKey, type WordKey } from './i18n';
import { permsOf } from './rights';
import type { User } from './types';

// What the stock screens may show a user: the owner all; staff by their
// rights, as the server's route rules and hiding decide them.
export interface StockRights {
  owner: boolean;
  items: boolean; // the stock reports and counting
  cost: boolean; // costs, purchase rates and values
  download: boolean; // workbooks
  bills: boolean; // sale amounts
  value: boolean; // the stock value report
  editItems: boolean; // giving an item another code
}

export function stockRights(me: User | null | undefined): StockRights {
  const owner = !!me && me.role === 'admin';
  const p = permsOf(me).flags;
  const items = owner || p.items;
  return {
    owner,
    items,
    cost: owner || p.seeCost,
    download: owner || (items && p.export),
    bills: owner || p.bills,
    value: owner || (p.items && p.seeCost),
    editItems: owner || p.editItems,
  };
}

// A quantity as shown: at most three decimals, no trailing zeros.
export function formatQty(q: number): string {
  if (!Number.isFinite(q)) return '';
  // Half away from zero, as the server rounds.
  const r = (Math.sign(q) * Math.round(Math.abs(q) * 1000)) / 1000;
  return String(Object.is(r, -0) ? 0 : r);
}

// The words of a voucher type ("sale_return"); the type itself when none.
export function voucherWord(type: string): WordKey | null {
  const k = `vt.${type}`;
  return isWordKey(k) ? k : null;
}

// This browser tab as the audits know it: each tab keeps its own, so one
// counter's undo never takes back another's change.
export function deviceName(): string {
  const key = 'zlm.auditDevice';
  let d = '';
  try {
    d = sessionStorage.getItem(key) ?? '';
  } catch {
    d = '';
  }
  if (!d) {
    const bytes = new Uint8Array(4);
    crypto.getRandomValues(bytes);
    const touch = typeof navigator !== 'undefined' && /Mobi|Android/i.test(navigator.userAgent) ? 'phone' : 'screen';
    d = `${touch}-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
    try {
      sessionStorage.setItem(key, d);
    } catch {
      // A browser that keeps nothing still counts; its undo lasts the page.
    }
  }
  return d;
}

// Loads one route's answer (opts null: nothing to ask yet) and again
// whenever one of the topics changes on any device. Typing in a filter waits
// a moment, so each key does not ask.
export function useAnswer<K extends RouteKey>(route: K, opts: SendOptions<K> | null, topics: Topic[]) {
  const r = useRoute(route, opts, topics);
  return { data: r.data, error: r.error, reload: r.reload, calls: r };
}

// The routes whose answers come page by page.
export type PagedRoute = { [K in RouteKey]: Answer<K> extends { rows: unknown[]; total: number } ? K : never }[RouteKey];
type RowOf<A> = A extends { rows: (infer R)[] } ? R : never;

// A report read page by page: the first page's answer carries the counts
// and sums, "more" appends the next page's rows.
export function usePaged<K extends PagedRoute>(route: K, opts: SendOptions<K> | null, topics: Topic[], size = 50) {
  const calls = useCalls();
  const { run } = calls;
  const [answer, setAnswer] = useState<Answer<K> | null>(null);
  const [rows, setRows] = useState<RowOf<Answer<K>>[]>([]);
  const o = withFilled(opts as PlainOptions | null);
  // The address stands for the options: the same address is the same report.
  const key = o ? routePath(route, o.params, o.query, o.search) : null;
  const sent = useRef(o);
  sent.current = o;
  const fetchPage = useCallback(
    (offset: number) => {
      const cur = sent.current;
      if (key === null || !cur) return;
      const send = api as (r: K, o: PlainOptions) => Promise<Answer<K>>;
      void run(
        () => send(route, { ...cur, query: { ...cur.query, offset, limit: size } }),
        (got) => {
          const more = (got as { rows: RowOf<Answer<K>>[] }).rows;
          if (offset === 0) setAnswer(got);
          setRows((old) => (offset === 0 ? more : [...old, ...more]));
        },
      );
    },
    [route, key, size, run],
  );
  useEffect(() => {
    if (key === null) return;
    const id = setTimeout(() => fetchPage(0), 120);
    return () => clearTimeout(id);
  }, [fetchPage, key]);
  useTopics(topics, () => fetchPage(0), key !== null);
  const total = (answer as { total?: number } | null)?.total ?? 0;
  return { answer, rows, error: calls.error, calls, more: rows.length < total ? () => fetchPage(rows.length) : null };
}
