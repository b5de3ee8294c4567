import { useCallback, useEffect, useState } from 'react';
import { newID } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney, parseMoney } from '../lib/money';
import type { Config, User } from '../lib/types';

export interface DueBill {
  id: string;
  vtype: string;
  no: string;
  date: string;
  total: number;
  due: number;
  sign: number;
}

export interface Dues {
  party: { id: string; name: string; balance: number };
  opening: number;
  bills: DueBill[];
  freeIn: number;
  freeOut: number;
}

export interface ChartAccount {
  id: string;
  name: string;
  groupId: string;
}

export type MoneyKind = 'receipt' | 'payment';

// Who may take money against bills here, and who may settle free money.
export function duesRights(me: User | null | undefined) {
  const owner = !me || me.role === 'admin';
  const p = me?.perms ?? {};
  const vouchers = Array.isArray(p.vouchers) ? (p.vouchers as string[]) : [];
  const kinds = (['receipt', 'payment'] as MoneyKind[]).filter((k) => owner || vouchers.includes(k));
  return { kinds, link: owner || p.editBills === true };
}

// The bills a voucher of this kind can settle: money in settles the party's
// bills to us, money out the bills we owe.
export function billsFor(kind: MoneyKind, bills: DueBill[]): DueBill[] {
  const sign = kind === 'receipt' ? 1 : -1;
  return bills.filter((b) => b.sign === sign && b.due > 0);
}

export interface MoneyDraft {
  kind: MoneyKind;
  date: string;
  money: string;
  amount: string;
  narration: string;
  ticked: Record<string, string>;
}

// The voucher sent for a draft, or the key of the word that says what is wrong.
export function moneyVoucher(partyId: string, d: MoneyDraft, id: string): { body?: Record<string, unknown>; problem?: WordKey; field?: WordKey } {
  const amount = parseMoney(d.amount);
  if (amount === null || amount <= 0) return { problem: 'badMoney', field: 'amount' };
  const bills: { saleId: string; amount: number }[] = [];
  for (const [saleId, text] of Object.entries(d.ticked)) {
    const a = parseMoney(text);
    if (a === null || a <= 0) return { problem: 'badMoney', field: 'againstBill' };
    bills.push({ saleId, amount: a });
  }
  const body: Record<string, unknown> = {
    id, kind: d.kind, money: d.money, lines: [{ account: `p:${partyId}`, amount }],
  };
  if (d.date) body.date = d.date;
  if (d.narration.trim()) body.narration = d.narration.trim();
  if (bills.length) body.bills = bills;
  return { body };
}

