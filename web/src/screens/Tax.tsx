import { useEffect, useState } from 'react';
import { query } from '../lib/api';
import { useCalls } from '../lib/calls';
import { api, filled, type Answer } from '../lib/routes';
import { isWordKey, useWords, type WordKey } from '../lib/i18n';
import { formatMoney, percent } from '../lib/money';
import { permsOf } from '../lib/rights';
import type { Config, User } from '../lib/types';
import type { CheckPoint, GSTRow, TaxHeads, TaxReport, VATBox } from '../lib/types-tax';
import './reports.css';

export type TaxView = 'gstr1' | 'gstr3b' | 'purchases' | 'vat' | 'taxReport';

// The returns a shop files: GST returns on Indian GST, the VAT return in a
// VAT country; every shop has the purchase register and the tax report.
export function taxViews(taxSystem: string): TaxView[] {
  if (taxSystem === 'gst') return ['gstr1', 'gstr3b', 'purchases', 'taxReport'];
  if (taxSystem === 'vat') return ['vat', 'purchases', 'taxReport'];
  return ['taxReport'];
}

// The first and last day of a month typed as YYYY-MM.
export function monthPeriod(month: string): { from: string; to: string } {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  if (!m) return { from: '', to: '' };
  const last = new Date(Date.UTC(Number(m[1]), Number(m[2]), 0)).getUTCDate();
  return { from: `${month}-01`, to: `${month}-${String(last).padStart(2, '0')}` };
}

// Where a check point shows: beside the table it arises in; the rest at the
// top of the return.
const placeOf: Record<string, string> = {
  bad_gstin: 'b2b', pj_self: 'b2b', sez_gstin: 'b2b', pj_inv_no: 'b2b', pj_pos: 'b2b', pj_rate: 'b2b',
  pj_mixed: 'b2cs', no_ship: 'exp', pj_ship: 'exp', no_hsn: 'hsn', short_hsn: 'hsn', pj_hsn: 'hsn',
  supplier_gstin: 'itc', no_ref: 'itc',
};
const place3b: Record<string, string> = { pj_pos: 'inter', pj_negative: 'out', supplier_gstin: 'itc', no_ref: 'itc' };

export function checksAt(at: string, list: CheckPoint[], places: Record<string, string>, known: string[]): CheckPoint[] {
  return list.filter((c) => {
    const p = places[c.key];
    return at === 'top' ? !p || !known.includes(p) : p === at;
  });
}

function Checks({ blockers, warnings }: { blockers: CheckPoint[]; warnings: CheckPoint[] }) {
  const { t } = useWords();
  const line = (c: CheckPoint) => {
    const k = `gw_${c.key}`;
    return `${isWordKey(k) ? t(k) : c.key} (${c.n})${c.example ? ` ${c.example}` : ''}`;
  };
  if (blockers.length === 0 && warnings.length === 0) return null;
  return (
    <ul className="checks">
      {blockers.map((c) => (
        <li key={`b${c.key}`} className="error" data-check={c.key} data-kind="blocker">
          {line(c)}
        </li>
      ))}
      {warnings.map((c) => (
        <li key={`w${c.key}`} className="warn" data-check={c.key} data-kind="warning">
          {line(c)}
        </li>
      ))}
    </ul>
  );
}

