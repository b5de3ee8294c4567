import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { newID, OfflineError } from '../lib/api';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { textIn, useWords } from '../lib/i18n';
import { formatMoney, parseMoney, parseQty, percent } from '../lib/money';
import * as outbox from '../lib/outbox';
import { ScanQueue, type ScanResult } from '../lib/scan';
import {
  addFound, addSerial, autoBatch, emptyDraft, matchCode, paperAmount, pickedItem, saleBody, serialShort, setLoose, startStatus,
  today, totalsOf, withBatch, type CounterLine, type Draft, type Found,
} from '../lib/counter';
import { expiredOn, type ItemLots } from '../lib/lots';
import { refusalIn } from '../lib/refusals';
import { missing, savedValues, startValues, withSums } from '../lib/billfields';
import { billNo, type Config, type Item, type MaskField, type Party, type Sale } from '../lib/types';
import { BillFields } from '../components/BillFields';
import { BadFields, BadFieldsContext, useBadField } from '../lib/badfields';
import { PrintBill } from '../components/PrintBill';
import { editKey } from '../lib/billkeys';
import { DaySummary } from '../components/DaySummary';
import { permsOf } from '../lib/rights';
import { storedDetails, toRemember } from '../lib/remember';

export const draftKey = (company: string) => `zlm.draft.${company || 'main'}`;

// The business type's bill fields the counter asks for, the eye grid with them.
export const counterFields = (c: Config) => c.mask?.fields ?? [];

function newDraft(fields: MaskField[]): Draft {
  return { ...emptyDraft(newID()), attrs: startValues(fields, new Date()) };
}

// Enter in one of these boxes moves on to the next; from the last payment
// back to the scan box.
const enterChain = ['mobile', 'partyName', 'pay.cash', 'pay.upi', 'pay.card'];

// The counter's own keys (with Alt, so typing never triggers them; by the key's
// place, so they work under a Hindi or Arabic keyboard too): the last line's
// quantity, the customer's mobile, the payments.
const altKeys: Record<string, string> = { KeyQ: 'qty', KeyM: 'mobile', KeyP: 'pay.cash' };

export function readDraft(key: string): Draft | null {
  try {
    const d = JSON.parse(localStorage.getItem(key) ?? 'null') as Draft | null;
    if (d && Array.isArray(d.lines)) return d;
  } catch {
    // A draft that does not read starts a new bill.
  }
  return null;
}

// The party of a typed mobile, once it has enough digits to be anyone's.
async function lookupParty(mobile: string): Promise<Party | null> {
  const digits = mobile.replace(/\D/g, '');
  if (digits.length < 6) return null;
  return api('GET /api/parties/lookup', { query: { mobile } });
}

async function searchItems(q: string): Promise<Item[]> {
  return api('GET /api/items', { query: { q, limit: 12 } });
}

// A scanned code, or a name typed and Enter: the item whose code it is, else
// the only item the search finds.
async function findItem(code: string): Promise<Found | null> {
  const items = await searchItems(code);
  const byCode = matchCode(items, code);
  if (byCode) return byCode;
  if (items.length === 1 && !/^\d+$/.test(code)) return pickedItem(items[0]);
  return null;
}

