import { useCallback, useEffect, useState } from 'react';
import { CallError, useCalls, useRoute } from '../lib/calls';
import { api, filled, type RouteKey, type SendOptions } from '../lib/routes';
import { bookViews, booksRights, closeBody, monthAfter, reportQuery, type BooksRights, type BookView } from '../lib/books';
import { useTopics, type Topic } from '../lib/events';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import type { Config, User } from '../lib/types';
import type { Books as BooksState, CashBook, Chart, DayEntries, DayLedger, DayVoucher, Financials, FinRow } from '../lib/types-books';
import { LedgerPicker } from './BookPicker';
import { AccountLedger, BalanceText } from './Parties';
import { useChart, useTypeName } from './Vouchers';

const pageSize = 100;

interface Period {
  from: string;
  to: string;
}

// Loads a report for what it depends on; live changes of its topics load it again.
function useReport<K extends RouteKey>(route: K, opts: SendOptions<K> | null, topics: Topic[]) {
  return useRoute(route, opts, topics, 0);
}

function PeriodBoxes({ p, set, prefix }: { p: Period; set: (p: Period) => void; prefix: string }) {
  const { t } = useWords();
  return (
    <>
      <label>{t('from')} <input type="date" name={`${prefix}From`} value={p.from} onChange={(e) => set({ ...p, from: e.target.value })} /></label>
      <label>{t('to')} <input type="date" name={`${prefix}To`} value={p.to} onChange={(e) => set({ ...p, to: e.target.value })} /></label>
    </>
  );
}

function Download({ show, href }: { show: boolean; href: string }) {
  const { t } = useWords();
  return show ? <a className="button" href={href} download>{t('download')}</a> : null;
}

const bookTopics: Topic[] = ['sales', 'entries', 'parties', 'accounts', 'books'];

function LedgerView({ config, rights, chart, account, setAccount }: {
  config: Config; rights: BooksRights; chart: Chart | null; account: { key: string; name: string } | null; setAccount: (a: { key: string; name: string }) => void;
}) {
  const { t } = useWords();
  return (
    <section aria-label={t('bv.ledger')}>
      <div className="toolbar">
        <LedgerPicker chart={rights.accounts ? chart : null} value={account?.name ?? ''} label={t('bk.account')} name="ledgerAccount"
          parties={rights.parties} onPick={(key, name) => setAccount({ key, name })} />
      </div>
      {account ? (
        <AccountLedger key={account.key} account={account.key} config={config} canDownload={rights.download} drcr={!account.key.startsWith('p:')} />
      ) : (
        <p className="hint">{t('bk.pickAccountFirst')}</p>
      )}
    </section>
  );
}

