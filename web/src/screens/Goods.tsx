import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ApiError, newID, OfflineError, query } from '../lib/api';
import { api, filled } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { today } from '../lib/counter';
import { goodsKey } from '../lib/billkeys';
import { permsOf } from '../lib/rights';
import {
  addItem, addSerial, convertDraft, emptyParty, firstToExpire, goodsBody, goodsTotals, intoTypes, learnPairs, lineOfItem,
  newGoodsDraft, postsMoney, purchaseSide, setLine, stockWay, typesFor, withoutEmpty,
  type FieldFault, type GoodsDraft, type GoodsLine, type GoodsType, type Lot, type PayMode,
} from '../lib/goods';
import { sheetDraft, sheetLinesFromText } from '../lib/goodsheet';
import { billNo, type Config, type Item, type Sale, type SaleSummary, type User } from '../lib/types';
import type { BillMatchAnswer, BillSheet } from '../lib/types-office';
import '../components/counterScreens.css';

export function readGoods(key: string): GoodsDraft | null {
  try {
    const d = JSON.parse(localStorage.getItem(key) ?? 'null') as GoodsDraft | null;
    if (d && Array.isArray(d.lines) && typeof d.vtype === 'string') return d;
  } catch {
    // A draft that does not read starts a new voucher.
  }
  return null;
}