// The counter: a new bill, or with `editing` the stored bill opened for a
// change (kept under its own key until saved or left).
export function Counter({ config, editing = false, onEditDone }: {
  config: Config; editing?: boolean; onEditDone?: (changed: Sale | null) => void;
}) {
  const { t, lang } = useWords();
  const company = config.company;
  const fields = useMemo(() => counterFields(config), [config]);
  const key = editing ? editKey(config.companyId) : draftKey(config.companyId);
  const [draft, setDraft] = useState<Draft>(() => readDraft(key) ?? newDraft(fields));
  const [known, setKnown] = useState<Party | null>(null);
  const [notice, setNotice] = useState('');
  const [offline, setOffline] = useState(false);
  const [waitingBills, setWaitingBills] = useState(outbox.waiting().length);
  const [saved, setSaved] = useState<Sale | null>(null);
  const [busy, setBusy] = useState(false);
  const scanInput = useRef<HTMLInputElement>(null);
  const bad = useMemo(() => new BadFields(), []);
  const rights = permsOf(config.auth.me);
  const [dayOpen, setDayOpen] = useState(false);
  // Filling the fields from the customer's stored details redraws them.
  const [fills, setFills] = useState(0);

  // The saved bill's box goes as soon as the next bill gets its first line,
  // so its Print never prints the old bill while a new one is typed.
  // The box is hidden in the same render that shows the line; the effect then
  // forgets it, so removing the line again does not bring it back.
  const savedShown = draft.lines.length === 0 ? saved : null;
  useEffect(() => {
    if (draft.lines.length > 0) setSaved(null);
  }, [draft.lines.length]);

  useEffect(() => {
    localStorage.setItem(key, JSON.stringify(draft));
  }, [draft, key]);

  // A known mobile fills the customer's name, unless one was typed.
  useEffect(() => {
    const mobile = draft.mobile.trim();
    let live = true;
    const id = setTimeout(() => {
      lookupParty(mobile)
        .then((p) => {
          if (!live) return;
          setKnown(p);
          if (p?.name) setDraft((d) => (d.mobile.trim() === mobile && !d.partyName.trim() ? { ...d, partyName: p.name } : d));
        })
        .catch(() => live && setKnown(null));
    }, 250);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [draft.mobile]);

  const onScanned = useCallback(
    (r: ScanResult<Found>) => {
      if (r.found) {
        setDraft((d) => addFound(d, r.found!));
        setNotice('');
      } else if (r.error) {
        setNotice(`${r.code}: ${r.error}`);
      } else {
        setNotice(t('notFoundCode', r.code));
      }
    },
    [t],
  );
  const queue = useMemo(() => new ScanQueue<Found>(findItem, (r) => onScannedRef.current(r)), []);
  const onScannedRef = useRef(onScanned);
  onScannedRef.current = onScanned;

  const totals = useMemo(() => totalsOf(draft, company), [draft, company]);

  // The batches and serial numbers of the items on the bill, asked once
  // each until the next save or sale changes the stock.
  const lotCache = useRef(new Map<string, Promise<ItemLots>>());
  const lotsOf = useCallback((itemId: string) => {
    let p = lotCache.current.get(itemId);
    if (!p) {
      p = api('GET /api/items/{id}/lots', { params: { id: itemId } });
      lotCache.current.set(itemId, p);
      p.catch(() => lotCache.current.delete(itemId));
    }
    return p;
  }, []);
  useTopics(['sales'], () => lotCache.current.clear());
  const backToScan = useCallback(() => scanInput.current?.focus(), []);

  const sendWaiting = useCallback(async () => {
    if (outbox.waiting().length === 0) return;
    const r = await outbox.flush();
    setWaitingBills(outbox.waiting().length);
    setOffline(outbox.waiting().length > 0 && r.refused.length === 0);
    if (r.refused.length) setNotice(refusalIn(lang, r.refused[0].error));
  }, [lang]);
  useEffect(() => {
    void sendWaiting();
    const id = setInterval(() => void sendWaiting(), 15000);
    window.addEventListener('online', sendWaiting);
    return () => {
      clearInterval(id);
      window.removeEventListener('online', sendWaiting);
    };
  }, [sendWaiting]);
  useTopics(['sales'], () => void sendWaiting());

  const save = async () => {
    if (draft.lines.length === 0 || busy) return;
    // A field that does not read blocks the save: it would go out without
    // what was typed in it.
    const wrong = bad.first();
    if (wrong) {
      setNotice(wrong.sentence);
      Array.from(document.querySelectorAll<HTMLElement>('[data-bad]')).find((el) => el.dataset.bad === wrong.id)?.focus();
      return;
    }
    const values = withSums(fields, draft.attrs);
    const empty = missing(fields, values);
    if (empty) {
      setNotice(t('fillIn', textIn(empty.label, lang)));
      return;
    }
    // Every serial-tracked piece needs its serial number.
    const short = serialShort(draft);
    if (short) {
      setNotice(t('rf.serialCount', short.name, short.want, short.got));
      document.querySelector<HTMLElement>(`[data-serials="${short.key}"]`)?.focus();
      return;
    }
    setBusy(true);
    await queue.settled();
    // A batch line still without its batch (its lots were not in yet)
    // takes the first to expire now; with none to take it goes without.
    const lines = await Promise.all(draft.lines.map(async (l) => {
      if (l.track !== 'batch' || l.batch) return l;
      const got = await lotsOf(l.itemId).catch(() => null);
      return (got && autoBatch(l, got.batches, today())) || l;
    }));
    const attrs = savedValues(fields, values);
    const status = startStatus(draft.vtype ?? 'sale', attrs, company, config.mask);
    const base = saleBody({ ...draft, lines, attrs }, totals.total, today(), status);
    const keep = toRemember(fields, attrs);
    // Kept with the customer (who has a mobile) for their next bill.
    const body = Object.keys(keep).length && base.party.mobile ? { ...base, party: { ...base.party, attrs: keep } } : base;
    if (draft.editOf) {
      try {
        const sale = await api('PUT /api/sales/{id}', { params: { id: draft.id }, body });
        localStorage.removeItem(key);
        lotCache.current.clear();
        onEditDone?.(sale);
      } catch (e) {
        // Kept as typed: a change is sent again by hand, never queued.
        setNotice(refusalIn(lang, (e as Error).message));
      } finally {
        setBusy(false);
      }
      return;
    }
    try {
      const sale = await api('POST /api/sales', { body });
      lotCache.current.clear();
      setDraft(newDraft(fields));
      setSaved(sale);
      setOffline(false);
      setNotice('');
      scanInput.current?.focus();
    } catch (e) {
      if (e instanceof OfflineError) {
        // Kept with its id: sent later, stored once.
        outbox.keep(body);
        setWaitingBills(outbox.waiting().length);
        setOffline(true);
        setDraft(newDraft(fields));
        scanInput.current?.focus();
      } else {
        setNotice(refusalIn(lang, (e as Error).message));
      }
    } finally {
      setBusy(false);
    }
  };

  const setLine = useCallback((key: string, f: (l: CounterLine) => CounterLine | null) => {
    setDraft((d) => ({
      ...d,
      lines: d.lines.flatMap((l) => {
        if (l.key !== key) return [l];
        const n = f(l);
        return n ? [n] : [];
      }),
    }));
  }, []);

  const money = (m: number) => formatMoney(m, company.currency);

  return (
    <BadFieldsContext.Provider value={bad.report}>
    <main className={fields.some((f) => f.type === 'eyeGrid') ? 'screen counter wide' : 'screen counter'} onKeyDown={(e) => {
      if (e.key === 'F2') {
        e.preventDefault();
        void save();
        return;
      }
      const target = e.altKey && !e.ctrlKey ? altKeys[e.code] : undefined;
      if (target) {
        const boxes = e.currentTarget.querySelectorAll<HTMLInputElement>(`input[name="${target}"]`);
        const box = boxes[boxes.length - 1];
        if (box) {
          e.preventDefault();
          box.focus();
          box.select();
        }
        return;
      }
      const el = e.target as HTMLInputElement;
      if (e.key !== 'Enter' || el.tagName !== 'INPUT') return;
      if (el.name === 'qty') {
        e.preventDefault();
        backToScan();
        return;
      }
      const at = enterChain.indexOf(el.name);
      if (at < 0) return;
      e.preventDefault();
      const next = enterChain[at + 1];
      const box = next ? e.currentTarget.querySelector<HTMLInputElement>(`input[name="${next}"]`) : null;
      if (box) box.focus();
      else backToScan();
    }}>
      {draft.editOf && (
        <p className="editing">
          <strong>{t('editing', draft.editOf.no)}</strong>{' '}
          <button onClick={() => { localStorage.removeItem(key); onEditDone?.(null); }}>{t('stopEditing')}</button>
        </p>
      )}
      {offline && <p className="warn" role="alert">{t('offline')}</p>}
      {waitingBills > 0 && <p className="warn">{t('waitingBills', waitingBills)}</p>}
      <ScanBox inputRef={scanInput} onScan={(c) => queue.push(c)} onPick={(it) => setDraft((d) => addFound(d, pickedItem(it)))} />
      {notice && <p className="error" role="alert">{notice}</p>}
      <div className="lines-wrap">
        <table className="lines">
          <thead>
            <tr>
              <th>{t('item')}</th>
              <th>{t('qty')}</th>
              <th>{t('price')}</th>
              <th>{t('disc')}</th>
              <th>{t('tax')}</th>
              <th>{t('amount')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {draft.lines.map((l, i) => (
              <LineRow key={l.key} line={l} amount={paperAmount(totals.lines[i])} currency={company.currency} setLine={setLine}
                lotsOf={lotsOf} last={i === draft.lines.length - 1} onDone={backToScan} />
            ))}
          </tbody>
        </table>
      </div>
      <div className="bill-side">
        {fields.length > 0 && (
          <fieldset className="billfields">
            <legend>{textIn(config.mask?.detailsTitle, lang)}</legend>
            {/* A new bill reads the learnt words and names again. */}
            <BillFields key={`${draft.id}.${fills}`} fields={fields} values={draft.attrs} onChange={(k, v) => setDraft((d) => ({ ...d, attrs: { ...d.attrs, [k]: v } }))} />
          </fieldset>
        )}
        <label>
          {t('mobile')}
          <input name="mobile" inputMode="tel" autoComplete="off" value={draft.mobile} onChange={(e) => setDraft({ ...draft, mobile: e.target.value })} />
        </label>
        {known && known.mobile && (
          <p className="known" data-testid="known">{t('knownCustomer', money(known.balance))}</p>
        )}
        {known && known.mobile && Object.keys(storedDetails(fields, known.attrs)).length > 0 && (
          <button className="usestored" onClick={() => {
            setDraft((d) => ({ ...d, attrs: { ...d.attrs, ...storedDetails(fields, known.attrs) } }));
            setFills((n) => n + 1);
          }}>
            {t('useStored', textIn(config.mask?.detailsTitle, lang))}
          </button>
        )}
        <label>
          {t('customer')}
          <input name="partyName" value={draft.partyName} onChange={(e) => setDraft({ ...draft, partyName: e.target.value })} />
        </label>
        <MoneyInput label={t('billDisc')} name="billDisc" value={draft.billDisc} onChange={(v) => setDraft({ ...draft, billDisc: v ?? 0 })} />
        <div className="pays">
          {(['cash', 'upi', 'card'] as const).map((m) => (
            <MoneyInput
              key={m}
              label={t(m)}
              name={`pay.${m}`}
              value={draft.pay[m]}
              placeholder={m === 'cash' && draft.pay.upi === null && draft.pay.card === null ? money(totals.total) : ''}
              onChange={(v) => setDraft({ ...draft, pay: { ...draft.pay, [m]: v } })}
            />
          ))}
        </div>
        <dl className="totals">
          {/* As the paper has them: the lines' sum and the bill discount
              only when there is one. */}
          {totals.billDisc > 0 && (
            <>
              <dt>{t('subtotal')}</dt>
              <dd data-testid="subtotal">{money(totals.gross - totals.lineDisc)}</dd>
              <dt>{t('billDisc')}</dt>
              <dd data-testid="billdisc">{money(-totals.billDisc)}</dd>
            </>
          )}
          <dt>{t('tax')}</dt>
          <dd data-testid="tax">{money(totals.tax)}</dd>
          {totals.roundOff !== 0 && (
            <>
              <dt>{t('roundOff')}</dt>
              <dd>{money(totals.roundOff)}</dd>
            </>
          )}
          <dt className="grand">{t('total')}</dt>
          <dd className="grand" data-testid="total">{money(totals.total)}</dd>
        </dl>
        {/* On a phone this bar stays at the foot of the screen. */}
        <div className="savebar">
          <span className="savetotal" aria-hidden>
            {t('total')} <strong>{money(totals.total)}</strong>
          </span>
          <button className="primary big" aria-keyshortcuts="F2" onClick={() => void save()} disabled={busy || draft.lines.length === 0}>
            {draft.editOf ? t('saveChanges') : t('saveBill')} <kbd aria-hidden>F2</kbd>
          </button>
        </div>
        <p className="keys small" data-testid="keys">{t('keys')}</p>
        {rights.flags.today && (
          <button className="dayopen" aria-expanded={dayOpen} onClick={() => setDayOpen(!dayOpen)}>
            {t('daySummary')}
          </button>
        )}
        {rights.flags.today && dayOpen && <DaySummary currency={company.currency} purchases={rights.flags.seeCost} />}
      </div>
      {savedShown && <SavedBill sale={savedShown} currency={company.currency} onClose={() => setSaved(null)} />}
    </main>
    </BadFieldsContext.Provider>
  );
}

// The performance mark of the page's first moment the scan box takes typing:
// drawn with its handlers. Set once a page, for the load benchmark.
export const counterReadyMark = 'zlm-counter-ready';
let readyMarked = false;

// Its own state, so typing here never redraws the bill's lines.
function ScanBox({ inputRef, onScan, onPick }: {
  inputRef: React.RefObject<HTMLInputElement>; onScan: (code: string) => void; onPick: (it: Item) => void;
}) {
  const { t } = useWords();
  const [text, setText] = useState('');
  const [found, setFound] = useState<Item[]>([]);
  const [hi, setHi] = useState(-1);
  const asked = useRef(0);
  const input = inputRef;
  useEffect(() => {
    if (readyMarked) return;
    readyMarked = true;
    performance.mark?.(counterReadyMark);
  }, []);

  useEffect(() => {
    const q = text.trim();
    if (q.length < 2) {
      setFound([]);
      return;
    }
    const n = ++asked.current;
    const id = setTimeout(() => {
      searchItems(q)
        .then((items) => {
          if (n === asked.current) {
            setFound(items);
            setHi(-1);
          }
        })
        .catch(() => undefined);
    }, 120);
    return () => clearTimeout(id);
  }, [text]);

  const done = () => {
    asked.current++;
    setText('');
    setFound([]);
    setHi(-1);
    input.current?.focus();
  };
  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (hi >= 0 && found[hi]) onPick(found[hi]);
      else onScan(e.currentTarget.value);
      done();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHi(Math.min(hi + 1, found.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHi(Math.max(hi - 1, -1));
    } else if (e.key === 'Escape') {
      done();
    }
  };
  return (
    <div className="scan">
      <input
        ref={input}
        name="scan"
        autoFocus
        autoComplete="off"
        placeholder={t('scanOrSearch')}
        aria-label={t('scanOrSearch')}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
      />
      {found.length > 0 && (
        <ul className="found" role="listbox">
          {found.map((it, i) => (
            <li key={it.id} role="option" aria-selected={i === hi} className={i === hi ? 'on' : ''}
              onMouseDown={(e) => { e.preventDefault(); onPick(it); done(); }}>
              <span>{it.name}</span>
              <span className="num">{formatMoney(it.price)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

type SetLine = (key: string, f: (l: CounterLine) => CounterLine | null) => void;

const LineRow = memo(function LineRow({ line, amount, currency, setLine, lotsOf, last, onDone }: {
  line: CounterLine; amount: number; currency: string; setLine: SetLine;
  lotsOf: (itemId: string) => Promise<ItemLots>; last: boolean; onDone: () => void;
}) {
  const { t } = useWords();
  return (
    <tr>
      <td>
        {line.name}
        {line.track === 'batch' && <BatchPick line={line} currency={currency} setLine={setLine} lotsOf={lotsOf} />}
        {line.track === 'serial' && <SerialPick line={line} setLine={setLine} lotsOf={lotsOf} focus={last} onDone={onDone} />}
        {line.loose >= 2 && (
          <label className="choice small">
            <input type="checkbox" checked={line.isLoose} onChange={(e) => setLine(line.key, (l) => setLoose(l, e.target.checked))} />
            {t('loose')}
          </label>
        )}
      </td>
      <td>
        <NumberCell id={`${line.key}.qty`} label={`${line.name} ${t('qty')}`} problem={t('badQty', line.name)} value={line.qty} parse={parseQtyAbove0} show={String} name="qty" onChange={(v) => setLine(line.key, (l) => ({ ...l, qty: v }))} />
        <small>{line.isLoose ? line.looseUnit : line.unit}</small>
      </td>
      <td>
        <NumberCell id={`${line.key}.price`} label={`${line.name} ${t('price')}`} problem={t('badAmount', `${line.name} ${t('price')}`)} value={line.price} parse={parseMoney} show={(v) => formatMoney(v, currency).replace(/,/g, '')} name="price" onChange={(v) => setLine(line.key, (l) => ({ ...l, price: v }))} />
      </td>
      <td>
        <NumberCell id={`${line.key}.disc`} label={`${line.name} ${t('disc')}`} problem={t('badAmount', `${line.name} ${t('disc')}`)} value={line.disc} parse={parseMoneyOrEmpty} show={(v) => (v ? formatMoney(v, currency).replace(/,/g, '') : '')} name="disc" onChange={(v) => setLine(line.key, (l) => ({ ...l, disc: v }))} />
      </td>
      <td className="num">{percent(line.taxBp)}%</td>
      <td className="num">{formatMoney(amount, currency)}</td>
      <td>
        <button className="remove" aria-label={`${t('remove')} ${line.name}`} onClick={() => { setLine(line.key, () => null); onDone(); }}>✕</button>
      </td>
    </tr>
  );
});

// The batch a line's goods come from: the first to expire is taken as soon
// as the item's lots are in; the cashier may take another of them.
function BatchPick({ line, currency, setLine, lotsOf }: {
  line: CounterLine; currency: string; setLine: SetLine; lotsOf: (itemId: string) => Promise<ItemLots>;
}) {
  const { t } = useWords();
  const [lots, setLots] = useState<ItemLots | null>(null);
  useEffect(() => {
    let live = true;
    lotsOf(line.itemId)
      .then((got) => {
        if (!live) return;
        setLots(got);
        setLine(line.key, (l) => autoBatch(l, got.batches, today()) ?? l);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [line.itemId, line.key, lotsOf, setLine]);
  const batches = lots?.batches ?? [];
  // None in stock: the line goes without a batch, as the main computer allows.
  if (lots && batches.length === 0 && !line.batch) return null;
  const date = today();
  const text = (b: string, expiry: string, mrp: number, qty: number | null) =>
    [b, expiry && `${t('expiry')} ${expiry}${expiredOn(expiry, date) ? ` (${t('expired')})` : ''}`,
      mrp > 0 && `${t('mrp')} ${formatMoney(mrp, currency)}`, qty !== null && t('lotLeft', qty)].filter(Boolean).join(' · ');
  const listed = batches.some((b) => b.batch === line.batch);
  return (
    <div className="lot">
      <select name="batch" aria-label={`${line.name} ${t('batch')}`} value={line.batch ?? ''}
        aria-invalid={!line.batch && batches.length > 0}
        onChange={(e) => {
          const lot = batches.find((b) => b.batch === e.target.value);
          if (lot) setLine(line.key, (l) => withBatch(l, lot));
        }}>
        {!line.batch && <option value="">{t('chooseBatch')}</option>}
        {line.batch && !listed && <option value={line.batch}>{text(line.batch, line.expiry ?? '', line.mrp ?? 0, null)}</option>}
        {batches.map((b) => (
          <option key={b.batch} value={b.batch}>{text(b.batch, b.expiry, b.mrp, b.qty)}</option>
        ))}
      </select>
    </div>
  );
}

// The serial number of each piece, scanned or picked from those in stock;
// Enter on an empty box goes back to the scan box.
function SerialPick({ line, setLine, lotsOf, focus, onDone }: {
  line: CounterLine; setLine: SetLine; lotsOf: (itemId: string) => Promise<ItemLots>; focus: boolean; onDone: () => void;
}) {
  const { t } = useWords();
  const [inStock, setInStock] = useState<string[]>([]);
  const [text, setText] = useState('');
  const box = useRef<HTMLInputElement>(null);
  const serials = line.serials ?? [];
  useEffect(() => {
    let live = true;
    lotsOf(line.itemId)
      .then((got) => live && setInStock(got.serials))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [line.itemId, lotsOf]);
  // A piece just scanned asks for its serial number at once.
  useEffect(() => {
    if (focus && serials.length < line.qty) box.current?.focus();
    // Only when the line comes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const listId = `serials-${line.key}`;
  return (
    <div className="lot">
      {serials.map((s) => (
        <button key={s} className="serial" aria-label={`${t('remove')} ${s}`}
          onClick={() => setLine(line.key, (l) => ({ ...l, serials: (l.serials ?? []).filter((x) => x !== s) }))}>
          {s} ✕
        </button>
      ))}
      <input ref={box} name="serial" data-serials={line.key} list={listId} autoComplete="off" value={text}
        aria-label={`${line.name} ${t('serialScan')}`} placeholder={t('serialScan')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          if (!text.trim()) return onDone();
          setLine(line.key, (l) => addSerial(l, text));
          setText('');
        }} />
      <button aria-label={`${t('add')} ${line.name} ${t('serial')}`} onClick={() => {
        if (!text.trim()) return;
        setLine(line.key, (l) => addSerial(l, text));
        setText('');
        box.current?.focus();
      }}>+</button>
      <datalist id={listId}>
        {inStock.filter((s) => !serials.includes(s)).map((s) => <option key={s} value={s} />)}
      </datalist>
      {serials.length !== line.qty && <small className="hint">{t('serialsOf', serials.length, line.qty)}</small>}
    </div>
  );
}

// A number typed as text: kept as typed while it does not read, applied when it does.
const parseQtyAbove0 = (s: string) => {
  const v = parseQty(s);
  return v !== null && v > 0 ? v : null;
};
const parseMoneyOrEmpty = (s: string) => (s.trim() === '' ? 0 : parseMoney(s));

function NumberCell({ id, label, problem, value, parse, show, name, onChange }: {
  id: string; label: string; problem: string;
  value: number; parse: (s: string) => number | null; show: (v: number) => string; name: string; onChange: (v: number) => void;
}) {
  const [text, setText] = useState(show(value));
  const wrong = parse(text) === null || (parse(text) ?? 0) < 0;
  useBadField(id, wrong ? problem : null);
  useEffect(() => {
    if (parse(text) !== value) setText(show(value));
    // Only an outside change of the value rewrites the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  return (
    <>
      <input
        className={wrong ? 'cell bad' : 'cell'}
        name={name}
        aria-label={label}
        aria-invalid={wrong}
        data-bad={id}
        inputMode="decimal"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const v = parse(e.target.value);
          if (v !== null && v >= 0) onChange(v);
        }}
      />
      {wrong && <small className="error fieldproblem">{problem}</small>}
    </>
  );
}

function MoneyInput({ label, name, value, placeholder, onChange }: {
  label: string; name: string; value: number | null; placeholder?: string; onChange: (v: number | null) => void;
}) {
  const [text, setText] = useState(value === null ? '' : String(value / 100));
  useEffect(() => {
    if (value === null && text !== '') setText('');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  return (
    <label>
      {label}
      <input
        name={name}
        inputMode="decimal"
        value={text}
        placeholder={placeholder}
        onChange={(e) => {
          setText(e.target.value);
          if (e.target.value.trim() === '') onChange(null);
          else {
            const v = parseMoney(e.target.value);
            if (v !== null && v >= 0) onChange(v);
          }
        }}
      />
    </label>
  );
}

// The bill just saved: its number, and printing it through the browser's own
// dialog from the bill page the server makes.
function SavedBill({ sale, currency, onClose }: { sale: Sale; currency: string; onClose: () => void }) {
  const { t } = useWords();
  return (
    <div className="saved" role="status">
      <p>
        {t('billSaved', billNo(sale))} · {t('total')} {formatMoney(sale.total, currency)}
      </p>
      <PrintBill saleId={sale.id} hotKey="F4" />
      <button onClick={onClose}>{t('newBill')}</button>
    </div>
  );
}
