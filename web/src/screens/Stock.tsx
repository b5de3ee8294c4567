import { useState } from 'react';
import { useWords, type WordKey } from '../lib/i18n';
import { stockRights, type StockRights } from '../lib/stock';
import type { Config, User } from '../lib/types';
import { StockList } from './StockList';
import { ItemLedgerView, StockSummaryView } from './StockBooks';
import { BatchesView, SerialsView } from './StockLots';
import { AttrStockView, VariantsView } from './StockVariants';
import { BarcodesView, ReorderView } from './StockCodes';
import { StockValueView } from './StockValue';

export type StockView = 'list' | 'ledger' | 'summary' | 'batches' | 'serials' | 'variants' | 'attrs' | 'barcodes' | 'reorder' | 'value';

const viewWords: Record<StockView, WordKey> = {
  list: 'stockList',
  ledger: 'itemLedger',
  summary: 'stockSummary',
  batches: 'batchReport',
  serials: 'serialReport',
  variants: 'variantReport',
  attrs: 'attrStock',
  barcodes: 'barcodeReport',
  reorder: 'stockReorder',
  value: 'stockValue',
};

// The reports a user may open: the stock value needs the see-cost right.
export function stockViews(r: StockRights): StockView[] {
  const all = Object.keys(viewWords) as StockView[];
  return all.filter((v) => v !== 'value' || r.value);
}

// The stock reports, one at a time, picked from a list that fits a phone.
export function Stock({ config, me }: { config: Config; me?: User | null }) {
  const { t } = useWords();
  const rights = stockRights(me ?? config.auth.me);
  const currency = config.company.currency;
  const [view, setView] = useState<StockView>('list');
  const [item, setItem] = useState<{ id: string; name: string } | null>(null);
  const views = stockViews(rights);
  const ledgerOf = (it: { id: string; name: string }) => {
    setItem(it);
    setView('ledger');
  };
  return (
    <main className="screen stock">
      <div className="toolbar">
        <label>{t('report')}
          <select name="stockView" value={view} onChange={(e) => setView(e.target.value as StockView)}>
            {views.map((v) => <option key={v} value={v}>{t(viewWords[v])}</option>)}
          </select>
        </label>
      </div>
      {view === 'list' && <StockList rights={rights} currency={currency} onLedger={ledgerOf} />}
      {view === 'ledger' && <ItemLedgerView item={item} rights={rights} currency={currency} onItem={setItem} />}
      {view === 'summary' && <StockSummaryView rights={rights} onLedger={ledgerOf} />}
      {view === 'batches' && <BatchesView rights={rights} currency={currency} />}
      {view === 'serials' && <SerialsView rights={rights} />}
      {view === 'variants' && <VariantsView rights={rights} currency={currency} />}
      {view === 'attrs' && <AttrStockView rights={rights} currency={currency} />}
      {view === 'barcodes' && <BarcodesView rights={rights} currency={currency} />}
      {view === 'reorder' && <ReorderView rights={rights} currency={currency} />}
      {view === 'value' && rights.value && <StockValueView rights={rights} currency={currency} />}
    </main>
  );
}
