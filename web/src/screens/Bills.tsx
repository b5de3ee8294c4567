import { useCallback, useEffect, useState } from 'react';
import { query } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { BillView } from './BillView';
import { useTopics } from '../lib/events';
import { isWordKey, useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { statusesOf, statusName } from '../lib/billactions';
import { permsOf } from '../lib/rights';
import type { GoodsDraft } from '../lib/goods';
import '../components/counterScreens.css';
import { billNo, type Config, type Paged, type Sale, type SaleSummary, type User } from '../lib/types';

export interface BillFilter {
  q: string;
  from: string;
  to: string;
  unpaid: boolean;
  types?: string[]; // none: every type the user may see
  pending?: boolean; // orders and challans not yet made into a bill
  status?: string;
}

// The bill-type vouchers, in the order the books list them.
export const billTypes = [
  'sale', 'sale_order', 'sale_challan', 'purchase', 'purchase_order', 'purchase_challan',
  'sale_return', 'sale_challan_return', 'purchase_return', 'purchase_challan_return',
] as const;

// The per-type sums of the list's first page, one row a type present, so
// returns stand apart from sales.
export interface TypeSum {
  vtype: string;
  n: number;
  total: number;
  got: number;
  due: number;
  open: number;
}
export function typeSums(sums: Record<string, number>): TypeSum[] {
  const known = new Set<string>(billTypes);
  const present = Object.keys(sums).filter((k) => k.endsWith('.n')).map((k) => k.slice(0, -2));
  const order = (v: string) => (known.has(v) ? billTypes.indexOf(v as (typeof billTypes)[number]) : billTypes.length);
  return present
    .sort((a, b) => order(a) - order(b))
    .map((v) => ({ vtype: v, n: sums[`${v}.n`] ?? 0, total: sums[`${v}.total`] ?? 0, got: sums[`${v}.got`] ?? 0, due: sums[`${v}.due`] ?? 0, open: sums[`${v}.open`] ?? 0 }));
}

const pageSize = 60;

// The query of the bill list for a filter and page; the workbook takes the
// same filter.
export function billsQuery(f: BillFilter, offset: number, format?: 'xlsx') {
  const sel = { q: f.q.trim(), from: f.from, to: f.to, unpaid: f.unpaid, types: (f.types ?? []).join(','), pending: f.pending, status: f.status };
  if (format) return query({ ...sel, format });
  return query({ ...sel, paged: true, limit: pageSize, offset });
}

// The bill list with its filters and sums, and one bill's view.
export function Bills({ config, me, changed, onEdit, onGoods }: {
  config: Config; me?: User | null; changed?: Sale | null; onEdit?: (s: Sale) => void; onGoods?: (d: GoodsDraft) => void;
}) {
  const { t } = useWords();
  const [f, setF] = useState<BillFilter>({ q: '', from: '', to: '', unpaid: false, types: [], pending: false, status: '' });
  const rights = permsOf(me ?? config.auth.me);
  const types = billTypes.filter((v) => rights.vouchers.includes(v));
  const statuses = statusesOf(config.company);
  const typeName = (v: string) => {
    const k = `v.${v}`;
    return isWordKey(k) ? t(k) : v;
  };
  const [page, setPage] = useState<Paged<SaleSummary>>({ rows: [], total: 0 });
  const [offset, setOffset] = useState(0);
  // A bill just changed at the counter opens with a word that it was.
  const [open, setOpen] = useState<Sale | null>(changed ?? null);
  const [note, setNote] = useState(changed ? t('billChanged', billNo(changed)) : '');
  // The list and an opened bill fail apart: a list read after a click
  // never hides why the bill did not open.
  const reading = useCalls();
  const opening = useCalls();
  const money = (m: number) => formatMoney(m, config.company.currency);
  // The row a bill was opened from takes the focus back when it closes.
  const [from, setFrom] = useState('');

  const { run } = reading;
  const load = useCallback(
    () =>
      run(
        () => api('GET /api/sales', { search: billsQuery(f, offset) }),
        (p) => setPage((old) => (offset === 0 ? p : { ...old, rows: [...old.rows, ...p.rows] })),
      ),
    [f, offset, run],
  );
  useEffect(() => {
    const id = setTimeout(() => void load(), 150);
    return () => clearTimeout(id);
  }, [load]);
  useTopics(['sales'], () => {
    setOffset(0);
    void load();
  });
  const change = (n: Partial<BillFilter>) => {
    setOffset(0);
    setF({ ...f, ...n });
  };
  const view = (id: string) =>
    opening.run(
      () => api('GET /api/sales/{id}', { params: { id } }),
      (s) => {
        setOpen(s);
        setNote('');
      },
    );

  const sums = page.sums ?? {};
  return (
    <main className="screen">
      <div className="toolbar">
        <input name="billSearch" placeholder={t('search')} value={f.q} onChange={(e) => change({ q: e.target.value })} />
        <label>
          {t('from')} <input type="date" name="from" value={f.from} onChange={(e) => change({ from: e.target.value })} />
        </label>
        <label>
          {t('to')} <input type="date" name="to" value={f.to} onChange={(e) => change({ to: e.target.value })} />
        </label>
        <label className="choice">
          <input type="checkbox" checked={f.unpaid} onChange={(e) => change({ unpaid: e.target.checked })} /> {t('unpaid')}
        </label>
        <label className="choice">
          <input type="checkbox" name="pending" checked={!!f.pending} onChange={(e) => change({ pending: e.target.checked })} /> {t('pendingOnly')}
        </label>
        {types.length > 1 && (
          <label>
            {t('billType')}
            <select name="types" value={f.types?.[0] ?? ''} onChange={(e) => change({ types: e.target.value ? [e.target.value] : [] })}>
              <option value="">{t('allTypes')}</option>
              {types.map((v) => (
                <option key={v} value={v}>{typeName(v)}</option>
              ))}
            </select>
          </label>
        )}
        {statuses.length > 0 && (
          <label>
            {t('status')}
            <select name="billStatus" value={f.status ?? ''} onChange={(e) => change({ status: e.target.value })}>
              <option value="">{t('anyStatus')}</option>
              {statuses.map((st) => (
                <option key={st.id} value={st.id}>{statusName(st, t)}</option>
              ))}
            </select>
          </label>
        )}
        {rights.flags.export && (
          <a className="button" href={`/api/sales${billsQuery(f, 0, 'xlsx')}`} download>
            {t('download')}
          </a>
        )}
      </div>
      <CallError calls={opening.error ? opening : reading} />
      {typeSums(sums).length > 0 && (
        <ul className="typesums" data-testid="sums">
          {typeSums(sums).map((x) => (
            <li key={x.vtype} data-testid={`sum.${x.vtype}`}>
              <strong>{typeName(x.vtype)}</strong> · {x.n} · {t('total')} {money(x.total)} · {t('paid')} {money(x.got)} · {t('due')} {money(x.due)}
            </li>
          ))}
        </ul>
      )}
      <div className="lines-wrap">
      <table className="list">
        <thead>
          <tr>
            <th>{t('billNo')}</th>
            <th>{t('date')}</th>
            <th>{t('party')}</th>
            <th>{t('items')}</th>
            <th>{t('total')}</th>
            <th>{t('due')}</th>
          </tr>
        </thead>
        <tbody>
          {page.rows.map((s) => (
            <tr key={s.id} className={s.cancelled ? 'clickable cancelled' : 'clickable'} tabIndex={0} data-bill={s.id}
              onClick={() => { setFrom(s.id); void view(s.id); }}
              onKeyDown={(e) => {
                // Rows by keys: ↑ ↓ move, Enter opens the bill.
                const row = e.currentTarget;
                if (e.key === 'Enter') {
                  e.preventDefault();
                  setFrom(s.id);
                  void view(s.id);
                } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                  e.preventDefault();
                  const next = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
                  (next as HTMLElement | null)?.focus();
                }
              }}>
              <td>{billNo(s)}</td>
              <td>
                {s.billDate}
                {s.vtype !== 'sale' && <small className="vtype">{typeName(s.vtype)}</small>}
                {s.status && !s.cancelled && <small className="vtype">{statusName(statuses.find((x) => x.id === s.status) ?? { id: s.status, name: '' }, t)}</small>}
              </td>
              <td>{s.partyName || s.partyMobile}</td>
              <td>{s.items > 1 ? `${s.firstItem} +${s.items - 1}` : s.firstItem}</td>
              <td className="num">{money(s.total)}</td>
              <td className="num">{s.due ? money(s.due) : ''}</td>
            </tr>
          ))}
        </tbody>
      </table>
      </div>
      {page.rows.length < page.total && <button onClick={() => setOffset(page.rows.length)}>{t('more')}</button>}
      <p className="keys small">{t('billKeys')}</p>
      {open && (
        <BillView
          key={open.id}
          sale={open}
          config={config}
          me={me ?? config.auth.me ?? null}
          note={note}
          onEdit={onEdit}
          onGoods={onGoods}
          onChanged={(x) => {
            setOpen(x);
            setNote('');
          }}
          onClose={() => {
            setOpen(null);
            setNote('');
            Array.from(document.querySelectorAll<HTMLElement>('tr[data-bill]')).find((r) => r.dataset.bill === from)?.focus();
          }}
        />
      )}
    </main>
  );
}
