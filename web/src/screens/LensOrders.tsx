import { useCallback, useEffect, useRef, useState } from 'react';
import { OfflineError, newID, query } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { formKeys, usePartKeys } from '../lib/formkeys';
import { useWords } from '../lib/i18n';
import {
  arrivalBody, lensFaults, lensForm, lensOrderBody, mayCustomerStatus, mayReceiveLens, type Eyes, type FormFault,
  type LensForm, type LensLine, type LensOrder, type Waiting,
} from '../lib/jobs';
import { statusName, statusesOf } from '../lib/billactions';
import { today } from '../lib/counter';
import { formatMoney } from '../lib/money';
import { billNo, type Config, type User } from '../lib/types';
import { SendOnWhatsApp } from './WhatsApp';
import { statusMessage, useWaiting } from './Jobs';
import '../components/counterScreens.css';
import './jobs.css';

const formKey = (company: string) => `zlm.lens.form.${company || 'main'}`;

// The form being typed stays in the browser until it is saved, so a reload
// or a restart of the main computer loses nothing.
function readForm(company: string): LensForm | null {
  try {
    return JSON.parse(localStorage.getItem(formKey(company)) ?? 'null') as LensForm | null;
  } catch {
    return null;
  }
}

// The optical shop's lens orders: a new one made from the customer's bill
// or order, and the list of those waiting for their lenses and just come,
// with the customer's order status beside each.
export function LensOrders({ config, me }: { config: Config; me: User | null }) {
  const { t, say } = useWords();
  const [list, setList] = useState<LensOrder[]>([]);
  const [days, setDays] = useState('30');
  const root = useRef<HTMLElement>(null);
  usePartKeys(root);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const statuses = statusesOf(config.company);
  const nameOf = (id: string) => (id ? statusName(statuses.find((s) => s.id === id) ?? { id, name: '' }, t) : t('noStatus'));

  // The list's reading fails on its own: a refused change stays on screen
  // while the list is read again after it.
  const reading = useCalls();
  const { run } = reading;
  const load = useCallback(() => run(() => api('GET /api/lens-orders', { query: { days: Number(days) || 30 } }), setList), [days, run]);
  useEffect(() => void load(), [load]);
  useTopics(['sales'], () => void load());

  const waiting = useWaiting(config.companyId, load);

  const setCustomerStatus = async (o: LensOrder, status: string) => {
    const no = o.forNo || o.forLiveId;
    try {
      const s = await api('PUT /api/sales/{id}/status', { params: { id: o.forLiveId }, body: { status } });
      const said = t('jb.moved', no, nameOf(s.status ?? ''));
      setNote(said);
      setError('');
      const phone = await statusMessage(o.forLiveId, s.status ?? '');
      if (phone) setNote(`${said} ${t('jb.waQueued', phone)}`);
    } catch (e) {
      if (e instanceof OfflineError) waiting.keep({ kind: 'saleStatus', id: o.forLiveId, no, status });
      else setError(t('jb.refused', no, say(e)));
    }
    void load();
  };

  const arrived = async (o: LensOrder) => {
    try {
      const order = await api('GET /api/sales/{id}', { params: { id: o.id } });
      const p = await api('POST /api/sales', { body: arrivalBody(order, newID(), today()) });
      setNote(t('lens.cameSaved', billNo(p), billNo(o)));
      setError('');
    } catch (e) {
      setError(say(e));
    }
    void load();
  };

  return (
    <main ref={root} className="screen lens" onKeyDown={formKeys}>
      <h2>{t('lensOrders')}</h2>
      <p className="keys">{t('keysHint')}</p>
      <NewLensOrder config={config} onSaved={(msg) => { setNote(msg); void load(); }} keep={waiting.keep} />
      {note && <p className="ok" role="status">{note}</p>}
      {waiting.count > 0 && <p className="warn">{t('jb.waiting', waiting.count)}</p>}
      {waiting.refused.map((r) => <p key={r} className="error" role="alert">{r}</p>)}
      {error && <p className="error" role="alert">{error}</p>}
      <CallError calls={reading} />
      <div className="toolbar">
        <label data-part="g">
          {t('lens.days')} <kbd aria-hidden>Alt+G</kbd>
          <input name="lensDays" inputMode="numeric" value={days} onChange={(e) => setDays(e.target.value.replace(/\D/g, ''))} />
        </label>
      </div>
      {list.length === 0 && !error && !reading.error && <p>{t('lens.none')}</p>}
      <ul className="lenslist">
        {list.map((o) => (
          <li key={o.id} className="card" data-testid={`lens.${billNo(o)}`}>
            <strong>{billNo(o)}</strong> · {o.billDate} · {o.supplier || o.supplierMobile}
            <p>
              {t('lens.for')}: {[o.forNo, o.forName].filter(Boolean).join(' · ')}
              {o.needBy && <> · {t('lens.needBy')} {o.needBy}</>}
            </p>
            <p>{o.items} · {formatMoney(o.total, config.company.currency)}</p>
            <p data-testid="lensState">{o.arrived ? t('lens.arrived', o.arrivedOn, o.arrived) : t('lens.pending')}</p>
            {o.forGone && <p className="warn">{t('lens.gone')}</p>}
            <div className="actions">
              {o.forLiveId && !o.forGone && statuses.length > 0 && (
                <label>
                  {t('lens.customer')}
                  <select name="customerStatus" aria-label={t('jb.statusOf', o.forNo)} value={o.forStatus}
                    disabled={!mayCustomerStatus(me)} onChange={(e) => void setCustomerStatus(o, e.target.value)}>
                    <option value="">{t('noStatus')}</option>
                    {statuses.map((st) => <option key={st.id} value={st.id}>{statusName(st, t)}</option>)}
                  </select>
                </label>
              )}
              {!o.arrived && mayReceiveLens(me) && <button onClick={() => void arrived(o)}>{t('lens.came')}</button>}
              {!o.arrived && <SendOnWhatsApp kind="lens_order" refId={o.id} />}
            </div>
          </li>
        ))}
      </ul>
    </main>
  );
}