function GroupView({ config, rights, chart, openLedger }: {
  config: Config; rights: BooksRights; chart: Chart | null; openLedger: (key: string, name: string) => void;
}) {
  const { t, lang } = useWords();
  const currency = config.company.currency;
  const [id, setID] = useState('debtors');
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const params = { id, from: p.from, to: p.to };
  const { data: g, error } = useReport('GET /api/ledger/group', { query: params }, bookTopics);
  const money = (m: number) => formatMoney(m, currency);
  return (
    <section aria-label={t('bv.group')}>
      <div className="toolbar">
        <label>{t('group')}
          <select name="groupId" value={id} onChange={(e) => setID(e.target.value)}>
            {(chart?.groups ?? []).map((x) => <option key={x.id} value={x.id}>{x.name}</option>)}
            {!chart?.groups.some((x) => x.id === id) && <option value={id}>{g?.name ?? id}</option>}
          </select>
        </label>
        {g?.parentId && <button onClick={() => setID(g.parentId)}>{t('bk.up')}</button>}
        <PeriodBoxes p={p} set={setP} prefix="group" />
        <Download show={rights.download} href={`/api/ledger/group${reportQuery(params, undefined, 'xlsx', lang)}`} />
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {g && (
        <div className="lines-wrap">
          <table className="list" data-testid="groupRows">
            <thead><tr><th>{t('name')}</th><th>{t('opening')}</th><th>{t('debit')}</th><th>{t('credit')}</th><th>{t('closing')}</th></tr></thead>
            <tbody>
              {g.rows.map((r) => (
                <tr key={r.id} className="clickable" onClick={() => (r.kind === 'group' ? setID(r.id) : openLedger(r.id, r.name))}>
                  <td>{r.kind === 'group' ? <strong>{r.name}</strong> : r.name}</td>
                  <td className="num"><BalanceText m={r.opening} currency={currency} drcr /></td>
                  <td className="num">{money(r.dr)}</td>
                  <td className="num">{money(r.cr)}</td>
                  <td className="num"><BalanceText m={r.closing} currency={currency} drcr /></td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <th>{t('total')}</th>
                <th className="num"><BalanceText m={g.total.opening} currency={currency} drcr /></th>
                <th className="num">{money(g.total.dr)}</th>
                <th className="num">{money(g.total.cr)}</th>
                <th className="num"><BalanceText m={g.total.closing} currency={currency} drcr /></th>
              </tr>
            </tfoot>
          </table>
        </div>
      )}
    </section>
  );
}

function VoucherTable({ rows, currency, label }: { rows: DayVoucher[]; currency: string; label: WordKey }) {
  const { t } = useWords();
  const typeName = useTypeName();
  const money = (m: number) => formatMoney(m, currency);
  if (!rows.length) return null;
  return (
    <div className="lines-wrap">
      <h3>{t(label)}</h3>
      <table className="list">
        <thead><tr><th>{t('bk.voucher')}</th><th>{t('bk.count')}</th><th>{t('total')}</th><th>{t('paid')}</th><th>{t('bk.adjusted')}</th><th>{t('bk.exchanged')}</th><th>{t('due')}</th></tr></thead>
        <tbody>
          {rows.map((v) => (
            <tr key={v.vtype}>
              <td>{typeName(v.vtype)}{v.done ? <small> · {t('bk.done')}</small> : null}</td>
              <td className="num">{v.count}</td>
              <td className="num">{money(v.total)}</td>
              <td className="num">{money(v.paid)}</td>
              <td className="num">{money(v.adjusted)}</td>
              <td className="num">{v.exchanged ? money(v.exchanged) : ''}</td>
              <td className="num">{money(v.due)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function MoneyTable({ rows, currency }: { rows: DayLedger[]; currency: string }) {
  const { t } = useWords();
  const money = (m: number) => formatMoney(m, currency);
  return (
    <div className="lines-wrap">
      <h3>{t('bk.cashAndBank')}</h3>
      <table className="list" data-testid="moneyRows">
        <thead><tr><th>{t('bk.account')}</th><th>{t('opening')}</th><th>{t('bk.moneyInCol')}</th><th>{t('bk.moneyOutCol')}</th><th>{t('closing')}</th></tr></thead>
        <tbody>
          {rows.map((m) => (
            <tr key={m.id}><td>{m.name}</td><td className="num">{money(m.opening)}</td><td className="num">{money(m.in)}</td><td className="num">{money(m.out)}</td><td className="num">{money(m.closing)}</td></tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function DayBookView({ config, rights }: { config: Config; rights: BooksRights }) {
  const { t, lang } = useWords();
  const currency = config.company.currency;
  const money = (m: number) => formatMoney(m, currency);
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const params = { from: p.from, to: p.to };
  const { data: b, error } = useReport('GET /api/reports/day', { query: params }, [...bookTopics, 'items']);
  return (
    <section aria-label={t('bv.day')}>
      <div className="toolbar">
        <PeriodBoxes p={p} set={setP} prefix="day" />
        <Download show={rights.download} href={`/api/reports/day${reportQuery(params, undefined, 'xlsx', lang)}`} />
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {b && (
        <>
          <p className="sums" data-testid="dayPeriod">{b.from === b.to ? b.from : `${b.from} – ${b.to}`}{b.cancelled ? ` · ${t('bk.cancelledCount', b.cancelled)}` : ''}</p>
          <VoucherTable rows={b.vouchers} currency={currency} label="bk.billsOfDay" />
          <VoucherTable rows={b.entries} currency={currency} label="bk.moneyVouchers" />
          {b.money && b.money.length > 0 && <MoneyTable rows={b.money} currency={currency} />}
          {b.heads && b.heads.length > 0 && (
            <div className="lines-wrap">
              <h3>{t('bk.incomeExpense')}</h3>
              <table className="list" data-testid="dayHeads">
                <thead><tr><th>{t('bk.account')}</th><th>{t('debit')}</th><th>{t('credit')}</th></tr></thead>
                <tbody>
                  {b.heads.map((h) => (
                    <tr key={h.id}><td>{h.name}</td><td className="num">{h.amount > 0 ? money(h.amount) : ''}</td><td className="num">{h.amount < 0 ? money(-h.amount) : ''}</td></tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {b.stock && b.stock.length > 0 && (
            <div className="lines-wrap">
              <h3>{t('bk.stock')}</h3>
              <table className="list" data-testid="dayStock">
                <thead><tr><th>{t('group')}</th><th>{t('items')}</th><th>{t('qty')}</th>{rights.seeCost && <th>{t('bk.stockValue')}</th>}<th>{t('bk.moneyInCol')}</th><th>{t('bk.moneyOutCol')}</th><th>{t('bk.outOfStock')}</th></tr></thead>
                <tbody>
                  {b.stock.map((s) => (
                    <tr key={s.groupId}><td>{s.name}</td><td className="num">{s.items}</td><td className="num">{s.qty}</td>{rights.seeCost && <td className="num">{money(s.value)}</td>}<td className="num">{s.in}</td><td className="num">{s.out}</td><td className="num">{s.outOfStock}</td></tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <dl className="totals" data-testid="dayTotals">
            {rights.seeCost && b.grossProfit !== undefined && <><dt>{t('bk.grossProfit')}</dt><dd>{money(b.grossProfit)}</dd></>}
            {rights.seeCost && b.netProfit !== undefined && <><dt>{t('bk.netProfit')}</dt><dd>{money(b.netProfit)}</dd></>}
            {b.receivable !== undefined && <><dt>{t('bk.receivable')}</dt><dd>{money(b.receivable)}</dd></>}
            {b.payable !== undefined && <><dt>{t('bk.payable')}</dt><dd>{money(b.payable)}</dd></>}
          </dl>
        </>
      )}
    </section>
  );
}

const dayTypes = ['sale', 'sale_return', 'purchase', 'purchase_return', 'receipt', 'payment', 'contra', 'journal'];

function DayVouchersView({ config }: { config: Config }) {
  const { t } = useWords();
  const typeName = useTypeName();
  const currency = config.company.currency;
  const money = (m: number) => (m ? formatMoney(m, currency) : '');
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [types, setTypes] = useState('');
  const [offset, setOffset] = useState(0);
  const [e, setE] = useState<DayEntries | null>(null);
  const calls = useCalls();
  const { run, error } = calls;
  const load = useCallback(
    () =>
      run(
        () => api('GET /api/reports/day/vouchers', { query: filled({ from: p.from, to: p.to, types, limit: pageSize, offset }) }),
        (got) => setE((old) => (offset === 0 || !old ? got : { ...got, rows: [...old.rows, ...got.rows] })),
      ),
    [p.from, p.to, types, offset, run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales', 'entries'], () => (offset === 0 ? void load() : setOffset(0)));
  return (
    <section aria-label={t('bv.dayVouchers')}>
      <div className="toolbar">
        <PeriodBoxes p={p} set={(x) => { setOffset(0); setP(x); }} prefix="dayList" />
        <label>{t('bk.types')}
          <select name="dayTypes" value={types} onChange={(x) => { setOffset(0); setTypes(x.target.value); }}>
            <option value="">{t('bk.allTypes')}</option>
            {dayTypes.map((x) => <option key={x} value={x}>{typeName(x)}</option>)}
          </select>
        </label>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {e && (
        <>
          <p className="sums" data-testid="dayListSums">
            {t('vouchers')} {e.total} · {t('bk.moneyInCol')} {formatMoney(e.in, currency)} · {t('bk.moneyOutCol')} {formatMoney(e.out, currency)}
          </p>
          <div className="lines-wrap">
            <table className="list" data-testid="dayListRows">
              <thead><tr><th>{t('date')}</th><th>{t('bk.voucher')}</th><th>{t('party')}</th><th>{t('bk.account')}</th><th>{t('amount')}</th><th>{t('bk.moneyMoved')}</th><th>{t('due')}</th><th>{t('bk.user')}</th></tr></thead>
              <tbody>
                {e.rows.map((r) => (
                  <tr key={`${r.src}-${r.id}`} className={r.cancelled ? 'cancelled' : undefined}>
                    <td>{r.date} <small>{r.time}</small></td>
                    <td>{typeName(r.type)} {r.no}{r.convertedTo ? <small> · {t('bk.convertedTo', r.convertedTo)}</small> : null}</td>
                    <td>{r.party}</td>
                    <td>{r.head}{r.note ? <small> · {r.note}</small> : null}</td>
                    <td className="num">{money(r.amount)}</td>
                    <td className="num">{money(r.money)}{r.modeName ? <small> {r.modeName}</small> : null}</td>
                    <td className="num">{money(r.due)}</td>
                    <td>{r.user}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {e.rows.length >= offset + pageSize && <button onClick={() => setOffset(e.rows.length)}>{t('more')}</button>}
        </>
      )}
    </section>
  );
}

function CashBookView({ config, rights }: { config: Config; rights: BooksRights }) {
  const { t, lang } = useWords();
  const typeName = useTypeName();
  const currency = config.company.currency;
  const money = (m: number) => (m ? formatMoney(m, currency) : '');
  const [id, setID] = useState('cash');
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [offset, setOffset] = useState(0);
  const [c, setC] = useState<CashBook | null>(null);
  const params = { id, from: p.from, to: p.to };
  const calls = useCalls();
  const { run, error } = calls;
  const load = useCallback(
    () =>
      run(
        () => api('GET /api/reports/cash', { query: filled({ id, from: p.from, to: p.to, limit: pageSize, offset }) }),
        (got) => setC((old) => (offset === 0 || !old ? got : { ...got, rows: [...old.rows, ...got.rows] })),
      ),
    [id, p.from, p.to, offset, run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales', 'entries', 'accounts'], () => (offset === 0 ? void load() : setOffset(0)));
  return (
    <section aria-label={t('bv.cash')}>
      <div className="toolbar">
        <label>{t('bk.cashAccount')}
          <select name="cashAccount" value={id} onChange={(e) => { setOffset(0); setID(e.target.value); }}>
            {(c?.accounts ?? [{ id, name: id }]).map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
          </select>
        </label>
        <PeriodBoxes p={p} set={(x) => { setOffset(0); setP(x); }} prefix="cash" />
        <Download show={rights.download} href={`/api/reports/cash${reportQuery(params, undefined, 'xlsx', lang)}`} />
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {c && (
        <>
          <p className="sums" data-testid="cashSums">
            {t('opening')} {formatMoney(c.opening, currency)} · {t('bk.moneyInCol')} {formatMoney(c.dr, currency)} · {t('bk.moneyOutCol')} {formatMoney(c.cr, currency)} · {t('closing')} {formatMoney(c.closing, currency)}
          </p>
          <div className="lines-wrap">
            <h3>{t('bk.dayWise')}</h3>
            <table className="list" data-testid="cashDays">
              <thead><tr><th>{t('date')}</th><th>{t('opening')}</th><th>{t('bk.moneyInCol')}</th><th>{t('bk.moneyOutCol')}</th><th>{t('closing')}</th><th>{t('entries')}</th></tr></thead>
              <tbody>
                {c.days.map((d) => (
                  <tr key={d.date}><td>{d.date}</td><td className="num">{formatMoney(d.opening, currency)}</td><td className="num">{money(d.in)}</td><td className="num">{money(d.out)}</td><td className="num">{formatMoney(d.closing, currency)}</td><td className="num">{d.count}</td></tr>
                ))}
              </tbody>
            </table>
          </div>
          <div className="lines-wrap">
            <h3>{t('entries')}</h3>
            <table className="list" data-testid="cashRows">
              <thead><tr><th>{t('date')}</th><th>{t('bk.voucher')}</th><th>{t('particulars')}</th><th>{t('bk.moneyInCol')}</th><th>{t('bk.moneyOutCol')}</th><th>{t('balance')}</th></tr></thead>
              <tbody>
                {c.rows.map((r, i) => (
                  <tr key={`${r.id}-${i}`}>
                    <td>{r.date}</td>
                    <td>{typeName(r.type)} {r.no}</td>
                    <td>{[r.party, r.what, r.note].filter(Boolean).join(' · ')}</td>
                    <td className="num">{money(r.dr)}</td>
                    <td className="num">{money(r.cr)}</td>
                    <td className="num">{formatMoney(r.balance, currency)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {c.rows.length < c.total && <button onClick={() => setOffset(c.rows.length)}>{t('more')}</button>}
        </>
      )}
    </section>
  );
}

// Statement rows under their groups' names, in the order the server sent them.
function FinTable({ rows, f, currency, cols, testid }: { rows: FinRow[]; f: Financials; currency: string; cols: 'trial' | 'amount'; testid: string }) {
  const { t } = useWords();
  const money = (m: number | undefined) => (m ? formatMoney(m, currency) : '');
  const names = new Map(f.groups.map((g) => [g.id, g.name]));
  let last = '';
  return (
    <div className="lines-wrap">
      <table className="list" data-testid={testid}>
        <thead>
          {cols === 'trial' ? (
            <tr><th>{t('bk.account')}</th><th>{t('opening')}</th><th>{t('debit')}</th><th>{t('credit')}</th><th>{t('closing')}</th></tr>
          ) : (
            <tr><th>{t('bk.account')}</th><th>{t('debit')}</th><th>{t('credit')}</th></tr>
          )}
        </thead>
        <tbody>
          {rows.flatMap((r) => {
            const out = [];
            if (r.groupId !== last) {
              last = r.groupId;
              out.push(<tr key={`g-${r.groupId}-${r.id}`}><th colSpan={cols === 'trial' ? 5 : 3}>{names.get(r.groupId) ?? r.groupId}</th></tr>);
            }
            out.push(
              cols === 'trial' ? (
                <tr key={r.id}>
                  <td>{r.name}</td>
                  <td className="num">{r.open ? <BalanceText m={r.open} currency={currency} drcr /> : ''}</td>
                  <td className="num">{money(r.dr)}</td>
                  <td className="num">{money(r.cr)}</td>
                  <td className="num"><BalanceText m={r.amount} currency={currency} drcr /></td>
                </tr>
              ) : (
                <tr key={r.id}>
                  <td>{r.name}</td>
                  <td className="num">{r.amount > 0 ? money(r.amount) : ''}</td>
                  <td className="num">{r.amount < 0 ? money(-r.amount) : ''}</td>
                </tr>
              ),
            );
            return out;
          })}
        </tbody>
      </table>
    </div>
  );
}

function StatementsView({ config }: { config: Config }) {
  const { t } = useWords();
  const currency = config.company.currency;
  const money = (m: number) => formatMoney(m, currency);
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [part, setPart] = useState<'trial' | 'profit' | 'sheet'>('trial');
  const { data: f, error } = useReport('GET /api/reports/financials', { query: { from: p.from, to: p.to } }, [...bookTopics, 'items']);
  const parts: [typeof part, WordKey][] = [['trial', 'bk.trialBalance'], ['profit', 'bk.profitLoss'], ['sheet', 'bk.balanceSheet']];
  return (
    <section aria-label={t('bv.statements')}>
      <div className="toolbar">
        <PeriodBoxes p={p} set={setP} prefix="fin" />
      </div>
      <div className="chips" role="tablist">
        {parts.map(([k, w]) => (
          <button key={k} role="tab" aria-selected={part === k} className={part === k ? 'chip on' : 'chip'} onClick={() => setPart(k)}>{t(w)}</button>
        ))}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {f && (
        <>
          <p className="sums">{f.from ? `${f.from} – ${f.to}` : f.to}</p>
          {part === 'trial' && <FinTable rows={f.trial} f={f} currency={currency} cols="trial" testid="trialRows" />}
          {part === 'profit' && (
            <>
              <FinTable rows={f.profit} f={f} currency={currency} cols="amount" testid="profitRows" />
              <dl className="totals" data-testid="profitTotals">
                <dt>{t('bk.openingStock')}</dt><dd>{money(f.openingStock)}</dd>
                <dt>{t('bk.closingStock')}</dt><dd>{money(f.closingStock)}</dd>
                <dt>{t('bk.grossProfit')}</dt><dd>{money(f.grossProfit)}</dd>
                <dt>{t('bk.netProfit')}</dt><dd className="grand">{money(f.netProfit)}</dd>
              </dl>
            </>
          )}
          {part === 'sheet' && (
            <>
              <FinTable rows={f.sheet} f={f} currency={currency} cols="amount" testid="sheetRows" />
              <dl className="totals" data-testid="sheetTotals">
                <dt>{t('bk.netProfit')}</dt><dd>{money(f.netProfit)}</dd>
                <dt>{t('bk.carriedProfit')}</dt><dd>{money(f.carriedProfit)}</dd>
                <dt>{t('bk.booksProfit')}</dt><dd>{money(f.booksProfit)}</dd>
                {f.openingDiff !== 0 && <><dt>{t('bk.openingDiff')}</dt><dd>{money(f.openingDiff)}</dd></>}
              </dl>
            </>
          )}
        </>
      )}
    </section>
  );
}

function YearView({ config, rights }: { config: Config; rights: BooksRights }) {
  const { t } = useWords();
  const typeName = useTypeName();
  const currency = config.company.currency;
  const money = (m: number) => formatMoney(m, currency);
  // The books as the last answer of a close, undo or keep left them.
  const [shown, setShown] = useState<Config>(config);
  useEffect(() => setShown(config), [config]);
  const books = (shown as Config & { books?: BooksState }).books ?? { years: [], entrySeries: {}, firstDate: '', kept: '' };
  const lastYear = books.years[books.years.length - 1];
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [series, setSeries] = useState<Record<string, string>>({});
  const [entries, setEntries] = useState<Record<string, string>>({});
  const [note, setNote] = useState('');
  const [asking, setAsking] = useState(false);
  const ready = p.from !== '' && p.to !== '';
  const { data: s, error } = useReport('GET /api/books/summary', ready ? { query: { from: p.from, to: p.to } } : null, bookTopics);
  const acting = useCalls();
  const act = async (f: () => Promise<Config>, done: string) => {
    setNote('');
    await acting.run(f, (c) => {
      setShown(c);
      setNote(done);
      setAsking(false);
      setSeries({});
      setEntries({});
    });
  };
  return (
    <section aria-label={t('bv.year')}>
      <h3>{t('bk.yearSummary')}</h3>
      <div className="toolbar">
        <PeriodBoxes p={p} set={setP} prefix="year" />
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {s && ready && (
        <>
          <dl className="totals" data-testid="yearTotals">
            <dt>{t('bk.billsAndVouchers')}</dt><dd>{s.vouchers}</dd>
            <dt>{t('bk.receivable')}</dt><dd>{money(s.receivable)}</dd>
            <dt>{t('bk.payable')}</dt><dd>{money(s.payable)}</dd>
            {rights.seeCost && <><dt>{t('bk.closingStock')}</dt><dd>{money(s.stock)}</dd></>}
            {rights.seeCost && <><dt>{t('bk.netProfit')}</dt><dd>{money(s.profit)}</dd></>}
          </dl>
          <MoneyTable rows={s.money} currency={currency} />
          <h3>{t('bk.openDocs', s.openCount)}</h3>
          {s.open.length > 0 && (
            <div className="lines-wrap">
              <table className="list" data-testid="openDocs">
                <thead><tr><th>{t('date')}</th><th>{t('bk.voucher')}</th><th>{t('party')}</th><th>{t('total')}</th></tr></thead>
                <tbody>
                  {s.open.map((d) => <tr key={d.id}><td>{d.date}</td><td>{typeName(d.vtype)} {d.no}</td><td>{d.party}</td><td className="num">{money(d.total)}</td></tr>)}
                </tbody>
              </table>
            </div>
          )}
          {s.later.length > 0 && (
            <div className="lines-wrap">
              <h3>{t('bk.laterDocs')}</h3>
              <table className="list" data-testid="laterDocs">
                <thead><tr><th>{t('bk.voucher')}</th><th>{t('bk.count')}</th><th>{t('bk.firstNo')}</th><th>{t('bk.lastNo')}</th></tr></thead>
                <tbody>
                  {s.later.map((l) => <tr key={l.kind}><td>{typeName(l.kind)}</td><td className="num">{l.count}</td><td>{l.first}</td><td>{l.last}</td></tr>)}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
      {books.years.length > 0 && (
        <div className="lines-wrap">
          <h3>{t('bk.closedYears')}</h3>
          <table className="list" data-testid="closedYears">
            <thead><tr><th>{t('from')}</th><th>{t('to')}</th><th>{t('bk.closedAt')}</th></tr></thead>
            <tbody>{books.years.map((y) => <tr key={y.to}><td>{y.from}</td><td>{y.to}</td><td>{y.closedAt}</td></tr>)}</tbody>
          </table>
        </div>
      )}
      {books.kept && <p className="hint" data-testid="yearKept">{t('bk.yearKept', books.kept)}</p>}
      {note && <p className="ok" role="status">{note}</p>}
      <CallError calls={acting} />
      {rights.owner && (
        <div className="card" role="form" aria-label={t('bk.closeYear')}>
          <h3>{t('bk.closeYear')}</h3>
          <p className="hint">{t('bk.lastDay')}: <strong>{p.to || '—'}</strong></p>
          <div className="lines-wrap">
            <table className="list" data-testid="closeSeries">
              <thead><tr><th>{t('bk.voucher')}</th><th>{t('bk.seriesNow')}</th><th>{t('bk.seriesNext')}</th></tr></thead>
              <tbody>
                {shown.vouchers.map((v) => (
                  <tr key={v.type}>
                    <td>{typeName(v.type)}</td><td>{v.series ?? ''}</td>
                    <td><input name={`series-${v.type}`} aria-label={`${typeName(v.type)} ${t('bk.seriesNext')}`} value={series[v.type] ?? ''} onChange={(e) => setSeries({ ...series, [v.type]: e.target.value })} /></td>
                  </tr>
                ))}
                {Object.entries(books.entrySeries).map(([kind, now]) => (
                  <tr key={kind}>
                    <td>{typeName(kind)}</td><td>{now}</td>
                    <td><input name={`entrySeries-${kind}`} aria-label={`${typeName(kind)} ${t('bk.seriesNext')}`} value={entries[kind] ?? ''} onChange={(e) => setEntries({ ...entries, [kind]: e.target.value })} /></td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {!asking ? (
            <button className="primary" disabled={!p.to} onClick={() => setAsking(true)}>{t('bk.closeYear')}</button>
          ) : (
            <p className="warn">
              {t('bk.closeYearSure', p.to)}{' '}
              <button className="danger" onClick={() => void act(() => api('POST /api/books/close', { body: closeBody(p.to, monthAfter(p.to), series, entries) }), t('bk.yearClosed'))}>{t('bk.closeYear')}</button>{' '}
              <button className="link" onClick={() => setAsking(false)}>{t('cancel')}</button>
            </p>
          )}
          <div className="row">
            {lastYear && <button onClick={() => void act(() => api('POST /api/books/undo'), t('bk.yearUndone'))}>{t('bk.undoYear')}</button>}
            <button disabled={!p.from} onClick={() => void act(() => api('POST /api/books/keep', { body: { from: p.from } }), t('bk.yearKept', p.from))}>{t('bk.keepYear')}</button>
          </div>
        </div>
      )}
    </section>
  );
}

// The books: ledgers, the group summary, the day book and its vouchers, the
// cash book, the statements and closing a year, each as the user's rights allow.
export function Books({ config, me }: { config: Config; me?: User | null }) {
  const { t } = useWords();
  const rights = booksRights(me);
  const views = bookViews(rights);
  const [view, setView] = useState<BookView>(views[0] ?? 'day');
  const chart = useChart();
  const [account, setAccount] = useState<{ key: string; name: string } | null>(null);
  const shown = views.includes(view) ? view : views[0];
  return (
    <main className="screen">
      <div className="chips" role="tablist" aria-label={t('bk.report')}>
        {views.map((v) => (
          <button key={v} role="tab" aria-selected={v === shown} className={v === shown ? 'chip on' : 'chip'} onClick={() => setView(v)}>{t(`bv.${v}`)}</button>
        ))}
      </div>
      {shown === 'ledger' && <LedgerView config={config} rights={rights} chart={chart} account={account} setAccount={setAccount} />}
      {shown === 'group' && (
        <GroupView config={config} rights={rights} chart={chart} openLedger={(key, name) => { setAccount({ key, name }); setView('ledger'); }} />
      )}
      {shown === 'day' && <DayBookView config={config} rights={rights} />}
      {shown === 'dayVouchers' && <DayVouchersView config={config} />}
      {shown === 'cash' && <CashBookView config={config} rights={rights} />}
      {shown === 'statements' && <StatementsView config={config} />}
      {shown === 'year' && <YearView config={config} rights={rights} />}
    </main>
  );
}
