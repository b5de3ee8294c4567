import { useCallback, useEffect, useRef, useState } from 'react';
import { useTopics, type Topic } from './events';
import { useWords } from './i18n';
import { api, filled, routePath, type Answer, type QueryValue, type RouteKey, type SendOptions } from './routes';

// One call of a screen at a time, with what the screen shows about it: busy
// while it runs, the failure's sentence in the screen's language until the
// user acts again, and a retry of the call that failed. A newer call makes an
// older one's answer and failure stale: the screen shows the newer call's.
export interface Calls {
  busy: boolean;
  error: string;
  // Runs f; hands its answer to then unless a newer call has started (and
  // calls failed when it failed and none has). The answer, or undefined
  // when the call failed or went stale.
  run: <A>(f: () => Promise<A>, then?: (a: A) => void, failed?: () => void) => Promise<A | undefined>;
  // Runs the last call again (the one that failed, or the last one made).
  retry: () => void;
  // Shows a failure found before any call (a field left empty, a refusal
  // worked out here): an Error, a Problem, or a sentence already in words.
  fail: (e: unknown) => void;
  clear: () => void;
}

export function useCalls(): Calls {
  const { say } = useWords();
  const sayRef = useRef(say);
  sayRef.current = say;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const latest = useRef(0);
  const last = useRef<(() => Promise<unknown>) | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(async <A,>(f: () => Promise<A>, then?: (a: A) => void, failed?: () => void): Promise<A | undefined> => {
    const n = ++latest.current;
    last.current = () => run(f, then, failed);
    setBusy(true);
    setError('');
    try {
      const a = await f();
      if (n !== latest.current || !alive.current) return undefined;
      then?.(a);
      return a;
    } catch (e) {
      if (n === latest.current && alive.current) {
        setError(sayRef.current(e));
        failed?.();
      }
      return undefined;
    } finally {
      if (n === latest.current && alive.current) setBusy(false);
    }
  }, []);

  const retry = useCallback(() => void last.current?.(), []);
  const fail = useCallback((e: unknown) => {
    // A failure of its own outdates whatever call is still on its way.
    latest.current++;
    setBusy(false);
    setError(typeof e === 'string' ? e : sayRef.current(e));
  }, []);
  const clear = useCallback(() => setError(''), []);
  return { busy, error, run, retry, fail, clear };
}

// The failure of a call as the screen shows it, with its retry.
export function CallError({ calls, retry = true }: { calls: Pick<Calls, 'error' | 'retry' | 'busy'>; retry?: boolean }) {
  const { t } = useWords();
  if (!calls.error) return null;
  return (
    <>
      <p className="error" role="alert">{calls.error}</p>
      {retry && <button type="button" className="retry" disabled={calls.busy} onClick={calls.retry}>{t('retry')}</button>}
    </>
  );
}

// The answer of a route read when its address changes (opts null: nothing to
// ask yet) and again whenever one of the topics changes on any device.
// Typing in a filter waits a moment, so each key does not ask. Query values
// left empty are not sent.
export function useRoute<K extends RouteKey>(route: K, opts: SendOptions<K> | null, topics: Topic[] = [], wait = 120) {
  const calls = useCalls();
  const [data, setData] = useState<Answer<K> | null>(null);
  const o = withFilled(opts as PlainOptions | null);
  // The address stands for the options: the same address is the same call.
  const path = o ? routePath(route, o.params, o.query, o.search) : null;
  const sent = useRef(o);
  sent.current = o;
  const { run } = calls;
  const load = useCallback(() => {
    const cur = sent.current;
    if (path === null || !cur) return;
    const send = api as (r: K, opts: PlainOptions) => Promise<Answer<K>>;
    void run(() => send(route, cur), setData);
  }, [route, path, run]);
  useEffect(() => {
    if (path === null) return;
    const id = setTimeout(load, wait);
    return () => clearTimeout(id);
  }, [load, path, wait]);
  useTopics(topics, load, path !== null);
  return { data, setData, ...calls, reload: load };
}

// The options of a route as the hooks pass them on.
export interface PlainOptions {
  params?: Record<string, string>;
  query?: Record<string, QueryValue>;
  search?: string;
}

export function withFilled(o: PlainOptions | null): PlainOptions | null {
  return o && o.query ? { ...o, query: filled(o.query) } : o;
}
