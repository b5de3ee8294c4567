import { useCallback, useEffect, useRef, useState } from 'react';
import { query } from '../lib/api';
import { api } from '../lib/routes';
import { useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { isWordKey, useWords, type WordKey } from '../lib/i18n';
import { passbookText } from '../lib/books';
import { gstinProblem, isIndianParty, tidyTaxId } from '../lib/gstin';
import { formatMoney, parseMoney } from '../lib/money';
import type { Config, User } from '../lib/types';
import { PartyDues } from './PartyDues';
import { SendReportOnWhatsApp } from '../components/ReportOut';

export interface Party {
  id: string;
  name: string;
  mobile: string;
  groupId: string;
  opening: number;
  openingDate: string;
  attrs: Record<string, unknown>;
  balance: number;
}

export interface PartyPage {
  rows: Party[];
  total: number;
  sums?: { receive: number; pay: number };
}

interface Visit {
  id: string;
  vtype: string;
  billNo: string;
  billDate: string;
  total: number;
  due: number;
  status: string;
  lines: { name: string; unit: string; qty: number; amount: number }[];
}

export interface History {
  visits: Visit[];
  count: number;
  spent: number;
  first: string;
  last: string;
}

export interface LedgerRow {
  date: string;
  src: string;
  id: string;
  type: string;
  no: string;
  party: string;
  what: string;
  mode: string;
  note: string;
  // The other heads of a money voucher, and the bills it settles.
  others?: { id: string; name: string }[] | null;
  against?: string[];
  dr: number;
  cr: number;
  balance: number;
  lines?: { name: string; qty: number; free?: number; unit: string; rate: number; disc: number; taxBp: number; amount: number }[];
}

interface LedgerPeriod {
  from: string;
  to: string;
  count: number;
  dr: number;
  cr: number;
  balance: number;
}

export interface Ledger {
  id: string;
  name: string;
  from: string;
  to: string;
  opening: number;
  dr: number;
  cr: number;
  closing: number;
  total: number;
  rows: LedgerRow[];
  periods?: LedgerPeriod[];
}

export type PartyKind = '' | 'balance' | 'customers' | 'suppliers';
export interface PartyFilter {
  q: string;
  kind: PartyKind;
}

const pageSize = 50;

// The party list's query for a filter and page; the workbook takes the same
// filter and holds the whole list.
export function partiesQuery(f: PartyFilter, offset: number, format?: 'xlsx') {
  if (format) return query({ q: f.q.trim(), kind: f.kind, format });
  return query({ q: f.q.trim(), kind: f.kind, paged: true, limit: pageSize, offset });
}

export interface LedgerFilter {
  from: string;
  to: string;
  by: '' | 'day' | 'month';
  // The items of each bill under its row.
  detail?: boolean;
}

// A ledger's query: the party's ledger is the account "p:" and its id; the
// workbook comes in the screen's language.
export function ledgerQuery(account: string, f: LedgerFilter, offset: number, format?: 'xlsx', lang?: string) {
  const base = { id: account, from: f.from, to: f.to, by: f.by, detail: f.detail };
  if (format) return query({ ...base, format, lang });
  return query({ ...base, limit: pageSize, offset });
}

// What a user may do here: the owner all; staff by their rights.
export function partyRights(me: User | null | undefined) {
  const owner = !me || me.role === 'admin';
  const p = me?.perms ?? {};
  const parties = owner || p.parties === true;
  return { edit: parties, ledger: parties, download: owner || (parties && p.export === true) };
}

// Shown with the side the money lies on: a positive balance is owed to the
// shop; an account's balance says debit or credit instead.
export function BalanceText({ m, currency, drcr = false }: { m: number; currency: string; drcr?: boolean }) {
  const { t } = useWords();
  if (m === 0) return <>{formatMoney(0, currency)}</>;
  const side = drcr ? (m > 0 ? t('bk.dr') : t('bk.cr')) : m > 0 ? t('toReceive') : t('toPay');
  return (
    <>
      {formatMoney(Math.abs(m), currency)} <small>{side}</small>
    </>
  );
}

interface Draft {
  id?: string;
  name: string;
  mobile: string;
  groupId: string;
  opening: string;
  openingDate: string;
  city: string;
  country: string;
  taxId: string; // the GSTIN in India, else the VAT or tax number
  // Details this form does not show, sent back unchanged: a change replaces them all.
  kept?: Record<string, unknown>;
}

const emptyDraft: Draft = { name: '', mobile: '', groupId: 'debtors', opening: '', openingDate: '', city: '', country: '', taxId: '' };
const shownAttrs = ['city', 'country', 'taxId'];

function draftOf(p: Party): Draft {
  const a = p.attrs ?? {};
  const s = (k: string) => (typeof a[k] === 'string' ? (a[k] as string) : '');
  return {
    id: p.id, name: p.name, mobile: p.mobile, groupId: p.groupId || 'debtors',
    opening: p.opening ? String(p.opening / 100) : '', openingDate: p.openingDate,
    city: s('city'), country: s('country'), taxId: s('taxId'),
    kept: Object.fromEntries(Object.entries(a).filter(([k]) => !shownAttrs.includes(k))),
  };
}

// The body sent to save a party; null when the opening is no amount. The
// tax number goes where the returns, the place of supply and the printed
// bill read it.
export function partyBody(d: Draft): Record<string, unknown> | null {
  const opening = parseMoney(d.opening);
  if (opening === null) return null;
  const attrs: Record<string, unknown> = { ...(d.kept ?? {}) };
  if (d.city.trim()) attrs.city = d.city.trim();
  if (d.country.trim()) attrs.country = d.country.trim().toUpperCase();
  if (tidyTaxId(d.taxId)) attrs.taxId = tidyTaxId(d.taxId);
  return { name: d.name.trim(), mobile: d.mobile.trim(), groupId: d.groupId, opening, openingDate: d.openingDate, attrs };
}

// What is wrong with the typed tax number, in the screen's words; "" when
// nothing. Only an Indian party's number is a GSTIN with a form to check.
export function taxIdProblem(d: Draft, shopCurrency: string, t: (key: WordKey, ...args: (string | number)[]) => string): string {
  if (!isIndianParty(d.country, shopCurrency)) return '';
  const p = gstinProblem(d.taxId);
  return p ? t(p.key, ...p.args) : '';
}

function PartyForm({ draft, currency, onSaved, onCancel }: {
  draft: Draft; currency: string; onSaved: (p: Party) => void; onCancel: () => void;
}) {
  const { t } = useWords();
  const [d, setD] = useState(draft);
  const calls = useCalls();
  const { error, busy } = calls;
  const setError = calls.fail;
  // Shown once the field is left or a save is tried, not while it is typed.
  const [checkTax, setCheckTax] = useState(false);
  const taxInput = useRef<HTMLInputElement>(null);
  const set = (n: Partial<Draft>) => setD({ ...d, ...n });
  const taxProblem = taxIdProblem(d, currency, t);
  const save = async () => {
    if (taxProblem) {
      setCheckTax(true);
      taxInput.current?.focus();
      return;
    }
    const body = partyBody(d);
    if (!body) {
      setError(t('badMoney', t('opening')));
      return;
    }
    await calls.run(() => (d.id ? api('PUT /api/parties/{id}', { params: { id: d.id }, body }) : api('POST /api/parties', { body })), onSaved);
  };
  return (
    <div className="card" role="form" aria-label={d.id ? t('editParty') : t('newParty')}>
      <h3>{d.id ? t('editParty') : t('newParty')}</h3>
      <div className="toolbar">
        <label>{t('name')} <input name="partyName" value={d.name} onChange={(e) => set({ name: e.target.value })} /></label>
        <label>{t('mobileNo')} <input name="partyMobile" inputMode="tel" value={d.mobile} onChange={(e) => set({ mobile: e.target.value })} /></label>
        <label>{t('group')}
          <select name="partyGroup" value={d.groupId} onChange={(e) => set({ groupId: e.target.value })}>
            <option value="debtors">{t('customers')}</option>
            <option value="creditors">{t('suppliers')}</option>
          </select>
        </label>
        <label>{t('opening')} <input name="partyOpening" inputMode="decimal" value={d.opening} onChange={(e) => set({ opening: e.target.value })} /></label>
        <label>{t('openingDate')} <input type="date" name="partyOpeningDate" value={d.openingDate} onChange={(e) => set({ openingDate: e.target.value })} /></label>
        <label>{t('city')} <input name="partyCity" value={d.city} onChange={(e) => set({ city: e.target.value })} /></label>
        <label>{t('countryCode')} <input name="partyCountry" maxLength={2} value={d.country} onChange={(e) => set({ country: e.target.value })} /></label>
        <label>{t('taxId')}
          <input ref={taxInput} name="partyTaxId" autoCapitalize="characters" value={d.taxId} aria-invalid={checkTax && !!taxProblem}
            aria-describedby={checkTax && taxProblem ? 'partyTaxIdProblem' : undefined}
            onChange={(e) => set({ taxId: e.target.value })} onBlur={() => setCheckTax(true)} />
          {checkTax && taxProblem && <small id="partyTaxIdProblem" className="error fieldproblem" role="alert">{taxProblem}</small>}
        </label>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="row">
        <button disabled={busy} onClick={() => void save()}>{t('save')}</button>
        <button className="link" onClick={onCancel}>{t('cancel')}</button>
      </div>
    </div>
  );
}

// The ledger of a party or an account with its running balance, folded by
// day or month on request.
export function AccountLedger({ account, config, canDownload, drcr = false, onOpen, sendTo }: {
  account: string; config: Config; canDownload: boolean; drcr?: boolean; onOpen?: (row: LedgerRow) => void;
  // A party's statement can go to the party on WhatsApp.
  sendTo?: { mobile: string; name: string };
}) {
  const { t, lang } = useWords();
  const currency = config.company.currency;
  const money = (m: number) => (m ? formatMoney(m, currency) : '');
  const [f, setF] = useState<LedgerFilter>({ from: '', to: '', by: '' });
  const [offset, setOffset] = useState(0);
  const [l, setL] = useState<Ledger | null>(null);
  const { run, error } = useCalls();
  const load = useCallback(
    () =>
      run(
        () => api('GET /api/ledger', { search: ledgerQuery(account, f, offset) }),
        (got) => setL((old) => (offset === 0 || !old ? got : { ...got, rows: [...old.rows, ...got.rows] })),
      ),
    [account, f, offset, run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales', 'entries', 'parties'], () => {
    setOffset(0);
    void load();
  });
  const change = (n: Partial<LedgerFilter>) => {
    setOffset(0);
    setF({ ...f, ...n });
  };
  const sheet = useRef<HTMLElement>(null);
  return (
    <section aria-label={t('ledger')} ref={sheet}>
      <h3>{l && drcr ? `${t('ledger')}: ${l.name}` : t('ledger')}</h3>
      <div className="toolbar">
        <label>{t('from')} <input type="date" name="ledgerFrom" value={f.from} onChange={(e) => change({ from: e.target.value })} /></label>
        <label>{t('to')} <input type="date" name="ledgerTo" value={f.to} onChange={(e) => change({ to: e.target.value })} /></label>
        <label>{t('fold')}
          <select name="ledgerBy" value={f.by} onChange={(e) => change({ by: e.target.value as LedgerFilter['by'] })}>
            <option value="">{t('eachEntry')}</option>
            <option value="day">{t('byDay')}</option>
            <option value="month">{t('byMonth')}</option>
          </select>
        </label>
        <label className="choice"><input type="checkbox" name="ledgerDetail" checked={!!f.detail} onChange={(e) => change({ detail: e.target.checked })} /> {t('bk.showItems')}</label>
        {canDownload && <a className="button" href={`/api/ledger${ledgerQuery(account, f, 0, 'xlsx', lang)}`} download>{t('download')}</a>}
      </div>
      {canDownload && sendTo && l && (
        <SendReportOnWhatsApp key={l.name} target={sheet} mobile={sendTo.mobile} name={sendTo.name}
          title={[`${t('ledger')}: ${l.name}`, l.from && l.to ? `${l.from} – ${l.to}` : ''].filter(Boolean).join(' ')} />
      )}
      {error && <p className="error" role="alert">{error}</p>}
      {l && (
        <>
          <p className="sums" data-testid="ledgerSums">
            {t('opening')} <BalanceText m={l.opening} currency={currency} drcr={drcr} /> · {t('debit')} {formatMoney(l.dr, currency)} · {t('credit')} {formatMoney(l.cr, currency)} · {t('closing')} <BalanceText m={l.closing} currency={currency} drcr={drcr} />
          </p>
          {l.periods ? (
            <div className="lines-wrap">
              <table className="list" data-testid="periods">
                <thead><tr><th>{t('from')}</th><th>{t('to')}</th><th>{t('entries')}</th><th>{t('debit')}</th><th>{t('credit')}</th><th>{t('balance')}</th></tr></thead>
                <tbody>
                  {l.periods.map((p) => (
                    <tr key={p.from}>
                      <td>{p.from}</td><td>{p.to}</td><td className="num">{p.count}</td>
                      <td className="num">{money(p.dr)}</td><td className="num">{money(p.cr)}</td>
                      <td className="num"><BalanceText m={p.balance} currency={currency} drcr={drcr} /></td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          ) : (
            <div className="lines-wrap">
              <table className="list" data-testid="ledgerRows">
                <thead><tr><th>{t('date')}</th><th>{t('voucherNo')}</th><th>{t('particulars')}</th><th>{t('debit')}</th><th>{t('credit')}</th><th>{t('balance')}</th></tr></thead>
                <tbody>
                  {l.rows.map((r, i) => (
                    <tr key={`${r.id}-${i}`} className={onOpen ? 'clickable' : undefined} onClick={onOpen ? () => onOpen(r) : undefined}>
                      <td>{r.date}</td>
                      <td>{r.no}</td>
                      <td>
                        {passbookText(r, t, isWordKey)}
                        {r.lines?.map((x, j) => (
                          <small key={j} className="hint" style={{ display: 'block' }}>
                            {x.name} {x.qty}{x.free ? ` + ${x.free}` : ''} {x.unit}{x.rate ? ` × ${formatMoney(x.rate, currency)}` : ''}{x.amount ? ` = ${formatMoney(x.amount, currency)}` : ''}
                          </small>
                        ))}
                      </td>
                      <td className="num">{money(r.dr)}</td>
                      <td className="num">{money(r.cr)}</td>
                      <td className="num"><BalanceText m={r.balance} currency={currency} drcr={drcr} /></td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {!l.periods && l.rows.length < l.total && <button onClick={() => setOffset(l.rows.length)}>{t('more')}</button>}
        </>
      )}
    </section>
  );
}

function PartyView({ party: listed, config, me, rights, onEdit, onClose }: {
  party: Party; config: Config; me?: User | null; rights: ReturnType<typeof partyRights>; onEdit: (p: Party) => void; onClose: () => void;
}) {
  const { t } = useWords();
  const currency = config.company.currency;
  // The party as the server has it now: money taken here moves its balance.
  const [party, setParty] = useState(listed);
  const [h, setH] = useState<History | null>(null);
  const id = listed.id;
  const { run, error } = useCalls();
  const load = useCallback(
    () =>
      run(
        () => Promise.all([api('GET /api/parties/{id}', { params: { id } }), api('GET /api/parties/{id}/history', { params: { id } })]),
        ([p, got]) => {
          setParty(p);
          setH(got);
        },
      ),
    [id, run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales', 'entries', 'parties'], load);
  return (
    <div className="card" role="dialog" aria-label={party.name}>
      <div className="row">
        <h2>{party.name}</h2>
        {rights.edit && <button onClick={() => onEdit(party)}>{t('edit')}</button>}
        <button className="link" onClick={onClose}>{t('close')}</button>
      </div>
      <p>
        {party.mobile} · {party.groupId === 'creditors' ? t('suppliers') : t('customers')} · {t('balance')} <BalanceText m={party.balance} currency={currency} />
      </p>
      {error && <p className="error" role="alert">{error}</p>}
      {h && (
        <section aria-label={t('history')}>
          <h3>{t('history')}</h3>
          <p data-testid="historySums">
            {t('visits')} {h.count} · {t('spent')} {formatMoney(h.spent, currency)}
            {h.first && <> · {t('firstVisit')} {h.first} · {t('lastVisit')} {h.last}</>}
          </p>
          <div className="lines-wrap">
            <table className="list">
              <thead><tr><th>{t('billNo')}</th><th>{t('date')}</th><th>{t('items')}</th><th>{t('total')}</th><th>{t('due')}</th></tr></thead>
              <tbody>
                {h.visits.map((v) => (
                  <tr key={v.id}>
                    <td>{v.billNo}</td>
                    <td>{v.billDate}</td>
                    <td>{v.lines.map((x) => `${x.name} ${x.qty} ${x.unit}`).join(', ')}</td>
                    <td className="num">{formatMoney(v.total, currency)}</td>
                    <td className="num">{v.due ? formatMoney(v.due, currency) : ''}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
      <PartyDues partyId={party.id} config={config} me={me} />
      {rights.ledger && <AccountLedger account={`p:${party.id}`} config={config} canDownload={rights.download} sendTo={{ mobile: party.mobile, name: party.name }} />}
    </div>
  );
}

// The parties with their balances, one party's visits and ledger, and
// adding or changing a party.
export function Parties({ config, me }: { config: Config; me?: User | null }) {
  const { t } = useWords();
  const rights = partyRights(me);
  const currency = config.company.currency;
  const [f, setF] = useState<PartyFilter>({ q: '', kind: '' });
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<PartyPage>({ rows: [], total: 0 });
  const [open, setOpen] = useState<Party | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const { run, error } = useCalls();

  const load = useCallback(
    () =>
      run(
        () => api('GET /api/parties', { search: partiesQuery(f, offset) }),
        // Later pages carry no count or sums: those of the first page stay.
        (p) => setPage((old) => (offset === 0 ? p : { ...old, rows: [...old.rows, ...p.rows] })),
      ),
    [f, offset, run],
  );
  useEffect(() => {
    const id = setTimeout(() => void load(), 150);
    return () => clearTimeout(id);
  }, [load]);
  useTopics(['parties', 'sales', 'entries'], () => {
    setOffset(0);
    void load();
  });
  const change = (n: Partial<PartyFilter>) => {
    setOffset(0);
    setF({ ...f, ...n });
  };

  return (
    <main className="screen">
      <div className="toolbar">
        <input name="partySearch" placeholder={t('search')} value={f.q} onChange={(e) => change({ q: e.target.value })} />
        <select name="partyKind" aria-label={t('show')} value={f.kind} onChange={(e) => change({ kind: e.target.value as PartyKind })}>
          <option value="">{t('allParties')}</option>
          <option value="balance">{t('withBalance')}</option>
          <option value="customers">{t('customers')}</option>
          <option value="suppliers">{t('suppliers')}</option>
        </select>
        <button onClick={() => { setOpen(null); setDraft({ ...emptyDraft }); }}>{t('newParty')}</button>
        {rights.download && <a className="button" href={`/api/parties${partiesQuery(f, 0, 'xlsx')}`} download>{t('download')}</a>}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {draft && (
        <PartyForm key={draft.id ?? 'new'} draft={draft} currency={currency} onCancel={() => setDraft(null)}
          onSaved={(p) => {
            setDraft(null);
            setOpen(p);
            setOffset(0);
            void load();
          }} />
      )}
      {open && !draft && (
        <PartyView key={open.id} party={open} config={config} me={me} rights={rights}
          onEdit={(p) => setDraft(draftOf(p))} onClose={() => setOpen(null)} />
      )}
      {page.sums && (
        <p className="sums" data-testid="partySums">
          {page.total} {t('parties')} · {t('toReceive')} {formatMoney(page.sums.receive, currency)} · {t('toPay')} {formatMoney(page.sums.pay, currency)}
        </p>
      )}
      <div className="lines-wrap">
        <table className="list">
          <thead><tr><th>{t('name')}</th><th>{t('mobileNo')}</th><th>{t('balance')}</th></tr></thead>
          <tbody>
            {page.rows.map((p) => (
              <tr key={p.id} className="clickable" onClick={() => { setDraft(null); setOpen(p); }}>
                <td>{p.name}</td>
                <td>{p.mobile}</td>
                <td className="num"><BalanceText m={p.balance} currency={currency} /></td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {page.rows.length < page.total && <button onClick={() => setOffset(page.rows.length)}>{t('more')}</button>}
    </main>
  );
}