// The main computer's sentences that belong to one field of the form.
const serverFields: [RegExp, string][] = [
  [/^Supplier bill .* is already entered/, 'refNo'],
  [/supplier's bill date|Supplier bill date|Supplier bill number/i, 'refDate'],
  [/mobile number/i, 'party'],
  [/Payment .* is more than/, 'paid'],
];

interface PartyLite {
  id: string;
  name: string;
  mobile: string;
  balance: number;
  attrs?: Record<string, unknown>;
}

const taxIdOf = (p: PartyLite) => {
  const a = p.attrs ?? {};
  const v = a.taxId ?? a.gstin;
  return typeof v === 'string' ? v : '';
};

// Purchases, orders, challans and returns on one form, for the types the
// user's rights allow.
export function Goods({ config, me }: { config: Config; me?: User | null }) {
  const { t, say } = useWords();
  const company = config.company;
  const user = me ?? config.auth.me;
  const types = typesFor(user);
  const rights = permsOf(user);
  const key = goodsKey(config.companyId);
  const fresh = useCallback(
    (vtype: GoodsType) => newGoodsDraft(newID(), vtype, today(), company),
    [company],
  );
  const [kept] = useState(() => readGoods(key));
  const [d, setD] = useState<GoodsDraft>(() => kept ?? fresh(types[0] ?? 'purchase'));
  const [faults, setFaults] = useState<FieldFault[]>([]);
  const [serverFault, setServerFault] = useState<{ field: string; text: string } | null>(null);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState<Sale | null>(null);
  const scanRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLElement>(null);
  const money = (m: number) => formatMoney(m, company.currency);
  const typeName = (v: string) => {
    const k = `v.${v}`;
    return isWordKey(k) ? t(k) : v;
  };

  useEffect(() => {
    localStorage.setItem(key, JSON.stringify(d));
  }, [d, key]);

  const totals = useMemo(() => goodsTotals(d, company), [d, company]);
  const at = (field: string) => {
    const f = faults.find((x) => x.field === field);
    if (f) return t(f.key, ...f.args);
    return serverFault?.field === field ? serverFault.text : '';
  };
  const change = (f: (d: GoodsDraft) => GoodsDraft) => setD((x) => f(x));
  const fieldAt = (field: string) =>
    Array.from(formRef.current?.querySelectorAll<HTMLElement>('[data-field]') ?? []).find((e) => e.dataset.field === field);

  const save = async () => {
    if (busy) return;
    const ready = withoutEmpty(d);
    const got = goodsBody(ready, company);
    setServerFault(null);
    setNote('');
    if ('faults' in got) {
      setFaults(got.faults);
      const first = got.faults[0];
      fieldAt(first.field)?.focus();
      return;
    }
    setFaults([]);
    setBusy(true);
    try {
      const sale = await api('POST /api/sales', { body: got.body });
      const pairs = learnPairs(ready);
      let learnt = '';
      if (ready.sheet && pairs.length) {
        // The confirmed names of the supplier's bill are known next time.
        await api('POST /api/bills/learn', {
          body: {
            supplier: { id: sale.partyId ?? '', name: ready.sheet.supplier || ready.party.name, taxId: ready.sheet.taxId || ready.party.taxId },
            pairs,
          },
        });
        learnt = t('gd.learnt', pairs.length);
      }
      setSaved(sale);
      setNote([t('gd.saved', typeName(sale.vtype), billNo(sale)), learnt].filter(Boolean).join(' · '));
      // The next voucher is of the same type, unless this one was made from
      // another (a bill from an order, a return) of a type not offered here.
      setD(fresh(types.includes(d.vtype) ? d.vtype : types[0] ?? 'purchase'));
      scanRef.current?.focus();
    } catch (e) {
      const text = e instanceof OfflineError ? t('offline') : say(e);
      const field = e instanceof ApiError ? serverFields.find(([re]) => re.test(text))?.[1] ?? '' : '';
      const twice = /^Supplier bill (.*) is already entered as (.*)$/.exec(text);
      setServerFault({ field: field || 'form', text: twice ? t('gd.supplierBillTwice', twice[1], twice[2]) : text });
    } finally {
      setBusy(false);
    }
  };

  // A key to each part of the form, wherever the focus is while it shows.
  const keysRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keysRef.current = (e: KeyboardEvent) => {
    const jump: Record<string, string> = { p: 'party', b: 'refNo', s: 'scan', l: 'line', y: 'payMode' };
    if (e.key === 'F2') {
      e.preventDefault();
      void save();
      return;
    }
    const f = e.altKey ? jump[e.key.toLowerCase()] ?? jump[e.code.replace(/^Key/, '').toLowerCase()] : undefined;
    if (f) {
      e.preventDefault();
      (f === 'line' ? formRef.current?.querySelector<HTMLElement>('[data-line] input') : fieldAt(f))?.focus();
    }
  };
  useEffect(() => {
    const h = (e: KeyboardEvent) => keysRef.current(e);
    document.addEventListener('keydown', h);
    return () => document.removeEventListener('keydown', h);
  }, []);
  // Enter moves on to the next field (the scan boxes keep Enter for themselves).
  const onKey = (e: React.KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (e.key === 'Enter' && el instanceof HTMLInputElement && el.dataset.enter !== 'own') {
      e.preventDefault();
      const all = Array.from(formRef.current?.querySelectorAll<HTMLElement>('input:not([type=file]):not([disabled]), select, textarea') ?? []);
      all[all.indexOf(el) + 1]?.focus();
    }
  };

  const setType = (vtype: GoodsType) =>
    change((x) => ({ ...x, vtype, inclusive: fresh(vtype).inclusive, rcm: purchaseSide(vtype) ? x.rcm : false, payMode: 'credit', paid: '' }));
  const purchase = purchaseSide(d.vtype);
  const way = stockWay(d.vtype);
  const taxed = company.taxSystem !== 'none' && !(company.taxSystem === 'gst' && company.gstScheme === 'composition');
  const converting = d.sources.length > 0;
  const returning = !!d.returnOf;
  const pickable = converting || returning ? [d.vtype] : types;

  return (
    <main className="screen goods" ref={formRef} onKeyDown={onKey} aria-label={typeName(d.vtype)}>
      {kept && kept.lines.length > 0 && kept.id === d.id && (
        <p className="warn">
          {t('gd.kept')} <button onClick={() => { setD(fresh(types[0] ?? 'purchase')); setFaults([]); }}>{t('gd.startAgain')}</button>
        </p>
      )}
      {note && <p className="ok" role="status">{note}</p>}
      {saved && <AfterSave sale={saved} currency={company.currency} canItems={rights.flags.items} canParty={rights.flags.parties} />}
      <div className="toolbar goodshead">
        <label>
          {t('gd.type')}
          <select name="goodsType" value={d.vtype} disabled={pickable.length < 2} onChange={(e) => setType(e.target.value as GoodsType)}>
            {pickable.map((v) => <option key={v} value={v}>{typeName(v)}</option>)}
          </select>
        </label>
        <label>
          {t('date')}
          <input type="date" name="billDate" value={d.billDate} onChange={(e) => change((x) => ({ ...x, billDate: e.target.value }))} />
        </label>
        {converting && <span className="vtype">{t('gd.from', d.sources.map((s) => s.no).join(', '))}</span>}
        {returning && <span className="vtype">{t('gd.returnOf', d.returnOfNo)}</span>}
      </div>
      <PartyBox d={d} purchase={purchase} locked={converting || returning} canSearch={rights.flags.parties} problem={at('party') || at('partyTaxId')}
        onChange={(party) => change((x) => ({ ...x, party }))} />
      {purchase && !converting && d.vtype === 'purchase' && (
        <SheetReader onRead={(sheet, match) => {
          change((x) => sheetDraft(x, sheet, match));
          setServerFault(null);
          setNote(t('gd.sheetRead', sheet.lines.length));
        }} onError={(m) => setServerFault({ field: 'sheet', text: m })} />
      )}
      {at('sheet') && <p className="error" role="alert">{at('sheet')}</p>}
      {purchase && (
        <div className="toolbar">
          <label>
            {t('gd.refNo')}
            <input name="refNo" data-field="refNo" value={d.refNo} onChange={(e) => change((x) => ({ ...x, refNo: e.target.value }))} />
            <FieldProblem text={at('refNo')} />
          </label>
          <label>
            {t('gd.refDate')}
            <input type="date" name="refDate" data-field="refDate" value={d.refDate} onChange={(e) => change((x) => ({ ...x, refDate: e.target.value }))} />
            <FieldProblem text={at('refDate')} />
          </label>
        </div>
      )}
      {taxed && (
        <div className="toolbar">
          <label>
            {t('bk.amountsAre')}
            <select name="priceMode" value={d.inclusive ? 'inclusive' : 'exclusive'} disabled={d.rcm}
              onChange={(e) => change((x) => ({ ...x, inclusive: e.target.value === 'inclusive' }))}>
              <option value="exclusive">{t('bk.beforeTax')}</option>
              <option value="inclusive">{t('bk.withTax')}</option>
            </select>
          </label>
          {purchase && postsMoney(d.vtype) && (
            <label className="choice">
              <input type="checkbox" name="rcm" checked={d.rcm} onChange={(e) => change((x) => ({ ...x, rcm: e.target.checked }))} /> {t('bk.reverseCharge')}
            </label>
          )}
        </div>
      )}
      {!returning && (
        <GoodsScan inputRef={scanRef} problem={at('scan')} onItem={async (it, code) => {
          const lots = way !== 0 && it.track === 'batch' && it.id ? await lotsOf(it.id) : undefined;
          change((x) => {
            const n = addItem(x, it, code);
            const last = n.lines[n.lines.length - 1];
            if (n.lines.length === x.lines.length || !lots) return n;
            // Goods going out take the first batch to expire.
            const first = way < 0 ? firstToExpire(lots) : null;
            return setLine(n, last.key, { lots, ...(first ? { batch: first.batch, mfg: first.mfg, expiry: first.expiry } : {}) });
          });
        }} />
      )}
      <div className="goodslines">
        {d.lines.map((l, i) => (
          <LineCard key={l.key} n={i + 1} l={l} vtype={d.vtype} pharmacy={company.sector === 'pharmacy'} at={at} canMake={rights.flags.newItems || user?.role === 'admin'}
            set={(n) => change((x) => setLine(x, l.key, n))}
            remove={() => change((x) => ({ ...x, lines: x.lines.filter((y) => y.key !== l.key) }))} />
        ))}
      </div>
      {postsMoney(d.vtype) && (
        <fieldset className="charges">
          <legend>{t('gd.charges')}</legend>
          {d.charges.map((c, i) => (
            <div className="toolbar" key={i}>
              <label>{t('gd.chargeLabel')}
                <input name={`charge${i}.name`} data-field={`charge${i}.name`} value={c.name}
                  onChange={(e) => change((x) => ({ ...x, charges: x.charges.map((y, j) => (j === i ? { ...y, name: e.target.value } : y)) }))} />
                <FieldProblem text={at(`charge${i}.name`)} />
              </label>
              <label>{t('amount')}
                <input name={`charge${i}.amount`} data-field={`charge${i}.amount`} inputMode="decimal" value={c.amount}
                  onChange={(e) => change((x) => ({ ...x, charges: x.charges.map((y, j) => (j === i ? { ...y, amount: e.target.value } : y)) }))} />
                <FieldProblem text={at(`charge${i}.amount`)} />
              </label>
              <button className="remove" aria-label={`${t('remove')} ${c.name}`} onClick={() => change((x) => ({ ...x, charges: x.charges.filter((_, j) => j !== i) }))}>✕</button>
            </div>
          ))}
          <button onClick={() => change((x) => ({ ...x, charges: [...x.charges, { name: '', amount: '' }] }))}>{t('gd.addCharge')}</button>
        </fieldset>
      )}
      <div className="toolbar">
        <label>
          {postsMoney(d.vtype) ? t('gd.payment') : t('gd.advance')}
          <select name="payMode" data-field="payMode" value={d.payMode} onChange={(e) => change((x) => ({ ...x, payMode: e.target.value as PayMode }))}>
            <option value="credit">{postsMoney(d.vtype) ? t('gd.onCredit') : '—'}</option>
            <option value="cash">{t('cash')}</option>
            <option value="upi">{t('upi')}</option>
            <option value="card">{t('card')}</option>
          </select>
        </label>
        {d.payMode !== 'credit' && (
          <label>
            {t('gd.paidNow')}
            <input name="paid" data-field="paid" inputMode="decimal" value={d.paid} placeholder={money(Math.max(totals.total - d.sources.reduce((s, x) => s + x.advance, 0), 0))}
              onChange={(e) => change((x) => ({ ...x, paid: e.target.value }))} />
            <FieldProblem text={at('paid')} />
          </label>
        )}
        <label>
          {t('note')}
          <input name="goodsNote" value={d.note} onChange={(e) => change((x) => ({ ...x, note: e.target.value }))} />
        </label>
      </div>
      <dl className="totals">
        <dt>{t('tax')}</dt>
        <dd data-testid="goodsTax">{money(totals.tax)}</dd>
        {totals.roundOff !== 0 && (<><dt>{t('roundOff')}</dt><dd>{money(totals.roundOff)}</dd></>)}
        <dt className="grand">{t('total')}</dt>
        <dd className="grand" data-testid="goodsTotal">{money(totals.total)}</dd>
      </dl>
      {at('form') && <p className="error" role="alert">{at('form')}</p>}
      <div className="savebar">
        <span className="savetotal" aria-hidden>{t('total')} <strong>{money(totals.total)}</strong></span>
        <button className="primary big" aria-keyshortcuts="F2" disabled={busy} onClick={() => void save()}>
          {t('gd.saveIt', typeName(d.vtype))} <kbd aria-hidden>F2</kbd>
        </button>
      </div>
      <p className="keys small">{t('gd.keys')}</p>
      {!converting && !returning && (
        <OpenOnes party={d.party} me={user} onConvert={(s, into) => {
          setD(convertDraft(s, into, newID(), today(), company));
          setFaults([]);
        }} />
      )}
    </main>
  );
}

function FieldProblem({ text }: { text: string }) {
  return text ? <small className="error fieldproblem" role="alert">{text}</small> : null;
}

async function lotsOf(id: string): Promise<Lot[]> {
  const l = await api('GET /api/items/{id}/lots', { params: { id } });
  return l.batches ?? [];
}

// The supplier or customer: found by name, mobile or GSTIN among the
// parties, or typed as a new one.
function PartyBox({ d, purchase, locked, canSearch, problem, onChange }: {
  d: GoodsDraft; purchase: boolean; locked: boolean; canSearch: boolean; problem: string; onChange: (p: GoodsDraft['party']) => void;
}) {
  const { t } = useWords();
  const [text, setText] = useState('');
  const [found, setFound] = useState<PartyLite[]>([]);
  const [hi, setHi] = useState(-1);
  const asked = useRef(0);
  const p = d.party;
  useEffect(() => {
    const q = text.trim();
    if (q.length < 2 || !canSearch) {
      setFound([]);
      return;
    }
    const n = ++asked.current;
    const id = setTimeout(() => {
      api('GET /api/parties', { search: query({ q, limit: 8, paged: true }) })
        .then((r) => n === asked.current && setFound(r.rows))
        .catch(() => n === asked.current && setFound([]));
    }, 150);
    return () => clearTimeout(id);
  }, [text, canSearch]);
  const choose = (x: PartyLite) => {
    onChange({ id: x.id, name: x.name, mobile: x.mobile, taxId: taxIdOf(x) });
    setText('');
    setFound([]);
  };
  const typeNew = () => {
    const q = text.trim();
    const digits = q.replace(/\D/g, '');
    const gstin = /^[0-9]{2}[A-Z0-9]{13}$/i.test(q);
    onChange({ ...emptyParty(), name: gstin || digits.length >= 10 ? '' : q, mobile: !gstin && digits.length >= 10 ? digits : '', taxId: gstin ? q.toUpperCase() : '' });
    setText('');
    setFound([]);
  };
  // Leaving the GSTIN or the name of a new supplier asks whether it is known.
  const lookUp = async () => {
    if (!purchase || p.id || (!p.name.trim() && !p.taxId.trim())) return;
    try {
      const m = await api('POST /api/bills/match', { body: { supplier: { name: p.name, taxId: p.taxId }, lines: [] } });
      if (m.party) onChange({ id: m.party.id, name: m.party.name, mobile: m.party.mobile, taxId: taxIdOf(m.party) || p.taxId });
    } catch {
      // Not found or not allowed: the supplier stays as typed, a new one.
    }
  };
  const chosen = p.id || p.name || p.mobile || p.taxId;
  return (
    <fieldset className="partybox">
      <legend>{purchase ? t('supplier') : t('party')}</legend>
      {chosen ? (
        <div className="toolbar">
          {p.id ? (
            <strong data-testid="goodsParty">{[p.name, p.mobile, p.taxId].filter(Boolean).join(' · ')}</strong>
          ) : (
            <>
              <label>{t('gd.partyName')}<input name="partyName" data-field="party" value={p.name} onChange={(e) => onChange({ ...p, name: e.target.value })} onBlur={() => void lookUp()} /></label>
              <label>{t('gd.partyMobile')}<input name="partyMobile" inputMode="tel" value={p.mobile} onChange={(e) => onChange({ ...p, mobile: e.target.value })} /></label>
              {purchase && (
                <label>{t('gd.gstin')}<input name="partyTaxId" data-field="partyTaxId" value={p.taxId} onChange={(e) => onChange({ ...p, taxId: e.target.value.toUpperCase() })} onBlur={() => void lookUp()} /></label>
              )}
            </>
          )}
          {!locked && <button className="link" onClick={() => onChange(emptyParty())}>{t('gd.changeParty')}</button>}
        </div>
      ) : (
        <div className="scan">
          <input name="partyFind" data-field="party" data-enter="own" autoComplete="off" value={text}
            placeholder={purchase ? t('gd.supplierFind') : t('gd.customerFind')} aria-label={purchase ? t('gd.supplierFind') : t('gd.customerFind')}
            onChange={(e) => { setText(e.target.value); setHi(-1); }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') { e.preventDefault(); setHi(Math.min(hi + 1, found.length)); }
              else if (e.key === 'ArrowUp') { e.preventDefault(); setHi(Math.max(hi - 1, -1)); }
              else if (e.key === 'Enter') {
                e.preventDefault();
                if (hi >= 0 && found[hi]) choose(found[hi]);
                else if (text.trim()) typeNew();
              }
            }} />
          {text.trim().length >= 2 && (
            <ul className="found" role="listbox">
              {found.map((x, i) => (
                <li key={x.id} role="option" aria-selected={i === hi} className={i === hi ? 'on' : ''} onMouseDown={(e) => { e.preventDefault(); choose(x); }}>
                  <span>{x.name}</span><small>{[x.mobile, taxIdOf(x)].filter(Boolean).join(' · ')}</small>
                </li>
              ))}
              <li role="option" aria-selected={hi === found.length} className={hi === found.length ? 'on' : ''} onMouseDown={(e) => { e.preventDefault(); typeNew(); }}>
                <span>{t('gd.newParty', text.trim())}</span>
              </li>
            </ul>
          )}
        </div>
      )}
      <FieldProblem text={problem} />
    </fieldset>
  );
}

