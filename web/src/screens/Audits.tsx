import { useRef, useState } from 'react';
import { query } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api, type BodyOf } from '../lib/routes';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney, parseQty } from '../lib/money';
import { deviceName, formatQty, stockRights, useAnswer, usePaged, type StockRights } from '../lib/stock';
import type { Audit, AuditHit, AuditRow } from '../lib/types-stock';
import type { Config, User } from '../lib/types';
import { ErrorLine, MoreButton } from '../components/StockTable';
import { useItemGroups } from '../components/StockPickers';
import { hasCamera, StockCamera } from '../components/StockCamera';

export type AuditShow = '' | 'todo' | 'counted' | 'matched' | 'diff' | 'short' | 'extra' | 'zeroed';
// Without the book figures a list of differences would give them away.
export function showsFor(seesBook: boolean): AuditShow[] {
  return seesBook ? ['', 'todo', 'counted', 'matched', 'diff', 'short', 'extra', 'zeroed'] : ['', 'todo', 'counted'];
}

// The sentence for the answer of a scan, a typed count or an undo.
export function hitText(h: AuditHit, t: (k: WordKey, ...a: (string | number)[]) => string, undo = false): string {
  if (h.problem) {
    const k = `pr.${h.problem}`;
    if (k === 'pr.unknown') return t('pr.unknown', h.code ?? '');
    if (k === 'pr.service' || k === 'pr.sizes' || k === 'pr.outside' || k === 'pr.serials') return t(k, h.name);
    return `${h.name}: ${h.problem}`;
  }
  if (undo) return t('undone', `${h.name} ${formatQty(h.change)}`);
  if (h.again) return t('hitAgain', h.name, h.serial ?? '');
  const now = h.row ? formatQty(h.row.counted) : '';
  const said = t('hitCounted', h.name, h.serial || formatQty(h.change), now);
  return h.notInBook ? `${said}. ${t('notInBook', h.serial ?? '')}` : said;
}

function statusWord(a: Audit): WordKey {
  return a.status === 'done' ? 'au.done' : a.status === 'cancelled' ? 'au.cancelled' : 'au.open';
}

function AuditStart({ locations, onStarted }: { locations: string[]; onStarted: (a: Audit) => void }) {
  const { t } = useWords();
  const groups = useItemGroups();
  const [name, setName] = useState('');
  const [blind, setBlind] = useState(false);
  const [chosenGroups, setGroups] = useState<string[]>([]);
  const [racks, setRacks] = useState<string[]>([]);
  const calls = useCalls();
  const { busy } = calls;
  const flip = (list: string[], v: string) => (list.includes(v) ? list.filter((x) => x !== v) : [...list, v]);
  const start = () =>
    calls.run(() => api('POST /api/audits', { body: { name: name.trim(), blind, scope: { groups: chosenGroups, locations: racks } } }), onStarted);
  return (
    <div className="card" role="form" aria-label={t('startAudit')}>
      <h3>{t('startAudit')}</h3>
      <label>{t('auditName')} <input name="auditName" value={name} onChange={(e) => setName(e.target.value)} /></label>
      <label className="check"><input type="checkbox" name="auditBlind" checked={blind} onChange={(e) => setBlind(e.target.checked)} /> {t('blindCount')}</label>
      {groups.length > 0 && (
        <fieldset>
          <legend>{t('scopeGroups')}</legend>
          {groups.map((g) => (
            <label key={g.id} className="check"><input type="checkbox" checked={chosenGroups.includes(g.id)} onChange={() => setGroups(flip(chosenGroups, g.id))} /> {g.name}</label>
          ))}
        </fieldset>
      )}
      {locations.length > 0 && (
        <fieldset>
          <legend>{t('scopeRacks')}</legend>
          {locations.map((l) => (
            <label key={l} className="check"><input type="checkbox" checked={racks.includes(l)} onChange={() => setRacks(flip(racks, l))} /> {l}</label>
          ))}
        </fieldset>
      )}
      <CallError calls={calls} />
      <button className="primary" disabled={busy} onClick={() => void start()}>{t('startAudit')}</button>
    </div>
  );
}

