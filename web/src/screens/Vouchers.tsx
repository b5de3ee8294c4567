import { useCallback, useEffect, useState } from 'react';
import { newID } from '../lib/api';
import { useCalls } from '../lib/calls';
import { api, filled } from '../lib/routes';
import { blankLine, booksRights, draftOf, entriesQuery, entryBody, entryPage, moneyAccounts, newDraft, type BooksRights, type EntryDraft, type EntryFilter, type LineDraft } from '../lib/books';
import { useTopics } from '../lib/events';
import { isWordKey, useWords, type WordKey } from '../lib/i18n';
import { formatMoney, percent } from '../lib/money';
import type { Config, User } from '../lib/types';
import { entryKinds, type Chart, type Entry, type EntryKind, type EntrySummary } from '../lib/types-books';
import { LedgerPicker } from './BookPicker';

// The name of a voucher or bill type in the screen's language.
export function useTypeName() {
  const { t } = useWords();
  return (type: string) => {
    const k = `v.${type}`;
    return isWordKey(k) ? t(k) : type;
  };
}

export function useChart() {
  const [chart, setChart] = useState<Chart | null>(null);
  const load = useCallback(() => {
    api('GET /api/accounts').then(setChart).catch(() => setChart(null));
  }, []);
  useEffect(load, [load]);
  useTopics(['accounts', 'account-groups'], load);
  return chart;
}

function EntryLineRow({ d, l, i, chart, tax, set, remove }: {
  d: EntryDraft; l: LineDraft; i: number; chart: Chart | null; tax: boolean;
  set: (n: Partial<LineDraft>) => void; remove: () => void;
}) {
  const { t } = useWords();
  const moneyOnly = d.kind === 'contra';
  const ids = new Set(chart ? moneyAccounts(chart).map((a) => a.id) : []);
  return (
    <fieldset aria-label={`${t('bk.line')} ${i + 1}`} data-testid="entryLine">
      <div className="toolbar">
        <LedgerPicker chart={chart} value={l.name} label={t('bk.account')} name={`lineAccount${i}`} parties={!moneyOnly}
          only={moneyOnly ? (a) => ids.has(a.id) : undefined}
          onPick={(account, name) => {
            // The account's latest rate and reverse charge come with it, as typed last time.
            const a = chart?.accounts.find((x) => x.id === account);
            const rate = a && a.taxBp != null && tax ? percent(a.taxBp) : l.rate;
            set({ account, name, rate: a?.taxBp === 0 ? '' : rate, rcm: a ? a.rcm && d.kind !== 'receipt' : false });
          }} />
        {d.kind === 'journal' && (
          <label>{t('bk.side')}
            <select name={`lineSide${i}`} value={l.side} onChange={(e) => set({ side: e.target.value as 'dr' | 'cr' })}>
              <option value="dr">{t('debit')}</option>
              <option value="cr">{t('credit')}</option>
            </select>
          </label>
        )}
        <label>{t('amount')} <input name={`lineAmount${i}`} inputMode="decimal" value={l.amount} onChange={(e) => set({ amount: e.target.value })} /></label>
        {tax && <label>{t('taxRate')} <input name={`lineRate${i}`} className="cell" inputMode="decimal" value={l.rate} onChange={(e) => set({ rate: e.target.value })} /></label>}
        {tax && d.kind !== 'receipt' && (
          <label className="choice"><input type="checkbox" name={`lineRcm${i}`} checked={l.rcm} onChange={(e) => set({ rcm: e.target.checked })} /> {t('bk.reverseCharge')}</label>
        )}
        {tax && d.kind !== 'receipt' && (
          <label className="choice"><input type="checkbox" name={`lineNoCredit${i}`} checked={l.noCredit} onChange={(e) => set({ noCredit: e.target.checked })} /> {t('bk.noCredit')}</label>
        )}
        <label>{t('bk.lineNote')} <input name={`lineNote${i}`} value={l.note} onChange={(e) => set({ note: e.target.value })} /></label>
        {d.lines.length > 1 && <button className="link" aria-label={`${t('bk.removeLine')} ${i + 1}`} onClick={remove}>{t('bk.removeLine')}</button>}
      </div>
    </fieldset>
  );
}

