import { useState } from 'react';
import { query } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, useAnswer, usePaged, voucherWord, type StockRights } from '../lib/stock';
import type { BarcodeCounts, BarcodeRow, MoveRow, ReorderRow } from '../lib/types-stock';
import { ErrorLine, MoreButton, StockTable } from '../components/StockTable';
import { GroupPick } from '../components/StockPickers';
import { moveCols } from './StockBooks';

type CodeStatus = keyof BarcodeCounts;
const codeStatuses: CodeStatus[] = ['all', 'many', 'new', 'unused', 'none'];

function CodeHistory({ row, rights, currency, onClose }: { row: BarcodeRow; rights: StockRights; currency: string; onClose: () => void }) {
  const { t, lang } = useWords();
  const base = { item: row.itemId, code: row.code };
  const { data: h, error, reload } = useAnswer('GET /api/barcodes/history', { query: base }, ['sales', 'items']);
  const [code, setCode] = useState('');
  const [said, setSaid] = useState('');
  const adding = useCalls();
  const add = () => {
    setSaid('');
    return adding.run(
      () => api('POST /api/items/{id}/barcodes', { params: { id: row.itemId }, body: { code: code.trim() } }),
      () => {
        setSaid(t('codeAdded', code.trim()));
        setCode('');
        void reload();
      },
    );
  };
  return (
    <div className="card" role="dialog" aria-label={row.code || row.item}>
      <div className="row">
        <h3>{row.item} {row.code && <small>{row.code}</small>}</h3>
        {rights.download && <a className="button" href={`/api/barcodes/history${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
        <button className="link" onClick={onClose}>{t('close')}</button>
      </div>
      <ErrorLine error={error} />
      {h && (
        <>
          <p className="sums">
            {t('codes')}: {h.codes.join(', ')} · {t('inQty')} {formatQty(h.in)} · {t('outQty')} {formatQty(h.out)} · {t('stock')} {formatQty(h.stock)}
            {h.fromNo && <> · {t('added')} {h.added} {(() => { const k = voucherWord(h.fromType); return k ? t(k) : h.fromType; })()} {h.fromNo} {h.party}</>}
          </p>
          <StockTable<MoveRow> label={t('barcode')} rows={h.rows} rowKey={(r, i) => `${r.id}-${i}`} cols={moveCols(t, currency)} />
        </>
      )}
      {rights.editItems && (
        <div className="toolbar">
          <label>{t('newCode')} <input name="newCode" value={code} onChange={(e) => setCode(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter' && code.trim()) void add(); }} /></label>
          <button disabled={!code.trim()} onClick={() => void add()}>{t('addCode')}</button>
        </div>
      )}
      {said && <p role="status">{said}</p>}
      <CallError calls={adding} />
    </div>
  );
}

// Every code of every item with its stock and use.
export function BarcodesView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t, lang } = useWords();
  const [q, setQ] = useState('');
  const [status, setStatus] = useState<CodeStatus>('all');
  const [open, setOpen] = useState<BarcodeRow | null>(null);
  const base = { q: q.trim(), status };
  const { answer: a, rows, error, more } = usePaged('GET /api/barcodes', { query: base }, ['sales', 'items']);
  return (
    <section aria-label={t('barcodeReport')}>
      <div className="toolbar">
        <input name="codeSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <label>{t('show')}
          <select name="codeStatus" value={status} onChange={(e) => setStatus(e.target.value as CodeStatus)}>
            {codeStatuses.map((s) => <option key={s} value={s}>{t(`bc.${s}` as WordKey)}{a ? ` (${a.counts[s]})` : ''}</option>)}
          </select>
        </label>
        {rights.download && <a className="button" href={`/api/barcodes${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {open && <CodeHistory key={`${open.itemId}/${open.code}`} row={open} rights={rights} currency={currency} onClose={() => setOpen(null)} />}
      <StockTable<BarcodeRow>
        label={t('barcodeReport')}
        rows={rows}
        rowKey={(r, i) => `${r.itemId}/${r.code}/${i}`}
        onOpen={setOpen}
        foot={a ? { ...a.sum, code: t('total'), item: '', default: false, codes: 0, bills: 0, last: '', added: '' } : null}
        cols={[
          { head: 'barcode', cell: (r) => <>{r.code}{r.default && r.code ? <small> ({t('mainCode')})</small> : null}</> },
          { head: 'item', cell: (r) => r.item },
          { head: 'codes', num: true, cell: (r) => (r.codes ? String(r.codes) : '') },
          { head: 'added', cell: (r) => r.added },
          { head: 'cameOn', cell: (r) => (r.fromNo ? `${(() => { const k = voucherWord(r.fromType); return k ? t(k) : r.fromType; })()} ${r.fromNo} ${r.party}`.trim() : '') },
          { head: 'inQty', num: true, cell: (r) => formatQty(r.in) },
          { head: 'outQty', num: true, cell: (r) => formatQty(r.out) },
          { head: 'stock', num: true, cell: (r) => formatQty(r.stock) },
          { head: 'billCount', num: true, cell: (r) => (r.bills ? String(r.bills) : '') },
          { head: 'lastUsed', cell: (r) => r.last },
        ]}
      />
      <MoreButton more={more} />
    </section>
  );
}

type ReorderShow = '' | 'out' | 'all';

// Items at or below their minimum with what to order, by rack and group.
export function ReorderView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t, lang } = useWords();
  const [q, setQ] = useState('');
  const [group, setGroup] = useState('');
  const [location, setLocation] = useState('');
  const [show, setShow] = useState<ReorderShow>('');
  const base = { q: q.trim(), group, location, show };
  const { data, error } = useAnswer('GET /api/reports/reorder', { query: base }, ['sales', 'items', 'audits']);
  const racks = data?.locations ?? [];
  return (
    <section aria-label={t('stockReorder')}>
      <div className="toolbar">
        <input name="reorderSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <GroupPick name="reorderGroup" value={group} onChange={setGroup} />
        <label>{t('location')}
          <select name="reorderRack" value={location} onChange={(e) => setLocation(e.target.value)}>
            <option value="">{t('allRacks')}</option>
            {racks.map((l) => <option key={l} value={l}>{l}</option>)}
          </select>
        </label>
        <label>{t('show')}
          <select name="reorderShow" value={show} onChange={(e) => setShow(e.target.value as ReorderShow)}>
            <option value="">{t('atMinimum')}</option>
            <option value="out">{t('outOfStock')}</option>
            <option value="all">{t('allItems')}</option>
          </select>
        </label>
        {rights.download && <a className="button" href={`/api/reports/reorder${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      <StockTable<ReorderRow>
        label={t('stockReorder')}
        rows={data?.rows ?? []}
        rowKey={(r) => r.id}
        cols={[
          { head: 'item', cell: (r) => r.name },
          { head: 'location', cell: (r) => r.location },
          { head: 'stock', num: true, cell: (r) => `${formatQty(r.stock)} ${r.unit}` },
          { head: 'minQty', num: true, cell: (r) => formatQty(r.minQty) },
          { head: 'maxQty', num: true, cell: (r) => formatQty(r.maxQty) },
          { head: 'toOrderQty', num: true, cell: (r) => (r.order > 0 ? formatQty(r.order) : '') },
          { head: 'sold30', num: true, cell: (r) => formatQty(r.sold30) },
          { head: 'supplier', cell: (r) => r.supplier },
          { head: 'purchaseRate', num: true, hide: !rights.cost, cell: (r) => formatMoney(r.cost, currency) },
        ]}
      />
    </section>
  );
}
