import { useState } from 'react';
import { query } from '../lib/api';
import { useWords, type WordKey } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { formatQty, useAnswer, type StockRights } from '../lib/stock';
import type { BankStatement, ValueGroup, ValueRow } from '../lib/types-stock';
import { ErrorLine, StockTable } from '../components/StockTable';
import { GroupPick } from '../components/StockPickers';

interface BankAsk {
  on: boolean;
  margin: string;
  dmargin: string;
  limit: string; // in currency units as typed
}

// The lines of the bank's statement in its order; those that need the
// books are absent without the accounts right.
const bankLines: { key: keyof BankStatement; word: WordKey; total?: boolean }[] = [
  { key: 'stock', word: 'b.stock' },
  { key: 'expired', word: 'b.expired' },
  { key: 'eligible', word: 'b.eligible', total: true },
  { key: 'creditors', word: 'b.creditors' },
  { key: 'paid', word: 'b.paid', total: true },
  { key: 'stockDP', word: 'b.stockDP', total: true },
  { key: 'debtors', word: 'b.debtors' },
  { key: 'old', word: 'b.old' },
  { key: 'goodDebts', word: 'b.goodDebts', total: true },
  { key: 'debtDP', word: 'b.debtDP', total: true },
  { key: 'dp', word: 'b.dp', total: true },
  { key: 'limit', word: 'bankLimit' },
  { key: 'available', word: 'b.available', total: true },
];

// The limit is typed in currency units; the route takes whole paise.
export function limitPaise(text: string): string {
  const v = Number(text.replace(/[,\s]/g, ''));
  return Number.isFinite(v) && v > 0 ? String(Math.round(v * 100)) : '';
}

// The stock's value item by item and group by group, and the stock
// statement a bank asks for against a cash-credit limit.
export function StockValueView({ rights, currency }: { rights: StockRights; currency: string }) {
  const { t, lang } = useWords();
  const [asOn, setAsOn] = useState('');
  const [group, setGroup] = useState('');
  const [bank, setBank] = useState<BankAsk>({ on: false, margin: '25', dmargin: '40', limit: '' });
  const base = {
    asOn,
    group,
    bank: bank.on,
    margin: bank.on ? bank.margin : undefined,
    dmargin: bank.on ? bank.dmargin : undefined,
    limit: bank.on ? limitPaise(bank.limit) : undefined,
  };
  const { data, error } = useAnswer('GET /api/reports/stock-value', { query: base }, ['sales', 'items', 'audits', 'entries', 'parties']);
  const money = (m: number | undefined) => formatMoney(m ?? 0, currency);
  const v = data?.value;
  return (
    <section aria-label={t('stockValue')}>
      <div className="toolbar">
        <label>{t('asOn')} <input type="date" name="valueAsOn" value={asOn} onChange={(e) => setAsOn(e.target.value)} /></label>
        <GroupPick name="valueGroup" value={group} onChange={setGroup} />
        <label className="check"><input type="checkbox" name="valueBank" checked={bank.on} onChange={(e) => setBank({ ...bank, on: e.target.checked })} /> {t('bankStatement')}</label>
        {bank.on && (
          <>
            <label>{t('stockMargin')} <input name="valueMargin" inputMode="numeric" size={4} value={bank.margin} onChange={(e) => setBank({ ...bank, margin: e.target.value })} /></label>
            <label>{t('debtMargin')} <input name="valueDMargin" inputMode="numeric" size={4} value={bank.dmargin} onChange={(e) => setBank({ ...bank, dmargin: e.target.value })} /></label>
            <label>{t('bankLimit')} <input name="valueLimit" inputMode="decimal" size={10} value={bank.limit} onChange={(e) => setBank({ ...bank, limit: e.target.value })} /></label>
          </>
        )}
        {rights.download && <a className="button" href={`/api/reports/stock-value${query({ ...base, format: 'xlsx', lang })}`} download>{t('download')}</a>}
      </div>
      <ErrorLine error={error} />
      {v && (
        <>
          <p className="sums" data-testid="valueSums">
            {t('asOn')} {v.asOn} · {t('itemCount', v.total.items)} · {t('atCost')} {money(v.total.value)} · {t('atSale')} {money(v.total.saleValue)} · {t('lowerOf')} {money(v.total.bank)}
          </p>
          <p className="sums">
            {t('expiredValue')} {money(v.total.expiredValue)} · {t('idleValue')} {money(v.total.idleValue)} · {t('belowZero')} {v.total.minus}
          </p>
          {data.bank && (
            <div className="card" data-testid="bankStatement">
              <h3>{t('bankStatement')} · {data.bank.asOn}</h3>
              {!data.books && <p>{t('noBooks')}</p>}
              <table className="list">
                <tbody>
                  {bankLines.filter((l) => typeof data.bank?.[l.key] === 'number').map((l) => (
                    <tr key={l.key} className={l.total ? 'total' : undefined}>
                      <td>{t(l.word)}{l.key === 'stockDP' ? ` (${data.bank?.stockMargin} %)` : l.key === 'debtDP' ? ` (${data.bank?.debtMargin} %)` : ''}</td>
                      <td className="num">{money(data.bank?.[l.key] as number)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <h3>{t('byGroup')}</h3>
          <StockTable<ValueGroup>
            label={t('byGroup')}
            rows={v.groups}
            rowKey={(g) => g.name}
            cols={[
              { head: 'group', cell: (g) => g.name },
              { head: 'items', num: true, cell: (g) => String(g.items) },
              { head: 'atCost', num: true, cell: (g) => money(g.value) },
              { head: 'atSale', num: true, cell: (g) => money(g.saleValue) },
              { head: 'lowerOf', num: true, cell: (g) => money(g.bank) },
            ]}
          />
          <StockTable<ValueRow>
            label={t('stockValue')}
            rows={v.rows}
            rowKey={(r) => r.id}
            cols={[
              { head: 'item', cell: (r) => (r.parent ? `${r.parent} ${[r.size, r.colour].filter(Boolean).join(' ')}` : r.name) },
              { head: 'qty', num: true, cell: (r) => `${formatQty(r.qty)} ${r.unit}` },
              { head: 'avgRate', num: true, cell: (r) => money(r.rate) },
              { head: 'atCost', num: true, cell: (r) => money(r.value) },
              { head: 'saleRate', num: true, cell: (r) => money(r.price) },
              { head: 'atSale', num: true, cell: (r) => money(r.saleValue) },
              { head: 'lastSold', cell: (r) => r.lastSold ?? '' },
              {
                head: 'note',
                cell: (r) => [
                  r.qty < 0 ? t('belowZero') : '',
                  r.expired ? `${t('expired')} ${formatQty(r.expired)} (${money(r.expiredValue)})` : '',
                  r.idle ? t('idleItem', v.idleDays) : '',
                ].filter(Boolean).join(' · '),
              },
            ]}
          />
        </>
      )}
    </section>
  );
}
