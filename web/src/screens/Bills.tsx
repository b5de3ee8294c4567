import { useCallback, useEffect, useState } from 'react';
import { query } from '../lib/api';
import { api } from '../lib/routes';
import { BillView } from './BillView';
import { useTopics } from '../lib/events';
import { useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { billNo, type Config, type Paged, type Sale, type SaleSummary, type User } from '../lib/types';

export interface BillFilter {
  q: string;
  from: string;
  to: string;
  unpaid: boolean;
}

const pageSize = 60;

// The query of the bill list for a filter and page; the workbook takes the
// same filter.
export function billsQuery(f: BillFilter, offset: number, format?: 'xlsx') {
  if (format) return query({ q: f.q.trim(), from: f.from, to: f.to, unpaid: f.unpaid, format });
  return query({ q: f.q.trim(), from: f.from, to: f.to, unpaid: f.unpaid, paged: true, limit: pageSize, offset });
}

// The bill list with its filters and sums, and one bill's view.
export function Bills({ config, me, changed, onEdit }: {
  config: Config; me?: User | null; changed?: Sale | null; onEdit?: (s: Sale) => void;
}) {
  const { t } = useWords();
  const [f, setF] = useState<BillFilter>({ q: '', from: '', to: '', unpaid: false });
  const [page, setPage] = useState<Paged<SaleSummary>>({ rows: [], total: 0 });
  const [offset, setOffset] = useState(0);
  // A bill just changed at the counter opens with a word that it was.
  const [open, setOpen] = useState<Sale | null>(changed ?? null);
  const [note, setNote] = useState(changed ? t('billChanged', billNo(changed)) : '');
  const [error, setError] = useState('');
  const money = (m: number) => formatMoney(m, config.company.currency);

  const load = useCallback(async () => {
    try {
      const p = await api('GET /api/sales', { search: billsQuery(f, offset) });
      setPage((old) => (offset === 0 ? p : { ...old, rows: [...old.rows, ...p.rows] }));
      setError('');
    } catch (e) {
      setError((e as Error).message);
    }
  }, [f, offset]);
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
  const view = async (id: string) => {
    try {
      setOpen(await api('GET /api/sales/{id}', { params: { id } }));
      setNote('');
    } catch (e) {
      setError((e as Error).message);
    }
  };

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
        <a className="button" href={`/api/sales${billsQuery(f, 0, 'xlsx')}`} download>
          {t('download')}
        </a>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {'sale.n' in sums && (
        <p className="sums" data-testid="sums">
          {sums['sale.n']} {t('bills')} · {t('total')} {money(sums['sale.total'] ?? 0)} · {t('paid')} {money(sums['sale.got'] ?? 0)} · {t('due')} {money(sums['sale.due'] ?? 0)}
        </p>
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
            <tr key={s.id} className={s.cancelled ? 'clickable cancelled' : 'clickable'} onClick={() => void view(s.id)}>
              <td>{billNo(s)}</td>
              <td>{s.billDate}</td>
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
      {open && (
        <BillView
          key={open.id}
          sale={open}
          config={config}
          me={me ?? null}
          note={note}
          onEdit={onEdit}
          onChanged={(x) => {
            setOpen(x);
            setNote('');
          }}
          onClose={() => {
            setOpen(null);
            setNote('');
          }}
        />
      )}
    </main>
  );
}
