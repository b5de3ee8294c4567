import { useState } from 'react';
import { query } from '../lib/api';
import { useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, useAnswer, usePaged, voucherWord, type StockRights } from '../lib/stock';
import type { BatchRow, MoveRow, SerialMove, SerialRow } from '../lib/types-stock';
import { ErrorLine, MoreButton, StockTable } from '../components/StockTable';
import { moveCols, partyWord } from './StockBooks';

type BatchStatus = 'stock' | 'soon' | 'expired' | 'all';

function BatchHistoryView({ itemId, batch, rights, currency, onClose }: { itemId: string; batch: string; rights: StockRights; currency: string; onClose: () => void }) {
  const { t, lang } = useWords();
  const base = { item: itemId, batch };
  const { data: h, error } = useAnswer('GET /api/lots/batch', { query: base }, ['sales', 'items', 'audits']);
  return (
    <div className="card" role="dialog" aria-label={`${t('batch')} ${batch}`}>
      <div className="row">
        <h3>{h ? `${h.item} · ${t('batch')} ${h.batch}` : batch}</h3>
        {rights.download && <a className="button" href={`/api/lots/batch${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
        <button className="link" onClick={onClose}>{t('close')}</button>
      </div>
      <ErrorLine error={error} />
      {h && (
        <>
          <p className="sums">
            {h.mfg && <>{t('mfg')} {h.mfg} · </>}{h.expiry && <>{t('expiry')} {h.expiry} · </>}
            {t('inQty')} {formatQty(h.in)} · {t('outQty')} {formatQty(h.out)} · {t('stock')} {formatQty(h.stock)} {h.unit}
          </p>
          <StockTable<MoveRow> label={t('batch')} rows={h.rows} rowKey={(r, i) => `${r.id}-${i}`} cols={moveCols(t, currency)} />
        </>
      )}
    </div>
  );
}

// Every batch with its stock, value and days to expiry.
export function BatchesView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t, lang } = useWords();
  const [q, setQ] = useState('');
  const [status, setStatus] = useState<BatchStatus>('stock');
  const [days, setDays] = useState('90');
  const [open, setOpen] = useState<BatchRow | null>(null);
  const base = { q: q.trim(), status, days };
  const { answer: a, rows, error, more } = usePaged('GET /api/lots/batches', { query: base }, ['sales', 'items', 'audits']);
  const money = (m: number) => formatMoney(m, currency);
  const count = (label: string, c: { batches: number; qty: number; value: number }) => (
    <>{label}: {t('batchLine', c.batches, formatQty(c.qty))}{rights.cost && <> · {money(c.value)}</>}</>
  );
  return (
    <section aria-label={t('batchReport')}>
      <div className="toolbar">
        <input name="batchSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <label>{t('show')}
          <select name="batchStatus" value={status} onChange={(e) => setStatus(e.target.value as BatchStatus)}>
            <option value="stock">{t('inStock')}</option>
            <option value="soon">{t('expiringSoon')}</option>
            <option value="expired">{t('expired')}</option>
            <option value="all">{t('allBatches')}</option>
          </select>
        </label>
        <label>{t('soonDays')} <input name="batchDays" inputMode="numeric" size={5} value={days} onChange={(e) => setDays(e.target.value)} /></label>
        {rights.download && <a className="button" href={`/api/lots/batches${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {open && <BatchHistoryView key={`${open.itemId}/${open.batch}`} itemId={open.itemId} batch={open.batch} rights={rights} currency={currency} onClose={() => setOpen(null)} />}
      {a && (
        <p className="sums" data-testid="batchSums">
          {count(t('inStock'), a.stock)} · {count(t('expiringSoon'), a.soon)} · {count(t('expired'), a.expired)}
        </p>
      )}
      <StockTable<BatchRow>
        label={t('batchReport')}
        rows={rows}
        rowKey={(r) => `${r.itemId}/${r.batch}`}
        onOpen={setOpen}
        foot={a ? { ...a.sum, item: t('total'), batch: '', mfg: '', expiry: '', days: null, expired: false, soon: false } : null}
        cols={[
          { head: 'item', cell: (r) => r.item },
          { head: 'batch', cell: (r) => r.batch },
          { head: 'mfg', cell: (r) => r.mfg },
          { head: 'expiry', cell: (r) => <span className={r.expired ? 'bad' : r.soon ? 'warn' : undefined}>{r.expiry}{r.expired ? ` · ${t('expired')}` : r.soon ? ` · ${t('expiringSoon')}` : ''}</span> },
          { head: 'daysLeft', num: true, cell: (r) => (r.days === null || r.days === undefined ? '' : String(r.days)) },
          { head: 'inQty', num: true, cell: (r) => formatQty(r.in) },
          { head: 'outQty', num: true, cell: (r) => formatQty(r.out) },
          { head: 'stock', num: true, cell: (r) => `${formatQty(r.stock)} ${r.unit ?? ''}` },
          { head: 'value', num: true, hide: !rights.cost, cell: (r) => money(r.value) },
        ]}
      />
      <MoreButton more={more} />
    </section>
  );
}

function SerialHistoryView({ itemId, serial, rights, onClose }: { itemId: string; serial: string; rights: StockRights; onClose: () => void }) {
  const { t, lang } = useWords();
  const base = { item: itemId, serial };
  const { data: h, error } = useAnswer('GET /api/lots/serial', { query: base }, ['sales', 'items', 'audits']);
  return (
    <div className="card" role="dialog" aria-label={`${t('serial')} ${serial}`}>
      <div className="row">
        <h3>{h ? `${h.item} · ${h.serial}` : serial}</h3>
        {rights.download && <a className="button" href={`/api/lots/serial${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
        <button className="link" onClick={onClose}>{t('close')}</button>
      </div>
      <ErrorLine error={error} />
      {h && (
        <>
          <p className="sums">{h.inStock ? t('inStock') : t('soldSerials')}</p>
          <StockTable<SerialMove>
            label={t('serial')}
            rows={h.rows}
            rowKey={(r, i) => `${r.id}-${i}`}
            cols={[
              { head: 'date', cell: (r) => r.date },
              { head: 'voucher', cell: (r) => { const k = voucherWord(r.type); return k ? t(k) : r.type; } },
              { head: 'voucherNo', cell: (r) => r.no },
              { head: 'party', cell: (r) => { const k = partyWord(r); return k ? t(k) : r.party; } },
              { head: 'inQty', cell: (r) => (r.in ? '✓' : '') },
              { head: 'outQty', cell: (r) => (r.in ? '' : '✓') },
            ]}
          />
        </>
      )}
    </div>
  );
}

type SerialStatus = 'stock' | 'out' | 'all';

// Where each serial number came from and where it went.
export function SerialsView({ rights }: { rights: StockRights }) {
  const { t, lang } = useWords();
  const [q, setQ] = useState('');
  const [status, setStatus] = useState<SerialStatus>('stock');
  const [open, setOpen] = useState<SerialRow | null>(null);
  const base = { q: q.trim(), status };
  const { answer: a, rows, error, more } = usePaged('GET /api/lots/serials', { query: base }, ['sales', 'items', 'audits']);
  const move = (m?: SerialMove | null) => {
    if (!m) return '';
    const k = voucherWord(m.type);
    const p = partyWord(m);
    return `${m.date} ${k ? t(k) : m.type} ${m.no} ${p ? t(p) : m.party}`.trim();
  };
  return (
    <section aria-label={t('serialReport')}>
      <div className="toolbar">
        <input name="serialSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <label>{t('show')}
          <select name="serialStatus" value={status} onChange={(e) => setStatus(e.target.value as SerialStatus)}>
            <option value="stock">{t('inStock')}</option>
            <option value="out">{t('soldSerials')}</option>
            <option value="all">{t('allSerials')}</option>
          </select>
        </label>
        {rights.download && <a className="button" href={`/api/lots/serials${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {open && <SerialHistoryView key={`${open.itemId}/${open.serial}`} itemId={open.itemId} serial={open.serial} rights={rights} onClose={() => setOpen(null)} />}
      {a && <p className="sums" data-testid="serialSums">{t('serialCounts', a.inStock, a.out)}</p>}
      <StockTable<SerialRow>
        label={t('serialReport')}
        rows={rows}
        rowKey={(r) => `${r.itemId}/${r.serial}`}
        onOpen={setOpen}
        cols={[
          { head: 'serial', cell: (r) => r.serial },
          { head: 'item', cell: (r) => r.item },
          { head: 'group', cell: (r) => r.group },
          { head: 'status', cell: (r) => (r.inStock ? t('inStock') : t('soldSerials')) },
          { head: 'cameOn', cell: (r) => move(r.came) },
          { head: 'wentOn', cell: (r) => move(r.went) },
          { head: 'moves', num: true, cell: (r) => String(r.moves) },
        ]}
      />
      <MoreButton more={more} />
    </section>
  );
}