async function searchItems(q: string): Promise<Item[]> {
  return api('GET /api/items', { query: filled({ q, limit: 12 }) });
}

// The item of a code among search results: its own code, one of its extra
// codes, or a variant's code (the variant then is the line's item).
function itemOfCode(items: Item[], code: string): Item | null {
  for (const it of items) {
    if (it.barcode === code || it.extra?.includes(code)) return it;
    for (const v of it.sizes ?? []) {
      if (v.barcode === code && v.id) {
        const label = [v.name, v.colour].filter(Boolean).join(' ');
        return { ...it, id: v.id, name: label ? `${it.name} ${label}` : it.name, price: v.price || it.price, mrp: v.mrp || it.mrp, barcode: code };
      }
    }
  }
  return null;
}

function GoodsScan({ inputRef, problem, onItem }: {
  inputRef: React.RefObject<HTMLInputElement>; problem: string; onItem: (it: Item, code?: string) => Promise<void> | void;
}) {
  const { t, say } = useWords();
  const [text, setText] = useState('');
  const [found, setFound] = useState<Item[]>([]);
  const [hi, setHi] = useState(-1);
  const [notice, setNotice] = useState('');
  const asked = useRef(0);
  useEffect(() => {
    const q = text.trim();
    if (q.length < 2) {
      setFound([]);
      return;
    }
    const n = ++asked.current;
    const id = setTimeout(() => {
      searchItems(q).then((items) => { if (n === asked.current) { setFound(items); setHi(-1); } }).catch(() => undefined);
    }, 120);
    return () => clearTimeout(id);
  }, [text]);
  const done = () => {
    asked.current++;
    setText('');
    setFound([]);
    setHi(-1);
    inputRef.current?.focus();
  };
  const take = async (it: Item, code?: string) => {
    try {
      await onItem(it, code);
      setNotice('');
    } catch (e) {
      setNotice(say(e));
    }
  };
  const enter = async (code: string) => {
    const c = code.trim();
    if (!c) return;
    try {
      const items = await searchItems(c);
      const byCode = itemOfCode(items, c);
      if (byCode) return void (await take(byCode, c));
      if (items.length === 1 && !/^\d+$/.test(c)) return void (await take(items[0]));
      setNotice(t('notFoundCode', c));
    } catch (e) {
      setNotice(say(e));
    }
  };
  return (
    <div className="scan">
      <input ref={inputRef} name="scan" data-field="scan" data-enter="own" autoComplete="off" placeholder={t('scanOrSearch')} aria-label={t('scanOrSearch')}
        value={text} onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (hi >= 0 && found[hi]) void take(found[hi]);
            else void enter(e.currentTarget.value);
            done();
          } else if (e.key === 'ArrowDown') { e.preventDefault(); setHi(Math.min(hi + 1, found.length - 1)); }
          else if (e.key === 'ArrowUp') { e.preventDefault(); setHi(Math.max(hi - 1, -1)); }
          else if (e.key === 'Escape') done();
        }} />
      {found.length > 0 && (
        <ul className="found" role="listbox">
          {found.map((it, i) => (
            <li key={it.id} role="option" aria-selected={i === hi} className={i === hi ? 'on' : ''}
              onMouseDown={(e) => { e.preventDefault(); void take(it); done(); }}>
              <span>{it.name}</span><small>{it.barcode}</small>
            </li>
          ))}
        </ul>
      )}
      <FieldProblem text={problem || notice} />
    </div>
  );
}

