import { useCallback, useEffect, useState } from 'react';
import { query } from '../lib/api';
import { api, filled } from '../lib/routes';
import { isWordKey, useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { permsOf } from '../lib/rights';
import type { Config, User } from '../lib/types';
import type { Business, BusinessAnswer, BusinessListKey, CustomerPerf, Forecast, InsightTotals, ItemPerf, ProfitLines, ProfitReport } from '../lib/types-tax';
import './reports.css';

const pageSize = 100;
const baseGroupings = ['bill', 'item', 'party', 'salesman', 'group'];

export interface ProfitFilter {
  from: string;
  to: string;
  by: string;
  q: string;
  view: '' | 'loss' | 'nocost';
  sort: '' | 'low' | 'date' | 'sales' | 'profit';
}

// The query of the profit report for a filter and page; the workbook takes
// the same filter, whole.
export function profitQuery(f: ProfitFilter, offset: number, format?: 'xlsx', lang?: string) {
  const common = { from: f.from, to: f.to, by: f.by, q: f.q.trim(), view: f.view, sort: f.sort };
  if (format) return query({ ...common, format, lang });
  return query({ ...common, limit: pageSize, offset });
}

const isoDay = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// Profit: the report by its groupings with the cost trail of a row's lines,
// and for the owner the business report beside the period before it.
export function Profit({ config, me }: { config: Config; me: User }) {
  const { t } = useWords();
  const owner = me.role === 'admin';
  const [tab, setTab] = useState<'report' | 'business'>('report');
  return (
    <main className="screen report">
      <div className="chips" role="tablist">
        <button role="tab" aria-selected={tab === 'report'} className={tab === 'report' ? 'chip on' : 'chip'} onClick={() => setTab('report')}>{t('profitReport')}</button>
        {owner && (
          <button role="tab" aria-selected={tab === 'business'} className={tab === 'business' ? 'chip on' : 'chip'} onClick={() => setTab('business')}>{t('businessReport')}</button>
        )}
      </div>
      {tab === 'report' && <ProfitView config={config} me={me} />}
      {tab === 'business' && owner && <BusinessView config={config} />}
    </main>
  );
}

function ProfitView({ config, me }: { config: Config; me: User }) {
  const { t, say, lang } = useWords();
  const today = new Date();
  const [f, setF] = useState<ProfitFilter>({ from: isoDay(new Date(today.getFullYear(), today.getMonth(), 1)), to: isoDay(today), by: 'bill', q: '', view: '', sort: '' });
  const [rep, setRep] = useState<ProfitReport | null>(null);
  const [offset, setOffset] = useState(0);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<{ id: string; name: string } | null>(null);
  const money = (m: number) => formatMoney(m, config.company.currency);
  const mayDownload = me.role === 'admin' || permsOf(me).flags.export;

  const load = useCallback(async () => {
    try {
      const r = await api('GET /api/reports/profit', { search: profitQuery(f, offset) });
      setRep((old) => (offset === 0 || !old ? r : { ...r, rows: [...old.rows, ...r.rows] }));
      setError('');
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [f, offset]);
  useEffect(() => {
    const id = setTimeout(() => void load(), 150);
    return () => clearTimeout(id);
  }, [load]);
  const change = (n: Partial<ProfitFilter>) => {
    setOffset(0);
    setOpen(null);
    setF({ ...f, ...n });
  };
  const dims = rep?.dims ?? [];
  const groupings = [...baseGroupings.map((b) => ({ by: b, name: t(`by_${b}` as WordKey) })), ...dims.filter((d) => d.by.startsWith('attr:')).map((d) => ({ by: d.by, name: d.name || d.by.slice(5) }))];
  const sales = (s: { sales: number; noCostSales: number }) => money(s.sales + s.noCostSales);

  return (
    <>
      <div className="toolbar">
        <label>
          {t('from')} <input type="date" name="from" value={f.from} onChange={(e) => change({ from: e.target.value })} />
        </label>
        <label>
          {t('to')} <input type="date" name="to" value={f.to} onChange={(e) => change({ to: e.target.value })} />
        </label>
        <input name="profitSearch" placeholder={t('search')} value={f.q} onChange={(e) => change({ q: e.target.value })} />
        <select name="sort" aria-label={t('sortBy')} value={f.sort} onChange={(e) => change({ sort: e.target.value as ProfitFilter['sort'] })}>
          <option value="">{t('sortDefault')}</option>
          <option value="low">{t('sortLow')}</option>
          <option value="date">{t('date')}</option>
          <option value="sales">{t('salesBeforeTax')}</option>
          <option value="profit">{t('profit')}</option>
        </select>
        {mayDownload && (
          <a className="button" href={`/api/reports/profit${profitQuery(f, 0, 'xlsx', lang)}`} download>
            {t('download')}
          </a>
        )}
      </div>
      <div className="chips" role="group" aria-label={t('groupBy')}>
        {groupings.map((g) => (
          <button key={g.by} className={g.by === f.by ? 'chip on' : 'chip'} aria-pressed={g.by === f.by} onClick={() => change({ by: g.by })}>
            {g.name}
          </button>
        ))}
      </div>
      {rep && (
        <div className="chips" role="group" aria-label={t('show')}>
          {([['', 'showAll', rep.counts.all], ['loss', 'showLoss', rep.counts.loss], ['nocost', 'showNoCost', rep.counts.noCost]] as const).map(([v, w, n]) => (
            <button key={v} className={f.view === v ? 'chip on' : 'chip'} aria-pressed={f.view === v} onClick={() => change({ view: v })}>
              {t(w)} ({n})
            </button>
          ))}
        </div>
      )}
      {error && <p className="error" role="alert">{error}</p>}
      {rep && (
        <>
          <p className="sums" data-testid="profitSums">
            {t('salesBeforeTax')} {sales(rep.sum)} · {t('cost')} {money(rep.sum.cost)} · {t('profit')} <strong>{money(rep.sum.profit)}</strong>
            {rep.sum.noCostSales !== 0 && ` · ${t('noCostSales')} ${money(rep.sum.noCostSales)}`}
            {rep.est > 0 && ` · ${t('estLines', rep.est)}`}
          </p>
          <div className="lines-wrap">
            <table className="list">
              <thead>
                <tr>
                  <th>{t(rep.by === 'bill' ? 'billNo' : rep.by === 'item' ? 'item' : rep.by === 'party' ? 'party' : 'name')}</th>
                  <th></th>
                  <th className="num">{rep.by === 'bill' || rep.by === 'item' ? t('qty') : t('bills')}</th>
                  <th className="num">{t('salesBeforeTax')}</th>
                  <th className="num">{t('cost')}</th>
                  <th className="num">{t('profit')}</th>
                </tr>
              </thead>
              <tbody>
                {rep.rows.map((r) => (
                  <tr key={r.id} className={`clickable${r.profit < 0 ? ' loss' : ''}`} onClick={() => setOpen({ id: r.id, name: r.name })}>
                    <td>{r.id === '-' ? t('notSet') : r.name}{r.est && <small> · {t('estimated')}</small>}{r.noCost && <small> · {t('costUnknown')}</small>}</td>
                    <td>{[r.date, r.sub, r.unit].filter(Boolean).join(' · ')}</td>
                    <td className="num">{rep.by === 'bill' || rep.by === 'item' ? r.qty : r.bills}</td>
                    <td className="num">{sales(r)}</td>
                    <td className="num">{money(r.cost)}</td>
                    <td className="num">{money(r.profit)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {rep.rows.length < rep.total && <button onClick={() => setOffset(rep.rows.length)}>{t('more')}</button>}
        </>
      )}
      {open && <CostTrail f={f} id={open.id} name={open.name} money={money} onClose={() => setOpen(null)} />}
    </>
  );
}

// The costed lines of one report row, each with where its cost came from.
function CostTrail({ f, id, name, money, onClose }: { f: ProfitFilter; id: string; name: string; money: (m: number) => string; onClose: () => void }) {
  const { t, say } = useWords();
  const [lines, setLines] = useState<ProfitLines | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    api('GET /api/reports/profit/lines', { query: filled({ from: f.from, to: f.to, by: f.by, id, limit: 1000 }) }).then(setLines, (e) => setError(say(e)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [f.from, f.to, f.by, id]);
  const how = (h: string) => {
    const k = `how_${h}`;
    return isWordKey(k) ? t(k) : h;
  };
  return (
    <section className="card" role="dialog" aria-label={name}>
      <div className="toolbar">
        <h3 className="grow">{name}</h3>
        <button onClick={onClose}>{t('close')}</button>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {lines && (
        <ul className="plain trails">
          {lines.rows.map((l, i) => (
            <li key={i} className="card inner" data-testid="costLine">
              <strong>{l.item}</strong> · {l.date} {l.no} {l.party && `· ${l.party}`}
              <div>
                {l.qty} {l.unit} · {t('salesBeforeTax')} {money(l.sales)} · {t('cost')} {l.noCost ? t('costUnknown') : money(l.cost)} · {t('profit')} {money(l.profit)}
                {l.est && ` · ${t('estimated')}`}
              </div>
              {(l.batch || l.serials) && <div className="small">{[l.batch, l.serials].filter(Boolean).join(' · ')}</div>}
              <ul className="trail">
                {l.parts.map((p, j) => (
                  <li key={j}>
                    {how(p.how)}
                    {(p.no || p.type === 'opening') && ` · ${p.no || t('openingStock')}`}
                    {p.party && ` · ${p.party}`}
                    {p.date && ` · ${p.date}`}
                    {p.how !== 'service' && ` · ${p.qty} → ${money(p.cost)}`}
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

type ListKey = BusinessListKey;
const listKeys: ListKey[] = ['top', 'rising', 'falling', 'dead', 'slow', 'reorder', 'suppliers', 'topBuyers', 'lost', 'atRisk'];
export type { BusinessAnswer };

export function businessOf(x: BusinessAnswer): Business {
  const out = { ...x } as Business;
  for (const k of listKeys) (out as unknown as Record<ListKey, unknown[]>)[k] = x[k] ?? [];
  return out;
}

const totalsKeys: (keyof InsightTotals)[] = ['sales', 'returns', 'taxable', 'profit', 'purchases', 'bills', 'customers', 'new', 'walkin'];
const moneyTotals = new Set<keyof InsightTotals>(['sales', 'returns', 'taxable', 'profit', 'purchases']);

function BusinessView({ config }: { config: Config }) {
  const { t, say } = useWords();
  const [period, setPeriod] = useState({ from: '', to: '' });
  const [b, setB] = useState<Business | null>(null);
  const [error, setError] = useState('');
  const money = (m: number) => formatMoney(m, config.company.currency);
  useEffect(() => {
    api('GET /api/reports/business', { query: filled(period) }).then(
      (x) => {
        setB(businessOf(x));
        setError('');
      },
      (e) => setError(say(e)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [period.from, period.to]);
  const itemList = (title: WordKey, list: ItemPerf[]) =>
    list.length > 0 && (
      <section className="card" aria-label={t(title)}>
        <h3>{t(title)}</h3>
        <table className="list">
          <thead><tr><th>{t('item')}</th><th className="num">{t('qty')}</th><th className="num">{t('salesBeforeTax')}</th><th className="num">{t('before')}</th><th className="num">{t('profit')}</th></tr></thead>
          <tbody>{list.map((p) => <tr key={p.id}><td>{p.name}</td><td className="num">{p.qty}</td><td className="num">{money(p.sales)}</td><td className="num">{money(p.prevSales)}</td><td className="num">{p.noCost ? t('costUnknown') : money(p.profit)}</td></tr>)}</tbody>
        </table>
      </section>
    );
  const people = (title: WordKey, list: CustomerPerf[]) =>
    list.length > 0 && (
      <section className="card" aria-label={t(title)}>
        <h3>{t(title)}</h3>
        <table className="list">
          <thead><tr><th>{t('party')}</th><th className="num">{t('visits')}</th><th className="num">{t('spent')}</th><th>{t('lastVisit')}</th></tr></thead>
          <tbody>{list.map((c) => <tr key={c.id}><td>{c.name} {c.mobile}</td><td className="num">{c.visits}</td><td className="num">{money(c.spent)}</td><td>{c.last} ({t('daysAgo', c.away)})</td></tr>)}</tbody>
        </table>
      </section>
    );
  return (
    <>
      <div className="toolbar">
        <label>
          {t('from')} <input type="date" name="bizFrom" value={period.from || b?.from || ''} onChange={(e) => setPeriod({ ...period, from: e.target.value })} />
        </label>
        <label>
          {t('to')} <input type="date" name="bizTo" value={period.to || b?.to || ''} onChange={(e) => setPeriod({ ...period, to: e.target.value })} />
        </label>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {b && (
        <>
          <section className="card" aria-label={t('comparison')}>
            <table className="list" data-testid="comparison">
              <thead><tr><th></th><th className="num">{b.from} – {b.to}</th><th className="num">{b.prevFrom} – {b.prevTo}</th></tr></thead>
              <tbody>
                {totalsKeys.map((k) => (
                  <tr key={k}><td>{t(`biz_${k}` as WordKey)}</td><td className="num">{moneyTotals.has(k) ? money(b.now[k]) : b.now[k]}</td><td className="num">{moneyTotals.has(k) ? money(b.prev[k]) : b.prev[k]}</td></tr>
                ))}
              </tbody>
            </table>
            {Object.keys(b.pay).length > 0 && <p className="hint">{Object.entries(b.pay).map(([m, a]) => `${isWordKey(m) ? t(m) : m} ${money(a)}`).join(' · ')}</p>}
          </section>
          <section className="card" aria-label={t('forecast')}>
            <h3>{t('forecast')}</h3>
            <ForecastChart f={b.forecast} months={b.months} money={money} />
            <p data-testid="forecast">
              {t('forecastNext', money(b.forecast.next), money(b.forecast.low), money(b.forecast.high))} · {t('forecastLast', money(b.forecast.last))}
              {b.forecast.days > 0 && ` · ${t('forecastDays', b.forecast.days)}`}
              {b.forecast.trendPct !== 0 && ` · ${t('trend')} ${b.forecast.trendPct}%`}
              {b.forecast.season && ` · ${t('season')} ${b.forecast.seasonPct}%`}
            </p>
          </section>
          {b.reorder.length > 0 && (
            <section className="card" aria-label={t('reorder')}>
              <h3>{t('reorder')}</h3>
              <div className="lines-wrap">
                <table className="list">
                  <thead><tr><th>{t('item')}</th><th className="num">{t('stock')}</th><th className="num">{t('perDay')}</th><th className="num">{t('coverDays')}</th><th className="num">{t('orderQty')}</th><th className="num">{t('rate')}</th><th className="num">{t('orderValue')}</th><th>{t('supplier')}</th></tr></thead>
                  <tbody>{b.reorder.map((r) => <tr key={r.id}><td>{r.name}</td><td className="num">{r.stock} {r.unit}</td><td className="num">{r.perDay}</td><td className="num">{r.cover === 9999 ? '—' : r.cover}</td><td className="num">{r.order}</td><td className="num">{money(r.rate)}</td><td className="num">{money(r.value)}</td><td>{r.supplier}</td></tr>)}</tbody>
                </table>
              </div>
            </section>
          )}
          {itemList('topItems', b.top)}
          {itemList('risingItems', b.rising)}
          {itemList('fallingItems', b.falling)}
          {b.dead.length > 0 && (
            <section className="card" aria-label={t('deadStock')}>
              <h3>{t('deadStock')} · {b.deadCount} · {money(b.deadValue)}</h3>
              <table className="list">
                <thead><tr><th>{t('item')}</th><th className="num">{t('stock')}</th><th className="num">{t('stockValue')}</th><th className="num">{t('idleDays')}</th><th>{t('supplier')}</th></tr></thead>
                <tbody>{b.dead.map((d) => <tr key={d.id}><td>{d.name}</td><td className="num">{d.stock} {d.unit}</td><td className="num">{money(d.value)}</td><td className="num">{d.idle}</td><td>{d.supplier}</td></tr>)}</tbody>
              </table>
            </section>
          )}
          {b.suppliers.length > 0 && (
            <section className="card" aria-label={t('suppliers')}>
              <h3>{t('suppliers')}</h3>
              <table className="list">
                <thead><tr><th>{t('supplier')}</th><th className="num">{t('salesBeforeTax')}</th><th className="num">{t('profit')}</th><th className="num">{t('bought')}</th><th className="num">{t('stockValue')}</th></tr></thead>
                <tbody>{b.suppliers.map((s) => <tr key={s.id}><td>{s.name}</td><td className="num">{money(s.sales)}</td><td className="num">{money(s.profit)}</td><td className="num">{money(s.bought)}</td><td className="num">{money(s.stockValue)}</td></tr>)}</tbody>
              </table>
            </section>
          )}
          {people('topBuyers', b.topBuyers)}
          {people('atRisk', b.atRisk)}
          {b.lostCount > 0 && <p className="warn">{t('lostCustomers', b.lostCount, money(b.lostSpent))}</p>}
          {people('lostList', b.lost)}
          <p className="hint">{t('stockValue')} {money(b.stockValue)} · {t('items')} {b.items}</p>
        </>
      )}
    </>
  );
}

// Monthly sales as bars, then the last 30 days beside the next 30 days
// expected, with the low to high range as a whisker.
export function ForecastChart({ f, months, money }: { f: Forecast; months: { month: string; sales: number }[]; money: (m: number) => string }) {
  const { t } = useWords();
  const bars = [...months.map((m) => ({ label: m.month.slice(2), value: m.sales, kind: 'month' })), { label: t('last30'), value: f.last, kind: 'last' }, { label: t('next30'), value: f.next, kind: 'next' }];
  const top = Math.max(1, f.high, ...bars.map((b) => b.value));
  const w = 40 * bars.length + 20;
  const h = 160;
  const base = 130;
  const y = (v: number) => base - (Math.max(0, v) / top) * 110;
  return (
    <svg className="chart" viewBox={`0 0 ${w} ${h}`} role="img" aria-label={t('forecast')} data-testid="forecastChart">
      <line className="axis" x1={10} y1={base} x2={w - 10} y2={base} />
      {bars.map((b, i) => {
        const x = 15 + i * 40;
        return (
          <g key={`${b.kind}${i}`} data-kind={b.kind}>
            <title>{`${b.label}: ${money(b.value)}`}</title>
            <rect className="bar" x={x} y={y(b.value)} width={28} height={base - y(b.value)} opacity={b.kind === 'next' ? 0.5 : 1} />
            <text x={x + 14} y={base + 14} textAnchor="middle">{b.label}</text>
          </g>
        );
      })}
      <line className="axis" data-testid="range" x1={15 + (bars.length - 1) * 40 + 14} x2={15 + (bars.length - 1) * 40 + 14} y1={y(f.high)} y2={y(f.low)} strokeWidth={2} stroke="#333" />
    </svg>
  );
}