// Typing one item's count: set, add, or take the count away; items with
// serial numbers are counted by their list.
function CountEditor({ auditId, row, onDone, onClose }: { auditId: string; row: AuditRow; onDone: (h: AuditHit) => void; onClose: () => void }) {
  const { t } = useWords();
  const serial = row.track === 'serial';
  const [qty, setQty] = useState(row.done && !serial ? formatQty(row.counted) : '');
  const [serials, setSerials] = useState((row.serials ?? []).join('\n'));
  const calls = useCalls();
  const send = (body: Omit<BodyOf<'PUT /api/audits/{id}/items/{item}'>, 'device'>) =>
    calls.run(() => api('PUT /api/audits/{id}/items/{item}', { params: { id: auditId, item: row.itemId }, body: { ...body, device: deviceName() } }), onDone);
  const number = () => {
    const n = parseQty(qty);
    if (n === null) calls.fail(t('badQty', row.name));
    return n;
  };
  return (
    <div className="card inner" role="form" aria-label={`${t('countThis')} ${row.name}`}>
      <div className="row">
        <strong>{row.name}</strong>
        <button className="link" onClick={onClose}>{t('close')}</button>
      </div>
      {serial ? (
        <>
          <label>{t('serialsLabel')} <textarea name="countSerials" rows={4} value={serials} onChange={(e) => setSerials(e.target.value)} /></label>
          <div className="row">
            <button className="primary" onClick={() => void send({ serials: serials.split(/\n/).map((s) => s.trim()).filter(Boolean) })}>{t('setCount')}</button>
          </div>
        </>
      ) : (
        <div className="row">
          <input name="countQty" inputMode="decimal" aria-label={t('qty')} value={qty} onChange={(e) => setQty(e.target.value)} />
          <button className="primary" onClick={() => { const n = number(); if (n !== null) void send({ set: n }); }}>{t('setCount')}</button>
          <button onClick={() => { const n = number(); if (n !== null) void send({ add: n }); }}>{t('addCount')}</button>
        </div>
      )}
      {row.done && <button onClick={() => void send({ clear: true })}>{t('clearCount')}</button>}
      <CallError calls={calls} />
    </div>
  );
}

function AuditFinish({ audit, onDone }: { audit: Audit; onDone: (a: Audit) => void }) {
  const { t } = useWords();
  const [missing, setMissing] = useState<'keep' | 'zero'>('keep');
  const [date, setDate] = useState('');
  const [note, setNote] = useState(audit.note);
  const calls = useCalls();
  const { busy } = calls;
  const finish = () => calls.run(() => api('POST /api/audits/{id}/finish', { params: { id: audit.id }, body: { missing, date, note } }), onDone);
  return (
    <div className="card" role="form" aria-label={t('finishAudit')}>
      <label className="check"><input type="radio" name="auditMissing" checked={missing === 'keep'} onChange={() => setMissing('keep')} /> {t('missingKeep')}</label>
      <label className="check"><input type="radio" name="auditMissing" checked={missing === 'zero'} onChange={() => setMissing('zero')} /> {t('missingZero')}</label>
      <label>{t('adjDate')} <input type="date" name="auditDate" value={date} onChange={(e) => setDate(e.target.value)} /></label>
      <label>{t('note')} <input name="auditNote" value={note} onChange={(e) => setNote(e.target.value)} /></label>
      <CallError calls={calls} />
      <button className="primary" disabled={busy} onClick={() => void finish()}>{t('finishAudit')}</button>
    </div>
  );
}

function AuditHead({ a, seesBook, rights, currency }: { a: Audit; seesBook: boolean; rights: StockRights; currency: string }) {
  const { t } = useWords();
  return (
    <div data-testid="auditHead">
      <h2>{t('auditNo', a.no)}{a.name && ` · ${a.name}`} <small>{t(statusWord(a))}{a.blind && ` · ${t('blind')}`}</small></h2>
      {a.where.length > 0 && <p>{a.where.join(', ')}</p>}
      <p>{t('startedOn', a.startedAt.slice(0, 10), a.startedBy)}</p>
      <p className="sums" data-testid="auditCounts">{t('countedOf', a.counted, a.items, formatQty(a.pieces))}</p>
      {seesBook && (
        <p className="sums" data-testid="auditDiffs">
          {t('matchedItems', a.matched)} · {t('shortItems', a.short, formatQty(a.shortQty))}
          {rights.cost && a.short > 0 && ` (${formatMoney(a.shortValue, currency)})`} · {t('extraItems', a.extra, formatQty(a.extraQty))}
          {rights.cost && a.extra > 0 && ` (${formatMoney(a.extraValue, currency)})`}
          {a.zeroed > 0 && <> · {t('zeroedItems', a.zeroed)}</>}
        </p>
      )}
      {a.status === 'done' && a.saleNo && <p>{t('adjVoucher', a.saleNo)} · {a.date}</p>}
      {a.note && <p>{t('note')}: {a.note}</p>}
    </div>
  );
}