// The tax returns and the tax report of a period.
export function Tax({ config, me }: { config: Config; me: User }) {
  const { t } = useWords();
  const views = taxViews(config.company.taxSystem);
  const [view, setView] = useState<TaxView>(views[0]);
  const now = new Date();
  const [month, setMonth] = useState(`${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`);
  const [period, setPeriod] = useState(() => monthPeriod(month));
  const mayDownload = me.role === 'admin' || permsOf(me).flags.export;
  return (
    <main className="screen report">
      <div className="toolbar">
        <div className="chips" role="tablist">
          {views.map((v) => (
            <button key={v} role="tab" aria-selected={v === view} className={v === view ? 'chip on' : 'chip'} onClick={() => setView(v)}>
              {t(`tax_${v}` as WordKey)}
            </button>
          ))}
        </div>
      </div>
      <div className="toolbar">
        <label>
          {t('month')}
          <input type="month" name="month" value={month} onChange={(e) => { setMonth(e.target.value); setPeriod(monthPeriod(e.target.value)); }} />
        </label>
        <label>
          {t('from')} <input type="date" name="from" value={period.from} onChange={(e) => setPeriod({ ...period, from: e.target.value })} />
        </label>
        <label>
          {t('to')} <input type="date" name="to" value={period.to} onChange={(e) => setPeriod({ ...period, to: e.target.value })} />
        </label>
      </div>
      {view === 'gstr1' && <Gstr1View period={period} money={(m) => formatMoney(m, config.company.currency)} download={mayDownload} />}
      {view === 'gstr3b' && <Gstr3bView period={period} money={(m) => formatMoney(m, config.company.currency)} download={mayDownload} />}
      {view === 'purchases' && <PurchasesView period={period} money={(m) => formatMoney(m, config.company.currency)} download={mayDownload} />}
      {view === 'vat' && <VatView period={period} money={(m) => formatMoney(m, config.company.currency)} download={mayDownload} />}
      {view === 'taxReport' && <TaxReportView period={period} money={(m) => formatMoney(m, config.company.currency)} />}
    </main>
  );
}

interface ViewProps {
  period: { from: string; to: string };
  money: (m: number) => string;
  download?: boolean;
}

// Reads one report of the period; its error in the server's words.
function useReport<K extends TaxRoute>(route: K, period: { from: string; to: string }) {
  const { run, error } = useCalls();
  const [data, setData] = useState<Answer<K> | null>(null);
  useEffect(() => {
    const send = api as (r: K, o: { query: { from?: string; to?: string } }) => Promise<Answer<K>>;
    // A report that cannot be read shows no figures of another period.
    void run(() => send(route, { query: filled({ from: period.from, to: period.to }) }), setData, () => setData(null));
  }, [route, period.from, period.to, run]);
  return { data, error };
}

type TaxRoute = 'GET /api/reports/gstr1' | 'GET /api/reports/gstr3b' | 'GET /api/reports/purchase-register' | 'GET /api/reports/vat-return' | 'GET /api/reports/tax';

function Downloads({ path, period, portal }: { path: string; period: { from: string; to: string }; portal?: boolean }) {
  const { t } = useWords();
  return (
    <div className="toolbar">
      <a className="button" href={`${path}${query({ from: period.from, to: period.to, format: 'xlsx' })}`} download>
        {t('download')}
      </a>
      {portal && (
        <a className="button" href={`${path}${query({ from: period.from, to: period.to, format: 'portal' })}`} download>
          {t('portalFile')}
        </a>
      )}
    </div>
  );
}

type Col = { key: keyof GSTRow; word: WordKey; kind?: 'money' | 'rate' | 'flag' };
const rowCols: Col[] = [
  { key: 'gstin', word: 'gstin' }, { key: 'name', word: 'party' }, { key: 'no', word: 'billNo' }, { key: 'date', word: 'date' },
  { key: 'value', word: 'billValue', kind: 'money' }, { key: 'pos', word: 'placeOfSupply' }, { key: 'kind', word: 'taxKind' },
  { key: 'invType', word: 'invType' }, { key: 'note', word: 'noteType' }, { key: 'shipNo', word: 'shipNo' },
  { key: 'shipDate', word: 'shipDate' }, { key: 'port', word: 'portCode' }, { key: 'inter', word: 'interState', kind: 'flag' },
  { key: 'bp', word: 'taxRate', kind: 'rate' }, { key: 'taxable', word: 'taxable', kind: 'money' }, { key: 'igst', word: 'igst', kind: 'money' },
  { key: 'cgst', word: 'cgst', kind: 'money' }, { key: 'sgst', word: 'sgst', kind: 'money' },
];