// Typing a new voucher or changing a stored one.
export function EntryForm({ draft, config, chart, onSaved, onCancel }: {
  draft: EntryDraft; config: Config; chart: Chart | null; onSaved: (e: Entry) => void; onCancel: () => void;
}) {
  const { t } = useWords();
  const [d, setD] = useState(draft);
  const calls = useCalls();
  const { busy, error } = calls;
  const set = (n: Partial<EntryDraft>) => setD({ ...d, ...n });
  const setLine = (i: number, n: Partial<LineDraft>) => set({ lines: d.lines.map((l, j) => (j === i ? { ...l, ...n } : l)) });
  const company = config.company;
  const taxed = company.taxSystem !== 'none' && company.gstScheme !== 'composition';
  const tax = taxed && d.kind !== 'contra';
  const gst = company.taxSystem === 'gst' && (company.country ?? 'IN') === 'IN';
  const money = chart ? moneyAccounts(chart) : [];
  const save = async () => {
    const got = entryBody(d);
    if ('problem' in got) {
      calls.fail(t(got.problem, t(got.field)));
      return;
    }
    await calls.run(
      () => (d.stored ? api('PUT /api/entries/{id}', { params: { id: d.id }, body: got.body }) : api('POST /api/entries', { body: got.body })),
      onSaved,
    );
  };
  const kindName = t(`v.${d.kind}` as WordKey);
  return (
    <div className="card" role="form" aria-label={d.stored ? t('bk.changeVoucher') : kindName}>
      <h3>{d.stored ? `${t('bk.changeVoucher')}: ${kindName}` : kindName}</h3>
      <div className="toolbar">
        <label>{t('date')} <input type="date" name="entryDate" value={d.date} onChange={(e) => set({ date: e.target.value })} /></label>
        {d.kind !== 'journal' && (
          <label>{d.kind === 'receipt' ? t('bk.moneyIn') : t('bk.moneyOut')}
            <select name="entryMoney" value={d.money} onChange={(e) => set({ money: e.target.value })}>
              {!money.some((a) => a.id === d.money) && d.money && <option value={d.money}>{d.money}</option>}
              {money.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
            </select>
          </label>
        )}
        <label>{t('bk.refNo')} <input name="entryRef" value={d.ref} onChange={(e) => set({ ref: e.target.value })} /></label>
        {tax && (
          <label>{t('bk.amountsAre')}
            <select name="entryPriceMode" value={d.priceMode} onChange={(e) => set({ priceMode: e.target.value as EntryDraft['priceMode'] })}>
              <option value="inclusive">{t('bk.withTax')}</option>
              <option value="exclusive">{t('bk.beforeTax')}</option>
            </select>
          </label>
        )}
        {tax && gst && (
          <label>{t('bk.place')}
            <select name="entryPlace" value={d.place} onChange={(e) => set({ place: e.target.value as EntryDraft['place'] })}>
              <option value="">{t('bk.placeFromParty')}</option>
              <option value="local">{t('bk.placeLocal')}</option>
              <option value="inter">{t('bk.placeInter')}</option>
            </select>
          </label>
        )}
      </div>
      {d.lines.map((l, i) => (
        <EntryLineRow key={i} d={d} l={l} i={i} chart={chart} tax={tax} set={(n) => setLine(i, n)}
          remove={() => set({ lines: d.lines.filter((_, j) => j !== i) })} />
      ))}
      <button onClick={() => set({ lines: [...d.lines, { ...blankLine(), side: d.kind === 'journal' ? 'cr' : 'dr' }] })}>{t('bk.addLine')}</button>
      <div className="toolbar">
        {(d.kind === 'payment' || d.kind === 'receipt') && (
          <label>{d.kind === 'payment' ? t('bk.tdsKept') : t('bk.tdsByCustomer')} <input name="entryTds" inputMode="decimal" value={d.tds} onChange={(e) => set({ tds: e.target.value })} /></label>
        )}
        {d.kind === 'receipt' && taxed && (
          <label>{t('bk.advanceRate')} <input name="entryAdvRate" className="cell" inputMode="decimal" value={d.advRate} onChange={(e) => set({ advRate: e.target.value })} /></label>
        )}
        <label>{t('narration')} <textarea name="entryNarration" value={d.narration} onChange={(e) => set({ narration: e.target.value })} /></label>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="row">
        <button className="primary" disabled={busy} onClick={() => void save()}>{t('save')}</button>
        <button className="link" onClick={onCancel}>{t('cancel')}</button>
      </div>
    </div>
  );
}

// One stored voucher with every figure the server gives.
function EntryView({ id, config, rights, onEdit, onGone, onClose }: {
  id: string; config: Config; rights: BooksRights; onEdit: (e: Entry) => void; onGone: () => void; onClose: () => void;
}) {
  const { t } = useWords();
  const typeName = useTypeName();
  const currency = config.company.currency;
  const money = (m: number) => formatMoney(m, currency);
  const [e, setE] = useState<Entry | null>(null);
  const calls = useCalls();
  const { run, error } = calls;
  const [asking, setAsking] = useState(false);
  const load = useCallback(() => run(() => api('GET /api/entries/{id}', { params: { id } }), setE), [id, run]);
  useEffect(() => {
    void load();
  }, [load]);
  const remove = () => run(() => api('DELETE /api/entries/{id}', { params: { id } }), onGone);
  const split = e?.gstSplit === 1 ? t('bk.placeLocal') : e?.gstSplit === 2 ? t('bk.placeInter') : '';
  const lineKind = (ln: number) => (ln === 0 ? t('bk.moneySide') : ln === 98 ? t('bk.advanceTax') : ln === 99 ? 'TDS' : '');
  return (
    <div className="card" role="dialog" aria-label={e ? `${typeName(e.kind)} ${e.series}-${e.no}` : t('bk.voucher')}>
      {error && <p className="error" role="alert">{error}</p>}
      {e && (
        <>
          <div className="row">
            <h3>{typeName(e.kind)} {e.series}-{e.no}</h3>
            {rights.edit(e.kind) && <button onClick={() => onEdit(e)}>{t('edit')}</button>}
            {rights.edit(e.kind) && !asking && <button className="danger" onClick={() => setAsking(true)}>{t('bk.cancelVoucher')}</button>}
            <button className="link" onClick={onClose}>{t('close')}</button>
          </div>
          {asking && (
            <p className="warn" role="alert">
              {t('bk.cancelVoucherSure')} <button className="danger" onClick={() => void remove()}>{t('bk.cancelVoucher')}</button>{' '}
              <button className="link" onClick={() => setAsking(false)}>{t('bk.keepVoucher')}</button>
            </p>
          )}
          <dl className="totals" data-testid="entryFacts">
            <dt>{t('date')}</dt><dd>{e.date}</dd>
            {e.moneyName && <><dt>{e.kind === 'receipt' ? t('bk.moneyIn') : t('bk.moneyOut')}</dt><dd>{e.moneyName}</dd></>}
            {e.partyName && <><dt>{t('party')}</dt><dd>{e.partyName}</dd></>}
            {e.ref && <><dt>{t('bk.refNo')}</dt><dd>{e.ref}</dd></>}
            <dt>{t('bk.amountsAre')}</dt><dd>{e.priceMode === 'exclusive' ? t('bk.beforeTax') : t('bk.withTax')}</dd>
            {split && <><dt>{t('bk.place')}</dt><dd>{split}</dd></>}
            <dt>{t('tax')}</dt><dd>{money(e.tax)}</dd>
            {e.tds > 0 && <><dt>TDS</dt><dd>{money(e.tds)}</dd></>}
            <dt>{t('total')}</dt><dd className="grand">{money(e.total)}</dd>
            {e.words && <><dt>{t('bk.inWords')}</dt><dd>{e.words}</dd></>}
            {e.advBp > 0 && (
              <>
                <dt>{t('bk.advanceRate')}</dt><dd>{percent(e.advBp)}%</dd>
                <dt>{t('bk.advanceValue')}</dt><dd>{money(e.advValue)}</dd>
                <dt>{t('bk.advanceTax')}</dt><dd>{money(e.advTax)}</dd>
                <dt>{t('bk.advanceUsed')}</dt><dd>{money(e.advUsed)}</dd>
              </>
            )}
            {e.narration && <><dt>{t('narration')}</dt><dd>{e.narration}</dd></>}
            <dt>{t('bk.madeBy')}</dt><dd>{e.userName} · {e.createdAt}</dd>
            {e.editedAt && <><dt>{t('bk.changedAt')}</dt><dd>{e.editedAt}</dd></>}
          </dl>
          <div className="lines-wrap">
            <table className="list" data-testid="entryLines">
              <thead><tr><th>{t('bk.account')}</th><th>{t('debit')}</th><th>{t('credit')}</th><th>{t('taxRate')}</th><th>{t('tax')}</th><th>{t('bk.lineNote')}</th></tr></thead>
              <tbody>
                {e.lines.map((l) => (
                  <tr key={l.ln}>
                    <td>{l.name}{lineKind(l.ln) && <small> · {lineKind(l.ln)}</small>}</td>
                    <td className="num">{l.amount > 0 ? money(l.amount) : ''}</td>
                    <td className="num">{l.amount < 0 ? money(-l.amount) : ''}</td>
                    <td className="num">{l.taxBp ? `${percent(l.taxBp)}%` : ''}</td>
                    <td className="num">{l.tax ? money(l.tax) : ''}</td>
                    <td>{[l.rcm ? t('bk.reverseCharge') : '', l.noCredit ? t('bk.noCredit') : '', l.note].filter(Boolean).join(' · ')}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {e.bills.length > 0 && (
            <div className="lines-wrap">
              <table className="list" data-testid="entryBills">
                <thead><tr><th>{t('againstBill')}</th><th>{t('date')}</th><th>{t('amount')}</th></tr></thead>
                <tbody>
                  {e.bills.map((b) => (
                    <tr key={b.saleId || 'opening'}><td>{b.saleId ? b.no : t('opening')}</td><td>{b.date}</td><td className="num">{money(b.amount)}</td></tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </div>
  );
}

// Money vouchers: receipts, payments, cash and bank transfers and journals;
// the list with its search and workbook, one voucher, changing and cancelling.
export function Vouchers({ config, me }: { config: Config; me?: User | null }) {
  const { t, lang } = useWords();
  const typeName = useTypeName();
  const rights = booksRights(me);
  const currency = config.company.currency;
  const chart = useChart();
  const [f, setF] = useState<EntryFilter>({ kind: rights.allKinds ? '' : rights.kinds[0] ?? '', q: '', from: '', to: '' });
  const [limit, setLimit] = useState(entryPage);
  const [rows, setRows] = useState<EntrySummary[]>([]);
  const calls = useCalls();
  const { run, error } = calls;
  const [draft, setDraft] = useState<EntryDraft | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const load = useCallback(
    () => run(() => api('GET /api/entries', { query: filled({ kind: f.kind, q: f.q.trim(), from: f.from, to: f.to, limit: Math.min(limit, 500) }) }), setRows),
    [f, limit, run],
  );
  useEffect(() => {
    const id = setTimeout(() => void load(), 150);
    return () => clearTimeout(id);
  }, [load]);
  useTopics(['entries'], load);
  const change = (n: Partial<EntryFilter>) => {
    setLimit(entryPage);
    setF({ ...f, ...n });
  };
  const start = (kind: EntryKind) => {
    setOpen(null);
    setNote('');
    setDraft(newDraft(newID(), kind, config.company.priceMode));
  };
  return (
    <main className="screen">
      <div className="toolbar">
        {rights.kinds.map((k) => <button key={k} onClick={() => start(k)}>{t('bk.newVoucher', typeName(k))}</button>)}
      </div>
      {note && <p className="ok" role="status">{note}</p>}
      {draft && (
        <EntryForm key={draft.id + String(draft.stored)} draft={draft} config={config} chart={chart} onCancel={() => setDraft(null)}
          onSaved={(e) => {
            setDraft(null);
            setNote(t('voucherSaved', `${e.series}-${e.no}`));
            setOpen(e.id);
            void load();
          }} />
      )}
      {open && !draft && (
        <EntryView key={open} id={open} config={config} rights={rights}
          onEdit={(e) => { setNote(''); setDraft(draftOf(e)); }}
          onGone={() => { setOpen(null); setNote(t('bk.voucherCancelled')); void load(); }}
          onClose={() => setOpen(null)} />
      )}
      <div className="toolbar">
        <select name="entryKind" aria-label={t('bk.voucherKind')} value={f.kind} onChange={(e) => change({ kind: e.target.value as EntryFilter['kind'] })}>
          {rights.allKinds && <option value="">{t('bk.allVouchers')}</option>}
          {(rights.allKinds ? entryKinds : rights.kinds).map((k) => <option key={k} value={k}>{typeName(k)}</option>)}
        </select>
        <input name="entrySearch" placeholder={t('search')} aria-label={t('search')} value={f.q} onChange={(e) => change({ q: e.target.value })} />
        <label>{t('from')} <input type="date" name="entryFrom" value={f.from} onChange={(e) => change({ from: e.target.value })} /></label>
        <label>{t('to')} <input type="date" name="entryTo" value={f.to} onChange={(e) => change({ to: e.target.value })} /></label>
        {rights.download && <a className="button" href={`/api/entries${entriesQuery(f, 0, 'xlsx', lang)}`} download>{t('download')}</a>}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="lines-wrap">
        <table className="list" data-testid="entryList">
          <thead><tr><th>{t('date')}</th><th>{t('voucherNo')}</th><th>{t('bk.account')}</th><th>{t('bk.moneySide')}</th><th>{t('party')}</th><th>{t('bk.refNo')}</th><th>{t('narration')}</th><th>{t('tax')}</th><th>{t('amount')}</th></tr></thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} className="clickable" onClick={() => { setDraft(null); setNote(''); setOpen(r.id); }}>
                <td>{r.date}</td>
                <td>{typeName(r.kind)} {r.series}-{r.no}</td>
                <td>{r.head}{r.heads > 1 ? ` (+${r.heads - 1})` : ''}</td>
                <td>{r.moneyName}</td>
                <td>{r.partyName}</td>
                <td>{r.ref}</td>
                <td>{r.narration}</td>
                <td className="num">{r.tax ? formatMoney(r.tax, currency) : ''}</td>
                <td className="num">{formatMoney(r.total, currency)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {rows.length >= limit && limit < 500 && <button onClick={() => setLimit(limit + entryPage)}>{t('more')}</button>}
    </main>
  );
}