function AuditView({ id, locations, rights, currency, onClose }: { id: string; locations: string[]; rights: StockRights; currency: string; onClose: () => void }) {
  const { t, lang } = useWords();
  const groups = useItemGroups();
  const [show, setShow] = useState<AuditShow>('');
  const [q, setQ] = useState('');
  const [group, setGroup] = useState('');
  const [location, setLocation] = useState('');
  const [code, setCode] = useState('');
  const [scanQty, setScanQty] = useState('');
  const [said, setSaid] = useState('');
  const acting = useCalls();
  const [editing, setEditing] = useState<AuditRow | null>(null);
  const [camera, setCamera] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const scanBox = useRef<HTMLInputElement>(null);
  const path = `/api/audits/${encodeURIComponent(id)}`;
  const filter = { show, q: q.trim(), group, location };
  const { answer: d, rows, error: loadError, more } = usePaged('GET /api/audits/{id}', { params: { id }, query: filter }, ['audits']);
  const a = d?.audit;
  const open = a?.status === 'open';
  const seesBook = d?.seesBook ?? false;

  const showHit = (h: AuditHit, undo = false) => {
    setSaid(hitText(h, t, undo));
    acting.clear();
    // A serial-tracked item scanned by its own code is counted by its list.
    if (h.problem === 'serials' && h.row) setEditing(h.row);
  };
  const scan = async (raw: string) => {
    const c = raw.trim();
    if (!c) return;
    const n = scanQty.trim() ? parseQty(scanQty) : 0;
    if (n === null) {
      acting.fail(t('badQty', t('qty')));
      return;
    }
    setSaid('');
    await acting.run(() => api('POST /api/audits/{id}/scan', { params: { id }, body: { code: c, qty: n, device: deviceName() } }), (h) => showHit(h));
  };
  const undo = () => {
    setSaid('');
    return acting.run(() => api('POST /api/audits/{id}/undo', { params: { id }, body: { device: deviceName() } }), (h) => showHit(h, true));
  };
  const act = async (what: 'cancel' | 'reopen') => {
    if (what === 'cancel' && !window.confirm(t('confirmDiscard'))) return;
    await acting.run((): Promise<unknown> => (what === 'cancel' ? api('POST /api/audits/{id}/cancel', { params: { id } }) : api('POST /api/audits/{id}/reopen', { params: { id } })));
  };

  return (
    <section className="audit" aria-label={a ? t('auditNo', a.no) : t('audits')}>
      <div className="row">
        <button className="link" onClick={onClose}>{t('back')}</button>
        {rights.download && <a className="button" href={`${path}${query({ ...filter, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={loadError} />
      {a && <AuditHead a={a} seesBook={seesBook} rights={rights} currency={currency} />}
      {open && (
        <div className="scanbar">
          <div className="row">
            <input ref={scanBox} name="auditScan" autoComplete="off" enterKeyHint="done" placeholder={t('scanCode')} value={code}
              onChange={(e) => setCode(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                e.preventDefault();
                const c = code;
                setCode('');
                void scan(c);
              }} />
            <input name="auditScanQty" inputMode="decimal" size={4} aria-label={t('qty')} placeholder="1" value={scanQty} onChange={(e) => setScanQty(e.target.value)} />
          </div>
          <div className="row">
            {hasCamera() && !camera && <button onClick={() => setCamera(true)}>{t('camera')}</button>}
            <button onClick={() => void undo()}>{t('undo')}</button>
          </div>
          {camera && <StockCamera onCode={(c) => void scan(c)} onClose={() => setCamera(false)} />}
        </div>
      )}
      {said && <p role="status" data-testid="auditSaid">{said}</p>}
      <CallError calls={acting} />
      {editing && open && (
        <CountEditor key={editing.itemId} auditId={id} row={editing} onClose={() => setEditing(null)}
          onDone={(h) => { showHit(h); setEditing(null); scanBox.current?.focus(); }} />
      )}
      {rights.owner && a && (
        <div className="row">
          {open && !finishing && <button onClick={() => setFinishing(true)}>{t('finishAudit')}</button>}
          {open && <button onClick={() => void act('cancel')}>{t('discardAudit')}</button>}
          {a.status === 'done' && <button onClick={() => void act('reopen')}>{t('reopenAudit')}</button>}
        </div>
      )}
      {rights.owner && a && open && finishing && (
        <AuditFinish audit={a} onDone={() => { setFinishing(false); setShow('diff'); }} />
      )}
      <div className="toolbar">
        <label>{t('show')}
          <select name="auditShow" value={show} onChange={(e) => setShow(e.target.value as AuditShow)}>
            {showsFor(seesBook).map((s) => <option key={s} value={s}>{t(`sh.${s}` as WordKey)}</option>)}
          </select>
        </label>
        <input name="auditSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <label>{t('group')}
          <select name="auditGroup" value={group} onChange={(e) => setGroup(e.target.value)}>
            <option value="">{t('allGroups')}</option>
            {groups.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
          </select>
        </label>
        {locations.length > 0 && (
          <label>{t('location')}
            <select name="auditRack" value={location} onChange={(e) => setLocation(e.target.value)}>
              <option value="">{t('allRacks')}</option>
              {locations.map((l) => <option key={l} value={l}>{l}</option>)}
            </select>
          </label>
        )}
      </div>
      {d && <p className="sums">{t('itemCount', d.total)}</p>}
      <ul className="auditrows" aria-label={t('items')}>
        {rows.map((r) => (
          <li key={r.itemId} className={r.done ? (seesBook && r.diff !== 0 ? 'counted diff' : 'counted') : 'todo'}>
            <button className="auditrow" disabled={!open} onClick={() => setEditing(r)} aria-label={r.name}>
              <span className="name">{r.name}</span>
              <small>{[r.barcode, r.location, r.group].filter(Boolean).join(' · ')}</small>
              <span className="figs">
                {t('counted')} <b data-testid="rowCounted">{r.done ? formatQty(r.counted) : '–'}</b> {r.unit}
                {seesBook && <> · {t('inBooks')} {formatQty(r.book)}{r.done && <> · {t('difference')} <b>{formatQty(r.diff)}</b></>}</>}
                {rights.cost && seesBook && r.done && r.diff !== 0 && r.cost > 0 && <> · {t('cost')} {formatMoney(r.cost, currency)}</>}
              </span>
              {r.serials && r.serials.length > 0 && <small>{r.serials.join(', ')}</small>}
              {(r.by || r.zeroed) && <small>{r.zeroed ? t('sh.zeroed') : `${t('countedBy')} ${r.by}`}</small>}
            </button>
          </li>
        ))}
      </ul>
      <MoreButton more={more} />
    </section>
  );
}

// Stock audits: the list, starting one (the owner), and counting on a phone
// with the camera or a scanner while others count too.
export function Audits({ config, me }: { config: Config; me?: User | null }) {
  const { t } = useWords();
  const rights = stockRights(me ?? config.auth.me);
  const { data, error } = useAnswer('GET /api/audits', {}, ['audits']);
  const [openId, setOpenId] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const locations = data?.locations ?? [];
  if (openId) {
    return (
      <main className="screen audits">
        <AuditView key={openId} id={openId} locations={locations} rights={rights} currency={config.company.currency} onClose={() => setOpenId(null)} />
      </main>
    );
  }
  return (
    <main className="screen audits">
      {rights.owner && !starting && <button className="primary" onClick={() => setStarting(true)}>{t('startAudit')}</button>}
      {rights.owner && starting && <AuditStart locations={locations} onStarted={(a) => { setStarting(false); setOpenId(a.id); }} />}
      <ErrorLine error={error} />
      <ul className="auditlist" aria-label={t('audits')}>
        {(data?.audits ?? []).map((a) => (
          <li key={a.id}>
            <button className="auditrow" onClick={() => setOpenId(a.id)}>
              <span className="name">{t('auditNo', a.no)}{a.name && ` · ${a.name}`}</span>
              <small>{t(statusWord(a))}{a.blind && ` · ${t('blind')}`} · {a.startedAt.slice(0, 10)}{a.where.length > 0 && ` · ${a.where.join(', ')}`}</small>
              <small>{t('countedOf', a.counted, a.items, formatQty(a.pieces))}</small>
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}
