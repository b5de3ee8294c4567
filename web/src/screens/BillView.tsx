import { useEffect, useMemo, useRef, useState } from 'react';
import { newID } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import {
  cancelBody, cancelForm, mayCancel, mayEdit, mayReturn, maySetStatus, returnDraft, returnRows, returnTotal,
  standing, statusName, statusesOf, type CancelForm,
} from '../lib/billactions';
import { paymentsOf, saleBody, today } from '../lib/counter';
import { isWordKey, useWords } from '../lib/i18n';
import { convertDraft, intoTypes, isReturn, returnDraftOf, stockWay, type GoodsDraft } from '../lib/goods';
import { permsOf } from '../lib/rights';
import { formatMoney, parseMoney, parseQty } from '../lib/money';
import { formatQty } from '../lib/stock';
import { billNo, type Config, type Sale, type User } from '../lib/types';
import { PrintBill } from '../components/PrintBill';
import { SendOnWhatsApp } from './WhatsApp';

type Panel = '' | 'cancel' | 'return';

// One stored bill: its lines and totals, its printing, and what the user's
// rights allow: its status, a change at the counter, a cancellation and a
// return of goods.
export function BillView({ sale, config, me, note, onEdit, onGoods, onChanged, onClose }: {
  sale: Sale; config: Config; me: User | null; note?: string;
  onEdit?: (s: Sale) => void; onGoods?: (d: GoodsDraft) => void; onChanged: (s: Sale) => void; onClose: () => void;
}) {
  const { t } = useWords();
  const [panel, setPanel] = useState<Panel>('');
  const calls = useCalls();
  const [done, setDone] = useState(note ?? '');
  const money = (m: number) => formatMoney(m, config.company.currency);
  const statuses = statusesOf(config.company);
  const live = standing(sale);
  const rights = permsOf(me);
  const may = (v: string) => rights.vouchers.includes(v);
  const typeName = (v: string) => {
    const k = `v.${v}`;
    return isWordKey(k) ? t(k) : v;
  };

  const setStatus = (status: string) =>
    calls.run(() => api('PUT /api/sales/{id}/status', { params: { id: sale.id }, body: { status } }), onChanged);

  const mayTakeBack = live && sale.vtype === 'sale' && mayReturn(me);
  // Opened by keys from the list, the bill is worked by keys: F4 prints,
  // Alt+R takes goods back, Esc closes.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.focus();
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.altKey && e.code === 'KeyR' && mayTakeBack) {
      e.preventDefault();
      setPanel('return');
    }
  };

  return (
    <div className="card billview" role="dialog" aria-label={billNo(sale)} tabIndex={-1} ref={box} onKeyDown={onKey}>
      <h2>
        {billNo(sale)} · {sale.billDate}
        {sale.cancelled && <span className="badge cancelled"> {t('cancelled', sale.cancelled)}</span>}
      </h2>
      {done && <p className="ok">{done}</p>}
      {(sale.partyName || sale.partyMobile) && <p>{[sale.partyName, sale.partyMobile].filter(Boolean).join(' · ')}</p>}
      <div className="lines-wrap">
        <table className="list">
          <tbody>
            {sale.lines.map((l) => (
              <tr key={l.ln}>
                <td>{l.name}</td>
                <td className="num">
                  {l.qty} {l.unit}
                </td>
                <td className="num">{money(l.price)}</td>
                <td className="num">{money(l.amount)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p>
        {t('total')} {money(sale.total)} · {t('paid')} {money(sale.paid)} · {t('due')} {money(sale.due)}
      </p>
      {maySetStatus(me) && statuses.length > 0 && (
        <label>
          {t('status')}
          <select name="status" value={sale.status ?? ''} onChange={(e) => void setStatus(e.target.value)}>
            <option value="">{t('noStatus')}</option>
            {statuses.map((st) => (
              <option key={st.id} value={st.id}>
                {statusName(st, t)}
              </option>
            ))}
          </select>
        </label>
      )}
      <PrintBill saleId={sale.id} hotKey="F4" />
      {live && <SendOnWhatsApp kind={sale.vtype || 'sale'} refId={sale.id} />}
      <div className="actions">
        {live && mayEdit(me) && onEdit && <button onClick={() => onEdit(sale)}>{t('edit')}</button>}
        {live && mayCancel(me) && <button onClick={() => setPanel(panel === 'cancel' ? '' : 'cancel')}>{t('cancelBill')}</button>}
        {mayTakeBack && (
          <button aria-keyshortcuts="Alt+R" onClick={() => setPanel(panel === 'return' ? '' : 'return')}>{t('returnGoods')}</button>
        )}
        {live && onGoods && intoTypes(sale.vtype, may).map((into) => (
          <button key={into} onClick={() => onGoods(convertDraft(sale, into, newID(), today(), config.company))}>{t('gd.makeInto', typeName(into))}</button>
        ))}
        {live && onGoods && sale.vtype !== 'sale' && !isReturn(sale.vtype) && stockWay(sale.vtype) !== 0 && may(`${sale.vtype}_return`) && (
          <button onClick={() => onGoods(returnDraftOf(sale, newID(), today(), config.company))}>{t('returnGoods')}</button>
        )}
        <button onClick={onClose}>{t('close')}</button>
      </div>
      <CallError calls={calls} />
      {panel === 'cancel' && (
        <CancelPanel sale={sale} currency={config.company.currency} onDone={(s) => { setPanel(''); onChanged(s); }} onKeep={() => setPanel('')} />
      )}
      {panel === 'return' && (
        <ReturnPanel sale={sale} config={config} onDone={(msg) => {
          setPanel('');
          setDone(msg);
          // What is left to return changed: the bill is read again.
          void calls.run(() => api('GET /api/sales/{id}', { params: { id: sale.id } }), onChanged);
        }} />
      )}
    </div>
  );
}

function CancelPanel({ sale, currency, onDone, onKeep }: {
  sale: Sale; currency: string; onDone: (s: Sale) => void; onKeep: () => void;
}) {
  const { t } = useWords();
  const [f, setF] = useState<CancelForm>(() => cancelForm(sale, today()));
  const [refundText, setRefundText] = useState(formatMoney(sale.paid, currency).replace(/,/g, ''));
  const calls = useCalls();
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const refund = parseMoney(refundText);
    if (refund === null) {
      calls.fail(`${t('refund')}?`);
      return;
    }
    // A refusal shows why the bill cannot be cancelled, in the screen's words.
    await calls.run(() => api('POST /api/sales/{id}/cancel', { params: { id: sale.id }, body: cancelBody({ ...f, refund }) }), onDone);
  };
  return (
    <form className="card inner" onSubmit={submit} aria-label={t('cancelBill')}>
      <label>
        {t('cancelDate')}
        <input type="date" name="cancelDate" value={f.date} onChange={(e) => setF({ ...f, date: e.target.value })} />
      </label>
      <label>
        {t('refund')}
        <input name="refund" inputMode="decimal" value={refundText} onChange={(e) => setRefundText(e.target.value)} />
      </label>
      <label>
        {t('refundMode')}
        <select name="refundMode" value={f.mode} onChange={(e) => setF({ ...f, mode: e.target.value as CancelForm['mode'] })}>
          <option value="cash">{t('cash')}</option>
          <option value="upi">{t('upi')}</option>
          <option value="card">{t('card')}</option>
        </select>
      </label>
      <label>
        {t('reason')}
        <input name="reason" maxLength={400} value={f.note} onChange={(e) => setF({ ...f, note: e.target.value })} />
      </label>
      <CallError calls={calls} retry={false} />
      <button type="submit" className="danger" disabled={calls.busy}>{t('confirmCancel')}</button>
      <button type="button" onClick={onKeep}>{t('keepBill')}</button>
    </form>
  );
}

// The bill's lines with how many of each may still come back; the return is
// a voucher of its own, saved with an id made here so a retry stores it once.
function ReturnPanel({ sale, config, onDone }: { sale: Sale; config: Config; onDone: (msg: string) => void }) {
  const { t } = useWords();
  const rows = useMemo(() => returnRows(sale), [sale]);
  const [texts, setTexts] = useState<Record<number, string>>({});
  const [mode, setMode] = useState<'cash' | 'upi' | 'card'>('cash');
  const [id] = useState(() => newID());
  const calls = useCalls();
  const picks: Record<number, number> = {};
  // The first line that cannot come back, told with its item and its limit.
  let bad = '';
  for (const r of rows) {
    const txt = (texts[r.line.ln] ?? '').trim();
    if (!txt) continue;
    const q = parseQty(txt);
    if (q === null) bad ||= t('badQty', r.line.name);
    else if (q > r.left) bad ||= t('returnTooMany', r.line.name, formatQty(r.left));
    else picks[r.line.ln] = q;
  }
  const draft = returnDraft(sale, picks, id);
  const total = returnTotal(draft, sale, config.company);
  const money = (m: number) => formatMoney(m, config.company.currency);
  const save = async () => {
    if (bad || draft.lines.length === 0) {
      calls.fail(bad || t('nothingToReturn'));
      return;
    }
    const withPay = { ...draft, pay: { cash: null, upi: null, card: null, [mode]: total } };
    const body = { ...saleBody(withPay, total, today()), payments: paymentsOf(withPay, total) };
    await calls.run(() => api('POST /api/sales', { body }), (saved) => onDone(t('returnSaved', billNo(saved))));
  };
  return (
    <div className="card inner" aria-label={t('returnGoods')}>
      <h3>{t('returnOf', billNo(sale))}</h3>
      <div className="lines-wrap">
        <table className="list">
          <thead>
            <tr>
              <th>{t('item')}</th>
              <th>{t('sold')}</th>
              <th>{t('canReturn')}</th>
              <th>{t('returnQty')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.line.ln}>
                <td>{r.line.name}</td>
                <td className="num">{r.line.qty}</td>
                <td className="num">{r.left}</td>
                <td>
                  <input
                    className={(() => {
                      const txt = (texts[r.line.ln] ?? '').trim();
                      const q = txt ? parseQty(txt) : 0;
                      return q === null || q > r.left ? 'cell bad' : 'cell';
                    })()}
                    name={`ret.${r.line.ln}`}
                    aria-label={`${t('returnQty')} ${r.line.name}`}
                    inputMode="decimal"
                    disabled={r.left <= 0}
                    autoFocus={r === rows.find((x) => x.left > 0)}
                    value={texts[r.line.ln] ?? ''}
                    onChange={(e) => setTexts({ ...texts, [r.line.ln]: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key !== 'Enter') return;
                      e.preventDefault();
                      void save();
                    }}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p>
        {t('total')} <strong data-testid="returnTotal">{money(total)}</strong>
      </p>
      <label>
        {t('refundMode')}
        <select name="returnMode" value={mode} onChange={(e) => setMode(e.target.value as 'cash' | 'upi' | 'card')}>
          <option value="cash">{t('cash')}</option>
          <option value="upi">{t('upi')}</option>
          <option value="card">{t('card')}</option>
        </select>
      </label>
      <CallError calls={calls} retry={false} />
      <button className="primary" disabled={calls.busy} onClick={() => void save()}>{t('saveReturn')}</button>
    </div>
  );
}
