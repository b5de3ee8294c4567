import { useState } from 'react';
import { query } from '../lib/api';
import { isWordKey, useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, useAnswer, usePaged, type StockRights } from '../lib/stock';
import type { AttrDim, AttrRow, LowVariant, VariantCell, VariantItem, VariantTotal } from '../lib/types-stock';
import { ErrorLine, MoreButton, StockTable } from '../components/StockTable';
import { PeriodPick, type Period } from './StockBooks';

// Sizes and colours sold, bought and in stock, with their rankings and the
// variants running short. Sale amounts only with the bills right.
export function VariantsView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t } = useWords();
  const [p, setP] = useState<Period>({ from: '', to: '' });
  const [low, setLow] = useState('2');
  const { data: r, error } = useAnswer('GET /api/reports/variants', { query: { from: p.from, to: p.to, low } }, ['sales', 'items', 'audits']);
  const money = (m: number) => formatMoney(m, currency);
  const variant = (c: { size: string; colour: string }) => [c.size, c.colour].filter(Boolean).join(' · ');
  const totals = (label: 'dim.size' | 'dim.colour', list: VariantTotal[]) => (
    <StockTable<VariantTotal>
      label={t(label)}
      rows={list}
      rowKey={(x) => x.name}
      cols={[
        { head: label, cell: (x) => x.name },
        { head: 'soldQty', num: true, cell: (x) => formatQty(x.sold) },
        { head: 'amount', num: true, hide: !rights.bills, cell: (x) => money(x.amount) },
        { head: 'stock', num: true, cell: (x) => formatQty(x.stock) },
      ]}
    />
  );
  return (
    <section aria-label={t('variantReport')}>
      <div className="toolbar">
        <PeriodPick p={p} onChange={setP} prefix="variants" />
        <label>{t('lowAt')} <input name="variantsLow" inputMode="numeric" size={5} value={low} onChange={(e) => setLow(e.target.value)} /></label>
      </div>
      <ErrorLine error={error} />
      {r && (
        <>
          <p className="sums">{r.from || '…'} – {r.to}</p>
          {r.items.map((it: VariantItem) => (
            <div className="card" key={it.id} data-testid="variantItem">
              <h3>{it.name} <small>{it.group}</small></h3>
              <p className="sums">
                {t('soldQty')} {formatQty(it.sold)} · {t('bought')} {formatQty(it.bought)} · {t('stock')} {formatQty(it.stock)} {it.unit}
                {rights.bills && <> · {t('amount')} {money(it.amount)}</>}
              </p>
              <StockTable<VariantCell>
                label={it.name}
                rows={it.cells}
                rowKey={(c) => c.itemId}
                cols={[
                  { head: 'variants', cell: variant },
                  { head: 'soldQty', num: true, cell: (c) => formatQty(c.sold) },
                  { head: 'bought', num: true, cell: (c) => formatQty(c.bought) },
                  { head: 'amount', num: true, hide: !rights.bills, cell: (c) => money(c.amount) },
                  { head: 'stock', num: true, cell: (c) => formatQty(c.stock) },
                ]}
              />
            </div>
          ))}
          {r.sizes.length > 0 && totals('dim.size', r.sizes)}
          {r.colours.length > 0 && totals('dim.colour', r.colours)}
          <h3>{t('shortList')}</h3>
          <StockTable<LowVariant>
            label={t('shortList')}
            rows={r.short}
            rowKey={(x) => x.itemId}
            cols={[
              { head: 'item', cell: (x) => x.name },
              { head: 'variants', cell: variant },
              { head: 'stock', num: true, cell: (x) => formatQty(x.stock) },
              { head: 'soldQty', num: true, cell: (x) => formatQty(x.sold) },
            ]}
          />
        </>
      )}
    </section>
  );
}

// The label of a dimension: size, colour and group are ours; an attribute
// carries its own name.
function dimLabel(d: AttrDim, t: (k: 'dim.size' | 'dim.colour' | 'dim.group') => string): string {
  const k = `dim.${d.by}`;
  if (k === 'dim.size' || k === 'dim.colour' || k === 'dim.group') return isWordKey(k) ? t(k) : d.by;
  return d.name ?? d.by;
}

// Stock by size, colour, group or attribute; a row opens the items under it.
export function AttrStockView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t, lang } = useWords();
  const [by, setBy] = useState('');
  const [q, setQ] = useState('');
  const [open, setOpen] = useState<{ value: string; name: string } | null>(null);
  const base = { by, q: q.trim(), value: open?.value, name: open?.name };
  const { answer: a, rows, error, more } = usePaged('GET /api/lots/attrs', { query: base }, ['sales', 'items', 'audits', 'item-attrs']);
  const money = (m: number) => formatMoney(m, currency);
  const shownBy = a?.by ?? by;
  return (
    <section aria-label={t('attrStock')}>
      <div className="toolbar">
        <label>{t('attrBy')}
          <select name="attrBy" value={shownBy} onChange={(e) => { setOpen(null); setBy(e.target.value); }}>
            {(a?.dims ?? []).map((d) => <option key={d.by} value={d.by}>{dimLabel(d, t)}</option>)}
          </select>
        </label>
        <input name="attrSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        {rights.download && <a className="button" href={`/api/lots/attrs${query({ ...base, by: shownBy, format: 'xlsx', lang })}`} download>{t('download')}</a>}
        {open && <button onClick={() => setOpen(null)}>{t('back')}</button>}
      </div>
      <ErrorLine error={error} />
      {open && <h3>{open.name || t('noValue')}</h3>}
      <StockTable<AttrRow>
        label={t('attrStock')}
        rows={rows}
        rowKey={(r) => r.id}
        onOpen={open ? undefined : (r) => setOpen({ value: r.id, name: r.name })}
        foot={a ? { ...a.sum, name: t('total') } : null}
        cols={[
          { head: open ? 'item' : 'name', cell: (r) => r.name || t('noValue') },
          { head: open ? 'unit' : 'items', num: !open, cell: (r) => (open ? r.unit ?? '' : String(r.items)) },
          { head: 'inQty', num: true, cell: (r) => formatQty(r.in) },
          { head: 'outQty', num: true, cell: (r) => formatQty(r.out) },
          { head: 'stock', num: true, cell: (r) => formatQty(r.stock) },
          { head: 'value', num: true, hide: !rights.cost, cell: (r) => money(r.value) },
        ]}
      />
      <MoreButton more={more} />
    </section>
  );
}
