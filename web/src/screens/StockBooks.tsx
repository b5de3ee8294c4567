import { useState } from 'react';
import { query } from '../lib/api';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, useAnswer, usePaged, voucherWord, type StockRights } from '../lib/stock';
import type { MoveRow, SumRow } from '../lib/types-stock';
import { ErrorLine, MoreButton, StockTable, type Col } from '../components/StockTable';
import { GroupPick, ItemPick } from '../components/StockPickers';

export interface Period {
  from: string;
  to: string;
}

// The party of a movement as a shopkeeper reads it: a bill without a party
// was a cash sale or a cash purchase; opening stock has none.
export function partyWord(r: { type: string; party: string }): WordKey | null {
  if (r.party || r.type === 'opening') return null;
  return r.type.startsWith('purchase') ? 'cashPurchase' : 'cashCustomer';
}

// The columns of a movement list (item ledger, batch and code histories).
export function moveCols(t: (k: WordKey) => string, currency: string, withBalance = true): Col<MoveRow>[] {
  return [
    { head: 'date', cell: (r) => r.date },
    { head: 'voucher', cell: (r) => { const k = voucherWord(r.type); return k ? t(k) : r.type; } },
    { head: 'voucherNo', cell: (r) => r.no },
    { head: 'party', cell: (r) => { const k = partyWord(r); return k ? t(k) : r.party; } },
    { head: 'inQty', num: true, cell: (r) => (r.in > 0 ? formatQty(r.in) : '') },
    { head: 'outQty', num: true, cell: (r) => (r.out > 0 ? formatQty(r.out) : '') },
    { head: 'balance', num: true, hide: !withBalance, cell: (r) => formatQty(r.balance) },
    // A purchase's rate is a cost: without the right the server sends 0.
    { head: 'rate', num: true, cell: (r) => (r.rate > 0 ? formatMoney(r.rate, currency) : '') },
  ];
}

export function PeriodPick({ p, onChange, prefix }: { p: Period; onChange: (p: Period) => void; prefix: string }) {
  const { t } = useWords();
  return (
    <>
      <label>{t('from')} <input type="date" name={`${prefix}From`} value={p.from} onChange={(e) => onChange({ ...p, from: e.target.value })} /></label>
      <label>{t('to')} <input type="date" name={`${prefix}To`} value={p.to} onChange={(e) => onChange({ ...p, to: e.target.value })} /></label>
    </>
  );
}

// One item's movements in a period with the running balance.
export function ItemLedgerView({ item, rights, currency, onItem }: {
  item: { id: string; name: string } | null; rights: StockRights; currency: string; onItem: (it: { id: string; name: string }) => void;
}) {
  const { t, lang } = useWords();
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const base = item ? { id: item.id, from: p.from, to: p.to } : null;
  const { answer, rows, error, more } = usePaged('GET /api/ledger/item', base && { query: base }, ['sales', 'items', 'audits']);
  const l = item && answer?.id === item.id ? answer : null;
  return (
    <section aria-label={t('itemLedger')}>
      <div className="toolbar">
        <ItemPick name="ledgerItem" onPick={onItem} />
        <PeriodPick p={p} onChange={setP} prefix="itemLedger" />
        {base && rights.download && <a className="button" href={`/api/ledger/item${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {l && (
        <>
          <h3>{l.name} {l.unit && <small>({l.unit})</small>} {l.group && <small>· {l.group}</small>}</h3>
          <p className="sums" data-testid="itemLedgerSums">
            {t('openingQty')} {formatQty(l.opening)} · {t('inQty')} {formatQty(l.in)} · {t('outQty')} {formatQty(l.out)} · {t('closingQty')} {formatQty(l.closing)}
          </p>
          <StockTable<MoveRow> label={t('itemLedger')} rows={l === answer ? rows : []} rowKey={(r, i) => `${r.id}-${i}`} cols={moveCols(t, currency)} />
          <MoreButton more={more} />
        </>
      )}
    </section>
  );
}

// Opening, in, out and closing of every stocked item, or of one group.
export function StockSummaryView({ rights, onLedger }: { rights: StockRights; onLedger: (it: { id: string; name: string }) => void }) {
  const { t, lang } = useWords();
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [group, setGroup] = useState('');
  const base = { group, from: p.from, to: p.to };
  const { data, error } = useAnswer('GET /api/ledger/stock', { query: base }, ['sales', 'items', 'audits']);
  const label = (r: SumRow) => (r.parent ? `${r.parent} ${[r.size, r.colour].filter(Boolean).join(' ')}` : r.name);
  return (
    <section aria-label={t('stockSummary')}>
      <div className="toolbar">
        <GroupPick name="summaryGroup" value={group} onChange={setGroup} />
        <PeriodPick p={p} onChange={setP} prefix="summary" />
        {rights.download && <a className="button" href={`/api/ledger/stock${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {data && (
        <>
          <p className="sums">{data.from || '…'} – {data.to}</p>
          <StockTable<SumRow>
            label={t('stockSummary')}
            rows={data.rows}
            rowKey={(r) => r.id}
            onOpen={(r) => onLedger({ id: r.id, name: label(r) })}
            foot={{ ...data.total, name: t('total'), group: '', unit: '' }}
            cols={[
              { head: 'item', cell: (r) => label(r) },
              { head: 'group', cell: (r) => r.group },
              { head: 'openingQty', num: true, cell: (r) => formatQty(r.opening) },
              { head: 'inQty', num: true, cell: (r) => formatQty(r.in) },
              { head: 'outQty', num: true, cell: (r) => formatQty(r.out) },
              { head: 'closingQty', num: true, cell: (r) => `${formatQty(r.closing)} ${r.unit}` },
            ]}
          />
        </>
      )}
    </section>
  );
}