// One line: its figures, its batch or its serial numbers, and for a
// supplier's line not yet tied to an item, the choice of one.
function LineCard({ n, l, vtype, pharmacy, at, canMake, set, remove }: {
  n: number; l: GoodsLine; vtype: string; pharmacy: boolean; at: (f: string) => string; canMake: boolean;
  set: (n: Partial<GoodsLine>) => void; remove: () => void;
}) {
  const { t } = useWords();
  const way = stockWay(vtype);
  const buying = purchaseSide(vtype) && way > 0;
  const f = (name: string) => `${l.key}.${name}`;
  const input = (name: keyof GoodsLine & string, label: string, mode: 'decimal' | 'text' = 'decimal') => (
    <label className="cellfield">
      {label}
      <input name={name} data-field={f(name)} inputMode={mode} aria-label={`${l.name} ${label}`} aria-invalid={!!at(f(name))}
        value={String(l[name] ?? '')} onChange={(e) => set({ [name]: e.target.value } as Partial<GoodsLine>)} />
      <FieldProblem text={at(f(name))} />
    </label>
  );
  return (
    <fieldset className="goodsline" data-line={n} aria-label={`${n}. ${l.name}`}>
      <legend>
        {n}. {l.name || l.sheetName}
        {l.unit && <small> · {l.unit}</small>}
        {l.max !== undefined && <small> · {t('gd.leftToReturn', l.max)}</small>}
      </legend>
      {l.sheetName && (
        <p className="small">
          {t('gd.onBill', l.sheetName)} · <span className={`how how-${l.how || 'none'}`}>{t(`how.${l.how === 'new' ? 'picked' : l.how || 'none'}` as WordKey)}</span>
        </p>
      )}
      {l.sheetName && <SheetItemChoice l={l} vtype={vtype} canMake={canMake} set={set} problem={at(f('item'))} />}
      <div className="toolbar">
        {input('qty', t('qty'))}
        {way !== 0 && postsMoney(vtype) && !vtype.endsWith('_return') && input('free', t('gd.free'))}
        {input('rate', t('rate'))}
        {input('disc', t('disc'))}
        {input('tax', t('gd.taxPc'))}
        {buying && input('mrp', t('mrp'))}
      </div>
      {l.track === 'batch' && way !== 0 && (
        <div className="toolbar">
          {way < 0 && (l.lots ?? []).length > 0 ? (
            <label className="cellfield">
              {t('batch')}
              <select name="batch" data-field={f('batch')} aria-label={`${l.name} ${t('batch')}`} value={l.batch}
                onChange={(e) => {
                  const b = (l.lots ?? []).find((x) => x.batch === e.target.value);
                  set({ batch: e.target.value, mfg: b?.mfg ?? '', expiry: b?.expiry ?? '' });
                }}>
                <option value="">—</option>
                {(l.lots ?? []).map((b) => <option key={b.batch} value={b.batch}>{b.batch} · {b.expiry} · {b.qty}</option>)}
              </select>
              <FieldProblem text={at(f('batch'))} />
            </label>
          ) : (
            input('batch', t('batch'), 'text')
          )}
          {way > 0 && (
            <>
              <label className="cellfield">{t('mfg')}
                <input type="month" name="mfg" aria-label={`${l.name} ${t('mfg')}`} value={l.mfg} onChange={(e) => set({ mfg: e.target.value })} />
              </label>
              <label className="cellfield">{t('expiry')}{pharmacy ? ' *' : ''}
                <input type="month" name="expiry" data-field={f('expiry')} aria-label={`${l.name} ${t('expiry')}`} value={l.expiry} onChange={(e) => set({ expiry: e.target.value })} />
                <FieldProblem text={at(f('expiry'))} />
              </label>
            </>
          )}
        </div>
      )}
      {l.track === 'serial' && way !== 0 && <SerialBox l={l} problem={at(f('serials'))} set={set} />}
      <button className="remove" aria-label={`${t('remove')} ${l.name}`} onClick={remove}>✕</button>
    </fieldset>
  );
}

