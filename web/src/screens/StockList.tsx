import { useState } from 'react';
import { query } from '../lib/api';
import { useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, usePaged, type StockRights } from '../lib/stock';
import type { StockQuery, StockRow } from '../lib/types-stock';
import { ErrorLine, MoreButton, StockTable } from '../components/StockTable';
import { GroupPick, useItemAttrs } from '../components/StockPickers';

export interface StockFilter {
  q: string;
  group: string;
  stock: '' | 'in' | 'out';
  fold: boolean;
  attrs: Record<string, string>;
}

export const noStockFilter: StockFilter = { q: '', group: '', stock: '', fold: false, attrs: {} };

// The stock list's query: the item query, the in/out filter, and the paged
// form for the screen; the workbook takes the same filter in the screen's
// language.
export function stockQuery(f: StockFilter, format?: { lang: string }): string {
  const base = stockFilterQuery(f);
  if (format) return query({ ...base, format: 'xlsx', lang: format.lang });
  return query({ ...base, paged: true });
}

function stockFilterQuery(f: StockFilter): StockQuery {
  const attrs: Record<`attr.${string}`, string> = {};
  for (const [k, v] of Object.entries(f.attrs)) if (v) attrs[`attr.${k}`] = v;
  return { q: f.q.trim(), group: f.group, stock: f.stock, fold: f.fold, ...attrs };
}

// Every stocked item with what came in and went out, the stock now and, for
// those who may see costs, the value of the stock.
export function StockList({ rights, currency, onLedger }: { rights: StockRights; currency: string; onLedger: (it: { id: string; name: string }) => void }) {
  const { t, lang } = useWords();
  const [f, setF] = useState<StockFilter>(noStockFilter);
  const attrDefs = useItemAttrs();
  const { answer, rows, error, more } = usePaged('GET /api/reports/stock', { query: { ...stockFilterQuery(f), paged: true } }, ['items', 'sales', 'audits']);
  const set = (n: Partial<StockFilter>) => setF({ ...f, ...n });
  const money = (m: number | undefined) => formatMoney(m ?? 0, currency);
  return (
    <section aria-label={t('stockList')}>
      <div className="toolbar">
        <input name="stockSearch" placeholder={t('search')} value={f.q} onChange={(e) => set({ q: e.target.value })} />
        <GroupPick name="stockGroup" value={f.group} onChange={(group) => set({ group })} />
        <label>{t('show')}
          <select name="stockShow" value={f.stock} onChange={(e) => set({ stock: e.target.value as StockFilter['stock'] })}>
            <option value="">{t('allItems')}</option>
            <option value="in">{t('inStock')}</option>
            <option value="out">{t('outOfStock')}</option>
          </select>
        </label>
        <label className="check"><input type="checkbox" name="stockFold" checked={f.fold} onChange={(e) => set({ fold: e.target.checked })} /> {t('foldVariants')}</label>
        {attrDefs.map((a) => (
          <label key={a.id}>{a.name}
            <select name={`attr.${a.id}`} value={f.attrs[a.id] ?? ''} onChange={(e) => set({ attrs: { ...f.attrs, [a.id]: e.target.value } })}>
              <option value="">{t('any')}</option>
              {a.options.map((o) => <option key={o} value={o}>{o}</option>)}
            </select>
          </label>
        ))}
        {rights.download && <a className="button" href={`/api/reports/stock${stockQuery(f, { lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {answer && (
        <p className="sums" data-testid="stockSums">
          {t('itemCount', answer.total)}
          {rights.cost && answer.sums?.value !== undefined && <> · {t('stockValue')} {money(answer.sums.value)}</>}
        </p>
      )}
      <StockTable<StockRow>
        label={t('stockList')}
        rows={rows}
        rowKey={(r) => r.id}
        onOpen={(r) => onLedger({ id: r.id, name: r.name })}
        cols={[
          { head: 'item', cell: (r) => <>{r.name}{r.sizes && r.sizes.length > 0 && <small className="sizes"> {r.sizes.map((s) => `${[s.name, s.colour].filter(Boolean).join(' ')}: ${formatQty(s.stock ?? 0)}`).join(' · ')}</small>}</> },
          { head: 'barcode', cell: (r) => r.barcode ?? '' },
          { head: 'group', cell: (r) => r.group ?? '' },
          { head: 'openingQty', num: true, cell: (r) => formatQty(r.opening) },
          { head: 'inQty', num: true, cell: (r) => formatQty(r.in) },
          { head: 'outQty', num: true, cell: (r) => formatQty(r.out) },
          { head: 'stock', num: true, cell: (r) => (r.stockable === false ? t('service') : `${formatQty(r.stock)} ${r.unit ?? ''}`) },
          { head: 'purchaseRate', num: true, hide: !rights.cost, cell: (r) => money(r.cost) },
          { head: 'price', num: true, cell: (r) => money(r.price) },
          { head: 'mrp', num: true, cell: (r) => (r.mrp ? money(r.mrp) : '') },
        ]}
      />
      <MoreButton more={more} />
    </section>
  );
}