// A party's unpaid bills and free money; money taken or paid against ticked
// bills, and free money settled against the oldest bills.
export function PartyDues({ partyId, config, me }: { partyId: string; config: Config; me?: User | null }) {
  const { t } = useWords();
  const rights = duesRights(me);
  const currency = config.company.currency;
  const money = (m: number) => formatMoney(m, currency);
  const [d, setD] = useState<Dues | null>(null);
  const [accounts, setAccounts] = useState<ChartAccount[]>([]);
  const [draft, setDraft] = useState<MoneyDraft | null>(null);
  const reading = useCalls();
  const acting = useCalls();
  const busy = acting.busy;
  const [note, setNote] = useState('');
  // One id per voucher being typed: a retry after a lost answer is stored once.
  const [voucherId, setVoucherId] = useState(newID);

  const allowed = rights.kinds.length > 0;
  const { run } = reading;
  const load = useCallback(async () => {
    // Nothing is asked for a user who could not act on the answer.
    if (!allowed) return;
    await run(() => api('GET /api/parties/{id}/dues', { params: { id: partyId } }), setD);
  }, [partyId, allowed, run]);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales', 'entries', 'parties'], load);

  const start = async (kind: MoneyKind) => {
    setNote('');
    await acting.run(
      async () => {
        if (!accounts.length) {
          const c = await api('GET /api/accounts');
          setAccounts(c.accounts.filter((a) => a.groupId === 'cash_in_hand' || a.groupId === 'bank_accounts'));
        }
        return kind;
      },
      () => {
        setVoucherId(newID());
        setDraft({ kind, date: '', money: 'cash', amount: '', narration: '', ticked: {} });
      },
    );
  };
  const save = async () => {
    if (!draft) return;
    const v = moneyVoucher(partyId, draft, voucherId);
    const body = v.body;
    if (!body) {
      acting.fail(t(v.problem!, t(v.field!)));
      return;
    }
    const saved = await acting.run(() => api('POST /api/entries', { body }));
    if (!saved) return;
    setDraft(null);
    setNote(t('voucherSaved', `${saved.series}-${saved.no}`));
    await load();
  };
  const link = () =>
    acting.run(
      () => api('POST /api/parties/{id}/dues/link', { params: { id: partyId } }),
      (got) => {
        setD(got);
        setNote(t('freeLinked'));
      },
    );
  if (!allowed) return null;
  const tick = (b: DueBill, on: boolean) => {
    if (!draft) return;
    const ticked = { ...draft.ticked };
    if (on) ticked[b.id] = String(b.due / 100);
    else delete ticked[b.id];
    setDraft({ ...draft, ticked });
  };
  const shown = d ? (draft ? billsFor(draft.kind, d.bills) : d.bills.filter((b) => b.due > 0)) : [];

  return (
    <section aria-label={t('dues')}>
      <h3>{t('dues')}</h3>
      <CallError calls={acting.error ? acting : reading} />
      {note && <p className="ok" role="status">{note}</p>}
      {d && (
        <>
          <p data-testid="duesSums">
            {d.opening !== 0 && <>{t('opening')} {money(d.opening)} · </>}
            {t('freeIn')} {money(d.freeIn)} · {t('freeOut')} {money(d.freeOut)}
          </p>
          {(d.freeIn > 0 || d.freeOut > 0) && rights.link && (
            <button disabled={busy} onClick={() => void link()}>{t('linkFree')}</button>
          )}
          <div className="lines-wrap">
            <table className="list" data-testid="dueBills">
              <thead>
                <tr>{draft && <th>{t('against')}</th>}<th>{t('billNo')}</th><th>{t('date')}</th><th>{t('total')}</th><th>{t('due')}</th></tr>
              </thead>
              <tbody>
                {shown.map((b) => (
                  <tr key={b.id}>
                    {draft && (
                      <td>
                        <input type="checkbox" aria-label={b.no} checked={b.id in draft.ticked} onChange={(e) => tick(b, e.target.checked)} />
                        {b.id in draft.ticked && (
                          <input className="cell" name={`against-${b.id}`} inputMode="decimal" value={draft.ticked[b.id]}
                            onChange={(e) => setDraft({ ...draft, ticked: { ...draft.ticked, [b.id]: e.target.value } })} />
                        )}
                      </td>
                    )}
                    <td>{b.no}</td>
                    <td>{b.date}</td>
                    <td className="num">{money(b.total)}</td>
                    <td className="num">{money(b.due)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
      {!draft && (
        <div className="row">
          {rights.kinds.map((k) => (
            <button key={k} onClick={() => void start(k)}>{t(k === 'receipt' ? 'takeMoney' : 'payMoney')}</button>
          ))}
        </div>
      )}
      {draft && (
        <div className="toolbar" role="form" aria-label={t(draft.kind === 'receipt' ? 'takeMoney' : 'payMoney')}>
          <label>{t('amount')} <input name="voucherAmount" inputMode="decimal" value={draft.amount} onChange={(e) => setDraft({ ...draft, amount: e.target.value })} /></label>
          <label>{t('moneyAccount')}
            <select name="voucherMoney" value={draft.money} onChange={(e) => setDraft({ ...draft, money: e.target.value })}>
              {(accounts.length ? accounts : [{ id: 'cash', name: t('cash'), groupId: 'cash_in_hand' }]).map((a) => (
                <option key={a.id} value={a.id}>{a.name}</option>
              ))}
            </select>
          </label>
          <label>{t('date')} <input type="date" name="voucherDate" value={draft.date} onChange={(e) => setDraft({ ...draft, date: e.target.value })} /></label>
          <label>{t('narration')} <input name="voucherNarration" value={draft.narration} onChange={(e) => setDraft({ ...draft, narration: e.target.value })} /></label>
          <button disabled={busy} onClick={() => void save()}>{t('save')}</button>
          <button className="link" onClick={() => setDraft(null)}>{t('cancel')}</button>
        </div>
      )}
    </section>
  );
}