// Serial numbers scanned one after another; a return picks from those that
// went out on the bill.
function SerialBox({ l, problem, set }: { l: GoodsLine; problem: string; set: (n: Partial<GoodsLine>) => void }) {
  const { t } = useWords();
  const [text, setText] = useState('');
  const keep = (serials: string[]) => set({ serials, qty: String(Math.max(serials.length, l.offered ? 0 : 1)) });
  return (
    <div className="serials">
      {l.offered ? (
        <div className="toolbar" role="group" aria-label={t('gd.serials')}>
          {l.offered.map((s) => (
            <label key={s} className="choice">
              <input type="checkbox" checked={l.serials.includes(s)}
                onChange={(e) => keep(e.target.checked ? [...l.serials, s] : l.serials.filter((x) => x !== s))} /> {s}
            </label>
          ))}
        </div>
      ) : (
        <>
          <label className="cellfield">
            {t('gd.scanSerial')}
            <input name="serialScan" data-field={`${l.key}.serials`} data-enter="own" aria-label={`${l.name} ${t('gd.serials')}`} value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                e.preventDefault();
                const n = addSerial(l, text);
                set({ serials: n.serials, qty: n.qty });
                setText('');
              }} />
          </label>
          <ul className="chips">
            {l.serials.map((s) => (
              <li key={s}>{s} <button className="link" aria-label={`${t('remove')} ${s}`} onClick={() => keep(l.serials.filter((x) => x !== s))}>✕</button></li>
            ))}
          </ul>
        </>
      )}
      <FieldProblem text={problem} />
    </div>
  );
}