function NewLensOrder({ config, onSaved, keep }: { config: Config; onSaved: (msg: string) => void; keep: (w: Waiting) => void }) {
  const { t, say } = useWords();
  const company = config.companyId;
  const [form, setForm] = useState<LensForm | null>(() => readForm(company));
  const [no, setNo] = useState('');
  const [faults, setFaults] = useState<FormFault[]>([]);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (form) localStorage.setItem(formKey(company), JSON.stringify(form));
    else localStorage.removeItem(formKey(company));
  }, [form, company]);

  const faultAt = (field: string) => faults.find((f) => f.field === field);
  const problem = (field: string) => {
    const f = faultAt(field);
    return f ? <span id={`fault.${field}`} className="error fieldproblem" role="alert">{t(f.key)}</span> : null;
  };
  const marks = (field: string) => ({ 'aria-invalid': !!faultAt(field), 'aria-describedby': faultAt(field) ? `fault.${field}` : undefined });

  const find = async (e: React.FormEvent) => {
    e.preventDefault();
    const wanted = no.trim().toUpperCase();
    if (!wanted) return;
    try {
      const page = await api('GET /api/sales', { search: query({ q: wanted, types: 'sale,sale_order,sale_challan', paged: true, limit: 20 }) });
      const hit = page.rows.find((r) => billNo(r).toUpperCase() === wanted || String(r.billNo) === wanted);
      if (!hit) {
        setFaults([{ field: 'forBill', key: 'lens.noBill' }]);
        setError('');
        return;
      }
      const sale = await api('GET /api/sales/{id}', { params: { id: hit.id } });
      setForm(lensForm(sale, config.mask, newID()));
      setFaults([]);
      setError('');
    } catch (x) {
      setError(say(x));
    }
  };

  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!form || busy) return;
    const found = lensFaults(form);
    setFaults(found);
    if (found.length) {
      document.getElementsByName(found[0].field)[0]?.focus();
      return;
    }
    const body = lensOrderBody(form, today());
    setBusy(true);
    try {
      const saved = await api('POST /api/sales', { body });
      setForm(null);
      setNo('');
      setError('');
      onSaved(t('lens.saved', billNo(saved)));
    } catch (x) {
      if (x instanceof OfflineError) {
        // Sent again with the same id when the main computer is back.
        keep({ kind: 'order', id: form.id, no: form.forNo, body });
        setForm(null);
        setNo('');
      } else {
        setError(say(x));
      }
    } finally {
      setBusy(false);
    }
  };

  const setLine = (ln: number, change: Partial<LensLine>) =>
    setForm((f) => (f ? { ...f, lines: f.lines.map((l) => (l.ln === ln ? { ...l, ...change } : l)) } : f));

  return (
    <section className="card" aria-label={t('lens.new')}>
      <h3>{t('lens.new')}</h3>
      <form className="toolbar" onSubmit={find}>
        <label data-part="n">
          {t('lens.forBill')} <kbd aria-hidden>Alt+N</kbd>
          <input name="forBill" value={no} onChange={(e) => setNo(e.target.value)} {...marks('forBill')} />
          {faultAt('forBill') && <span id="fault.forBill" className="error fieldproblem" role="alert">{t('lens.noBill', no.trim())}</span>}
        </label>
        <button type="submit">{t('lens.find')}</button>
      </form>
      {form && (
        <form onSubmit={save} aria-label={t('lens.save')}>
          <p>
            {t('lens.for')}: <strong>{form.forNo}</strong> {form.forName}
          </p>
          <div className="toolbar">
            <label data-part="l">
              {t('lens.lab')} <kbd aria-hidden>Alt+L</kbd>
              <input name="lab" value={form.lab} onChange={(e) => setForm({ ...form, lab: e.target.value })} {...marks('lab')} />
              {problem('lab')}
            </label>
            <label data-part="m">
              {t('lens.labMobile')} <kbd aria-hidden>Alt+M</kbd>
              <input name="labMobile" inputMode="tel" value={form.labMobile} onChange={(e) => setForm({ ...form, labMobile: e.target.value })} {...marks('labMobile')} />
              {problem('labMobile')}
            </label>
            <label data-part="y">
              {t('lens.eyes')} <kbd aria-hidden>Alt+Y</kbd>
              <select name="eyes" value={form.eyes} onChange={(e) => setForm({ ...form, eyes: e.target.value as Eyes })}>
                <option value="both">{t('lens.both')}</option>
                <option value="r">{t('lens.r')}</option>
                <option value="l">{t('lens.l')}</option>
              </select>
            </label>
            <label data-part="b">
              {t('lens.needBy')} <kbd aria-hidden>Alt+B</kbd>
              <input type="date" name="needBy" value={form.needBy} onChange={(e) => setForm({ ...form, needBy: e.target.value })} {...marks('needBy')} />
              {problem('needBy')}
            </label>
          </div>
          <fieldset data-part="o" name="lines" {...marks('lines')}>
            <legend>{t('lens.lines')} <kbd aria-hidden>Alt+O</kbd></legend>
            {problem('lines')}
            {form.lines.map((l) => (
              <div key={l.ln} className="lensline">
                <label className="choice">
                  <input type="checkbox" name={`on.${l.ln}`} checked={l.on} onChange={(e) => setLine(l.ln, { on: e.target.checked })} />
                  {l.name}
                </label>
                <label>
                  {t('qty')}
                  <input name={`qty.${l.ln}`} inputMode="decimal" value={l.qty} disabled={!l.on} onChange={(e) => setLine(l.ln, { qty: e.target.value })} {...marks(`qty.${l.ln}`)} />
                  {problem(`qty.${l.ln}`)}
                </label>
                <label>
                  {t('lens.rate')}
                  <input name={`rate.${l.ln}`} inputMode="decimal" value={l.rate} disabled={!l.on} onChange={(e) => setLine(l.ln, { rate: e.target.value })} {...marks(`rate.${l.ln}`)} />
                  {problem(`rate.${l.ln}`)}
                </label>
              </div>
            ))}
          </fieldset>
          <label data-part="k">
            {t('note')} <kbd aria-hidden>Alt+K</kbd>
            <input name="lensNote" maxLength={300} value={form.note} onChange={(e) => setForm({ ...form, note: e.target.value })} />
          </label>
          {error && <p className="error" role="alert">{error}</p>}
          <div className="actions">
            <button type="submit" className="primary" disabled={busy}>{t('lens.save')}</button>
            <button type="button" onClick={() => { setForm(null); setFaults([]); }}>{t('cancel')}</button>
          </div>
        </form>
      )}
      {!form && error && <p className="error" role="alert">{error}</p>}
    </section>
  );
}
