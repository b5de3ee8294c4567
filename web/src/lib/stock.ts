import { useCallback, useEffect, useRef, useState } from 'react';
import { get } from './api';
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

// Loads one answer for a path (null: nothing to ask yet) and again whenever
// one of the topics changes on any device. Typing in a filter waits a
// moment, so each key does not ask.
export function useAnswer<T>(path: string | null, topics: Topic[]) {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState('');
  const asked = useRef('');
  const load = useCallback(async () => {
    if (!path) return;
    asked.current = path;
    try {
      const got = await get<T>(path);
      if (asked.current !== path) return;
      setData(got);
      setError('');
    } catch (e) {
      if (asked.current !== path) return;
      setError((e as Error).message);
    }
  }, [path]);
  useEffect(() => {
    const id = setTimeout(() => void load(), 120);
    return () => clearTimeout(id);
  }, [load]);
  useTopics(topics, () => void load(), !!path);
  return { data, error, reload: load };
}

// A report read page by page: the first page's answer carries the counts
// and sums, "more" appends the next page's rows.
export function usePaged<A extends { rows: R[]; total: number }, R>(base: string | null, topics: Topic[], size = 50) {
  const [answer, setAnswer] = useState<A | null>(null);
  const [rows, setRows] = useState<R[]>([]);
  const [error, setError] = useState('');
  const asked = useRef('');
  const fetchPage = useCallback(
    async (offset: number) => {
      if (!base) return;
      const path = `${base}${base.includes('?') ? '&' : '?'}offset=${offset}&limit=${size}`;
      asked.current = path;
      try {
        const got = await get<A>(path);
        if (asked.current !== path) return;
        if (offset === 0) setAnswer(got);
        setRows((old) => (offset === 0 ? got.rows : [...old, ...got.rows]));
        setError('');
      } catch (e) {
        if (asked.current !== path) return;
        setError((e as Error).message);
      }
    },
    [base, size],
  );
  useEffect(() => {
    const id = setTimeout(() => void fetchPage(0), 120);
    return () => clearTimeout(id);
  }, [fetchPage]);
  useTopics(topics, () => void fetchPage(0), !!base);
  const total = answer?.total ?? 0;
  return { answer, rows, error, more: rows.length < total ? () => void fetchPage(rows.length) : null };
}