// A supplier's line: the item it was matched with may be changed for
// another, or made a new item from the line itself.
function SheetItemChoice({ l, vtype, canMake, set, problem }: {
  l: GoodsLine; vtype: string; canMake: boolean; set: (n: Partial<GoodsLine>) => void; problem: string;
}) {
  const { t, say } = useWords();
  const [q, setQ] = useState('');
  const [found, setFound] = useState<Item[]>([]);
  const [error, setError] = useState('');
  useEffect(() => {
    if (q.trim().length < 2) return setFound([]);
    let live = true;
    const id = setTimeout(() => void searchItems(q.trim()).then((x) => live && setFound(x)).catch(() => undefined), 150);
    return () => { live = false; clearTimeout(id); };
  }, [q]);
  const take = (it: Item, how: GoodsLine['how']) => {
    const base = lineOfItem(it, vtype);
    // The bill's own figures stay; the item brings its name, unit and tracking.
    set({ itemId: base.itemId, name: base.name, unit: base.unit, track: base.track, itemTax: base.itemTax, how, code: l.code || base.code });
    setQ('');
    setFound([]);
  };
  const make = async () => {
    try {
      const taxBp = Math.round(Number(l.tax || '0') * 100);
      const price = Math.round(Number(l.mrp || l.rate || '0') * 100);
      const it = await api('POST /api/items', {
        body: {
          name: l.sheetName, price, cost: Math.round(Number(l.rate || '0') * 100), taxBp, stockable: true,
          ...(l.mrp ? { mrp: Math.round(Number(l.mrp) * 100) } : {}),
          ...(l.code ? { barcode: l.code } : {}),
        },
      });
      take(it, 'new');
      setError('');
    } catch (e) {
      setError(say(e));
    }
  };
  return (
    <div className="toolbar">
      <div className="scan">
        <input name="pickItem" data-field={`${l.key}.item`} data-enter="own" placeholder={t('gd.pickOther')} aria-label={`${t('gd.pickOther')} ${l.sheetName}`}
          value={q} onChange={(e) => setQ(e.target.value)} />
        {found.length > 0 && (
          <ul className="found" role="listbox">
            {found.map((it) => (
              <li key={it.id} role="option" aria-selected={false} onMouseDown={(e) => { e.preventDefault(); take(it, 'picked'); }}>
                <span>{it.name}</span><small>{it.barcode}</small>
              </li>
            ))}
          </ul>
        )}
      </div>
      {!l.itemId && canMake && <button onClick={() => void make()}>{t('gd.makeItem')}</button>}
      <FieldProblem text={problem || error} />
    </div>
  );
}