// A section's rows with the columns that have anything in them.
function RowsTable({ rows, money }: { rows: GSTRow[]; money: (m: number) => string }) {
  const { t } = useWords();
  const cols = rowCols.filter((c) => c.kind === 'money' || c.kind === 'rate' || rows.some((r) => r[c.key] !== undefined && r[c.key] !== ''));
  const cell = (r: GSTRow, c: Col) => {
    const v = r[c.key];
    if (c.kind === 'money') return money(Number(v ?? 0));
    if (c.kind === 'rate') return `${percent(Number(v ?? 0))}%`;
    if (c.kind === 'flag') return v ? '✓' : '';
    return String(v ?? '');
  };
  return (
    <div className="lines-wrap">
      <table className="list">
        <thead>
          <tr>{cols.map((c) => <th key={c.key} className={c.kind === 'money' ? 'num' : ''}>{t(c.word)}</th>)}</tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>{cols.map((c) => <td key={c.key} className={c.kind === 'money' ? 'num' : ''}>{cell(r, c)}</td>)}</tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Section({ title, n, children, checks }: { title: string; n: number; children: React.ReactNode; checks?: React.ReactNode }) {
  return (
    <section className="card" aria-label={title}>
      <h3>
        {title} <small>({n})</small>
      </h3>
      {checks}
      {n > 0 && children}
    </section>
  );
}

function Gstr1View({ period, money, download }: ViewProps) {
  const { t } = useWords();
  const { data: g, error } = useReport('GET /api/reports/gstr1', period);
  if (error) return <p className="error" role="alert">{error}</p>;
  if (!g) return <p>…</p>;
  const places = ['b2b', 'b2cs', 'exp', 'hsn'];
  const at = (p: string) => <Checks blockers={checksAt(p, g.blockers, placeOf, places)} warnings={checksAt(p, g.warnings, placeOf, places)} />;
  const rowsOf: [WordKey, GSTRow[], string][] = [
    ['gst_b2b', g.b2b, 'b2b'], ['gst_b2cl', g.b2cl, ''], ['gst_b2cs', g.b2cs, 'b2cs'], ['gst_cdnr', g.cdnr, ''],
    ['gst_cdnur', g.cdnur, ''], ['gst_exp', g.exp, 'exp'], ['gst_at', g.at, ''], ['gst_atadj', g.atadj, ''],
  ];
  const hsn = [...g.hsnB2b.map((h) => ({ ...h, side: 'B2B' })), ...g.hsnB2c.map((h) => ({ ...h, side: 'B2C' }))];
  return (
    <>
      <p className="hint">
        GSTIN {g.gstin || '—'} · {g.shopState} · {g.from} – {g.to}
      </p>
      {at('top')}
      {download && <Downloads path="/api/reports/gstr1" period={period} portal={g.blockers.length === 0} />}
      {download && g.blockers.length > 0 && <p className="error">{t('portalBlocked')}</p>}
      {rowsOf.map(([w, rows, p]) => (
        <Section key={w} title={t(w)} n={rows.length} checks={p ? at(p) : undefined}>
          <RowsTable rows={rows} money={money} />
        </Section>
      ))}
      <Section title={t('gst_nil')} n={g.nil.length}>
        <table className="list">
          <thead><tr><th>{t('taxKind')}</th><th className="num">{t('nilRated')}</th><th className="num">{t('exempt')}</th><th className="num">{t('nonGst')}</th></tr></thead>
          <tbody>{g.nil.map((n, i) => <tr key={i}><td>{n.kind}</td><td className="num">{money(n.nil)}</td><td className="num">{money(n.exempt)}</td><td className="num">{money(n.nonGst)}</td></tr>)}</tbody>
        </table>
      </Section>
      <Section title={t('gst_hsn')} n={hsn.length} checks={at('hsn')}>
        <div className="lines-wrap">
          <table className="list">
            <thead><tr><th></th><th>HSN</th><th>{t('item')}</th><th>UQC</th><th className="num">{t('qty')}</th><th className="num">{t('billValue')}</th><th>{t('taxRate')}</th><th className="num">{t('taxable')}</th><th className="num">{t('igst')}</th><th className="num">{t('cgst')}</th><th className="num">{t('sgst')}</th></tr></thead>
            <tbody>
              {hsn.map((h, i) => (
                <tr key={i}><td>{h.side}</td><td>{h.hsn}</td><td>{h.desc}</td><td>{h.uqc}</td><td className="num">{h.qty}</td><td className="num">{money(h.value)}</td><td>{percent(h.bp)}%</td><td className="num">{money(h.taxable)}</td><td className="num">{money(h.igst)}</td><td className="num">{money(h.cgst)}</td><td className="num">{money(h.sgst)}</td></tr>
              ))}
            </tbody>
          </table>
        </div>
      </Section>
      <Section title={t('gst_docs')} n={g.docs.length}>
        <table className="list">
          <thead><tr><th>{t('docNature')}</th><th>{t('from')}</th><th>{t('to')}</th><th className="num">{t('docTotal')}</th><th className="num">{t('docCancelled')}</th></tr></thead>
          <tbody>{g.docs.map((d, i) => <tr key={i}><td>{d.nature}</td><td>{d.from}</td><td>{d.to}</td><td className="num">{d.total}</td><td className="num">{d.cancelled}</td></tr>)}</tbody>
        </table>
      </Section>
    </>
  );
}

function HeadsRow({ label, h, money }: { label: string; h: TaxHeads; money: (m: number) => string }) {
  return (
    <tr>
      <td>{label}</td>
      <td className="num">{money(h.taxable)}</td>
      <td className="num">{money(h.igst)}</td>
      <td className="num">{money(h.cgst)}</td>
      <td className="num">{money(h.sgst)}</td>
    </tr>
  );
}

function Gstr3bView({ period, money, download }: ViewProps) {
  const { t } = useWords();
  const { data: g, error } = useReport('GET /api/reports/gstr3b', period);
  if (error) return <p className="error" role="alert">{error}</p>;
  if (!g) return <p>…</p>;
  const places = ['inter', 'out', 'itc'];
  const at = (p: string) => <Checks blockers={checksAt(p, g.blockers, place3b, places)} warnings={checksAt(p, g.warnings, place3b, places)} />;
  const heads = (
    <thead><tr><th></th><th className="num">{t('taxable')}</th><th className="num">{t('igst')}</th><th className="num">{t('cgst')}</th><th className="num">{t('sgst')}</th></tr></thead>
  );
  return (
    <>
      <p className="hint">
        GSTIN {g.gstin || '—'} · {g.shopState} · {g.from} – {g.to}
      </p>
      {at('top')}
      {download && <Downloads path="/api/reports/gstr3b" period={period} portal={g.blockers.length === 0} />}
      {download && g.blockers.length > 0 && <p className="error">{t('portalBlocked')}</p>}
      {g.composition && (
        <section className="card" aria-label={t('composition')}>
          <dl className="totals">
            <dt>{t('turnover')}</dt><dd>{money(g.turnover)}</dd>
            <dt>{t('inwardSupplies')}</dt><dd>{money(g.inward)}</dd>
          </dl>
        </section>
      )}
      <section className="card" aria-label="3.1">
        <h3>3.1 {t('outward')}</h3>
        {at('out')}
        <div className="lines-wrap">
          <table className="list">
            {heads}
            <tbody>
              <HeadsRow label={`(a) ${t('out31a')}`} h={g.out31a} money={money} />
              <HeadsRow label={`(b) ${t('out31b')}`} h={g.out31b} money={money} />
              <HeadsRow label={`(c) ${t('out31c')}`} h={g.out31c} money={money} />
              <HeadsRow label={`(d) ${t('out31d')}`} h={g.out31d} money={money} />
              <HeadsRow label={`(e) ${t('out31e')}`} h={g.out31e} money={money} />
            </tbody>
          </table>
        </div>
      </section>
      <section className="card" aria-label="3.2">
        <h3>3.2 {t('interUnreg')}</h3>
        {at('inter')}
        <table className="list">
          <thead><tr><th>{t('placeOfSupply')}</th><th className="num">{t('taxable')}</th><th className="num">{t('igst')}</th></tr></thead>
          <tbody>{g.inter.map((p, i) => <tr key={i}><td>{p.pos}</td><td className="num">{money(p.taxable)}</td><td className="num">{money(p.igst)}</td></tr>)}</tbody>
        </table>
      </section>
      <section className="card" aria-label="4">
        <h3>4 {t('itc')}</h3>
        {at('itc')}
        <div className="lines-wrap">
          <table className="list">
            {heads}
            <tbody>
              <HeadsRow label={t('itcAll')} h={g.itc} money={money} />
              <HeadsRow label={t('itcRcm')} h={g.itcRcm} money={money} />
              <HeadsRow label={t('itcIneligible')} h={g.ineligible} money={money} />
            </tbody>
          </table>
        </div>
      </section>
      <section className="card" aria-label="5">
        <h3>5 {t('exemptInward')}</h3>
        <table className="list">
          <thead><tr><th></th><th className="num">{t('interState')}</th><th className="num">{t('intraState')}</th></tr></thead>
          <tbody>
            <tr><td>{t('exemptNil')}</td><td className="num">{money(g.inwardInter)}</td><td className="num">{money(g.inwardIntra)}</td></tr>
            <tr><td>{t('nonGst')}</td><td className="num">{money(g.nonGstInter)}</td><td className="num">{money(g.nonGstIntra)}</td></tr>
          </tbody>
        </table>
      </section>
      <section className="card" aria-label="6.1">
        <h3>6.1 {t('payment')}</h3>
        <div className="lines-wrap">
          <table className="list">
            {heads}
            <tbody>
              <HeadsRow label={t('taxPayable')} h={g.payable} money={money} />
              <HeadsRow label={t('creditCarried')} h={g.carry} money={money} />
            </tbody>
          </table>
        </div>
      </section>
    </>
  );
}

function PurchasesView({ period, money, download }: ViewProps) {
  const { t } = useWords();
  const { data: r, error } = useReport('GET /api/reports/purchase-register', period);
  if (error) return <p className="error" role="alert">{error}</p>;
  if (!r) return <p>…</p>;
  return (
    <>
      <p className="hint">{r.from} – {r.to}</p>
      <Checks blockers={[]} warnings={r.warnings} />
      {download && <Downloads path="/api/reports/purchase-register" period={period} />}
      <div className="lines-wrap">
        <table className="list">
          <thead>
            <tr>
              <th>{t('date')}</th><th>{t('billNo')}</th><th>{t('supplierBillNo')}</th><th>{t('party')}</th><th>{t('gstin')}</th><th>{t('state')}</th>
              <th>{t('taxRate')}</th><th className="num">{t('taxable')}</th><th className="num">{t('igst')}</th><th className="num">{t('cgst')}</th><th className="num">{t('sgst')}</th><th className="num">{t('total')}</th><th>{t('itcTaken')}</th>
            </tr>
          </thead>
          <tbody>
            {r.rows.map((p) => (
              <tr key={p.id}>
                <td>{p.date}</td>
                <td>{p.no}{p.return && <small> ({t('returnShort')})</small>}</td>
                <td>{p.refNo}{p.refDate && <small> {p.refDate}</small>}</td>
                <td>{p.name}</td>
                <td>{p.gstin}</td>
                <td>{p.state}</td>
                <td>{p.rates}</td>
                <td className="num">{money(p.taxable)}</td>
                <td className="num">{money(p.igst)}</td>
                <td className="num">{money(p.cgst)}</td>
                <td className="num">{money(p.sgst)}</td>
                <td className="num">{money(p.total)}</td>
                <td>{p.eligible ? '✓' : ''}{p.rcm ? ` ${t('rcm')}` : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}

function VatView({ period, money, download }: ViewProps) {
  const { t } = useWords();
  const { data: v, error } = useReport('GET /api/reports/vat-return', period);
  if (error) return <p className="error" role="alert">{error}</p>;
  if (!v) return <p>…</p>;
  const row = (label: string, b: VATBox, key: string) => (
    <tr key={key}><td>{label}{b.region ? ` · ${b.region}` : ''}</td><td className="num">{money(b.amount)}</td><td className="num">{money(b.vat)}</td></tr>
  );
  return (
    <>
      <p className="hint">TRN {v.trn || '—'} · {v.country} · {v.from} – {v.to}</p>
      <Checks blockers={[]} warnings={v.warnings} />
      {download && <Downloads path="/api/reports/vat-return" period={period} />}
      <table className="list">
        <thead><tr><th></th><th className="num">{t('amount')}</th><th className="num">{t('vat')}</th></tr></thead>
        <tbody>
          {v.standard.map((b, i) => row(t('vatStandard'), b, `s${i}`))}
          {row(t('vatReverse'), v.reverseCharge, 'rc')}
          {row(t('vatZero'), v.zero, 'z')}
          {row(t('vatExempt'), v.exempt, 'x')}
          {row(t('vatExpenses'), v.expenses, 'e')}
        </tbody>
      </table>
      <dl className="totals">
        <dt>{t('vatDue')}</dt><dd>{money(v.due)}</dd>
        <dt>{t('vatCredit')}</dt><dd>{money(v.credit)}</dd>
        <dt className="grand">{t('vatNet')}</dt><dd className="grand" data-testid="vatNet">{money(v.net)}</dd>
      </dl>
    </>
  );
}

function TaxReportView({ period, money }: ViewProps) {
  const { t } = useWords();
  const { data: r, error } = useReport('GET /api/reports/tax', period);
  if (error) return <p className="error" role="alert">{error}</p>;
  if (!r) return <p>…</p>;
  const rates = (title: string, list: TaxReport['output'], sum: number) => (
    <section className="card" aria-label={title}>
      <h3>{title}</h3>
      <table className="list">
        <thead><tr><th>{t('taxRate')}</th><th className="num">{t('taxable')}</th><th className="num">{t('tax')}</th></tr></thead>
        <tbody>
          {list.map((x) => <tr key={x.bp}><td>{percent(x.bp)}%</td><td className="num">{money(x.taxable)}</td><td className="num">{money(x.tax)}</td></tr>)}
          <tr><td colSpan={2}>{t('total')}</td><td className="num">{money(sum)}</td></tr>
        </tbody>
      </table>
    </section>
  );
  return (
    <>
      <p className="hint">{r.from} – {r.to}</p>
      {rates(t('taxOutput'), r.output, r.outTax)}
      {rates(t('taxInput'), r.input, r.inTax)}
      {rates(t('taxNoCredit'), r.noCredit, r.ncTax)}
      <p className="grand">{t('taxNet')} <strong data-testid="taxNet">{money(r.net)}</strong></p>
      <section className="card" aria-label={t('taxDocs')}>
        <h3>{t('taxDocs')} ({r.docs.length})</h3>
        <div className="lines-wrap">
          <table className="list">
            <thead><tr><th>{t('date')}</th><th>{t('billNo')}</th><th>{t('taxKind')}</th><th>{t('party')}</th><th>{t('taxId')}</th><th className="num">{t('taxable')}</th><th className="num">{t('tax')}</th></tr></thead>
            <tbody>
              {r.docs.map((d) => (
                <tr key={`${d.side}${d.id}`} className={d.cancel ? 'cancelled' : ''}>
                  <td>{d.date}</td><td>{d.no}</td><td>{d.kind} · {t(d.side === 'out' ? 'sideOut' : d.side === 'in' ? 'sideIn' : 'sideNc')}</td><td>{d.party}</td><td>{d.taxId}</td>
                  <td className="num">{money(d.taxable)}</td><td className="num">{money(d.tax)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </section>
    </>
  );
}