const isPdf = (f: File) => f.type === 'application/pdf' || /\.pdf$/i.test(f.name);

// A supplier's bill as a sheet (read by the main computer) or a PDF with
// its text (read here), matched with the shop's items.
function SheetReader({ onRead, onError }: { onRead: (b: BillSheet, m: BillMatchAnswer) => void; onError: (m: string) => void }) {
  const { t, lang, say } = useWords();
  const [busy, setBusy] = useState(false);
  const read = async (file: File) => {
    setBusy(true);
    try {
      let b: BillSheet;
      if (isPdf(file)) {
        // A PDF never goes to the main computer: its text is read here, by a
        // library fetched only now, into the rows a sheet's text would give.
        const { pdfTextRows } = await import('../lib/pdfbill');
        b = sheetLinesFromText(await pdfTextRows(file));
      } else {
        b = await api('POST /api/bills/read', { query: { file: file.name, lang }, body: file });
        // Head fields the main computer did not find, and the lines when it
        // found no table, are read here from the sheet's text rows.
        const mine = sheetLinesFromText(b.rows);
        b = { ...b, lines: b.lines.length ? b.lines : mine.lines, head: { ...mine.head, ...b.head } };
      }
      const m = await api('POST /api/bills/match', {
        body: {
          supplier: { name: b.head.supplier ?? '', taxId: b.head.taxId ?? '' },
          lines: b.lines.map((l) => ({ name: l.name, code: l.code })),
        },
      });
      onRead(b, m);
    } catch (e) {
      onError(say(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <label className="button">
      {busy ? t('reading') : t('gd.readSheet')}
      <input type="file" name="goodsSheet" accept=".xlsx,.csv,.pdf,application/pdf" hidden
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) void read(f);
        }} />
    </label>
  );
}

// The party's open orders and challans (or, without a party, the latest
// open ones), each to be made into a bill or a challan.
function OpenOnes({ party, me, onConvert }: { party: GoodsDraft['party']; me: User | null | undefined; onConvert: (s: Sale, into: GoodsType) => void }) {
  const { t, say } = useWords();
  const rights = permsOf(me);
  const [rows, setRows] = useState<SaleSummary[]>([]);
  const [error, setError] = useState('');
  const may = (v: string) => rights.vouchers.includes(v);
  const open = ['sale_order', 'sale_challan', 'purchase_order', 'purchase_challan'].filter((v) => intoTypes(v, may).length > 0);
  const load = useCallback(async () => {
    if (!rights.flags.bills || open.length === 0) return;
    try {
      const q = party.name.trim() || party.mobile.trim();
      const p = await api('GET /api/sales', { search: query({ pending: true, types: open.join(','), q, paged: true, limit: 20 }) });
      setRows(p.rows.filter((r) => !r.cancelled));
      setError('');
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [party.name, party.mobile, rights.flags.bills, open.join(',')]);
  useEffect(() => {
    const id = setTimeout(() => void load(), 200);
    return () => clearTimeout(id);
  }, [load]);
  useTopics(['sales'], load);
  const typeName = (v: string) => {
    const k = `v.${v}`;
    return isWordKey(k) ? t(k) : v;
  };
  if (rows.length === 0 && !error) return null;
  return (
    <section className="card">
      <h3>{t('gd.openOnes')}</h3>
      {error && <p className="error" role="alert">{error}</p>}
      <ul className="openones">
        {rows.map((r) => (
          <li key={r.id}>
            <span>{typeName(r.vtype)} {billNo(r)} · {r.partyName || r.partyMobile} · {r.firstItem}</span>
            {intoTypes(r.vtype, may).map((into) => (
              <button key={into} onClick={async () => {
                try {
                  onConvert(await api('GET /api/sales/{id}', { params: { id: r.id } }), into);
                } catch (e) {
                  setError(say(e));
                }
              }}>{t('gd.makeInto', typeName(into))}</button>
            ))}
          </li>
        ))}
      </ul>
    </section>
  );
}

// What the saved voucher did: each item's stock and batches now, and the
// party's account.
function AfterSave({ sale, currency, canItems, canParty }: { sale: Sale; currency: string; canItems: boolean; canParty: boolean }) {
  const { t, say } = useWords();
  const [stock, setStock] = useState<Record<string, { qty: number; unit: string; lots: Lot[] }>>({});
  const [account, setAccount] = useState<number | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    const ids = [...new Set(sale.lines.map((l) => l.itemId))];
    void (async () => {
      try {
        const out: Record<string, { qty: number; unit: string; lots: Lot[] }> = {};
        for (const id of ids) {
          const lots = await lotsOf(id);
          let qty = NaN;
          let unit = '';
          if (canItems) {
            const l = await api('GET /api/ledger/item', { query: { id, limit: 1 } });
            qty = l.closing;
            unit = l.unit;
          }
          out[id] = { qty, unit, lots };
        }
        const acc = canParty && sale.partyId ? await api('GET /api/ledger', { search: query({ id: `p:${sale.partyId}` }) }) : null;
        if (!live) return;
        setStock(out);
        setAccount(acc ? acc.closing : null);
      } catch (e) {
        if (live) setError(say(e));
      }
    })();
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sale.id]);
  const names = new Map(sale.lines.map((l) => [l.itemId, l.name]));
  return (
    <section className="card" data-testid="afterSave" aria-label={t('gd.afterSave')}>
      <h3>{t('gd.afterSave')}</h3>
      {error && <p className="error" role="alert">{error}</p>}
      <ul>
        {Object.entries(stock).map(([id, s]) => (
          <li key={id} data-testid="stockNow">
            <strong>{names.get(id)}</strong>
            {!Number.isNaN(s.qty) && <> · {t('gd.stockNow', s.qty, s.unit)}</>}
            {s.lots.length > 0 && <> · {s.lots.map((b) => `${b.batch} (${b.expiry || '—'}): ${b.qty}`).join(', ')}</>}
          </li>
        ))}
      </ul>
      {account !== null && <p data-testid="accountNow">{t('gd.account', sale.partyName, formatMoney(account, currency))}</p>}
    </section>
  );
}
