import { useCallback, useEffect, useState } from 'react';
import { useCalls } from '../lib/calls';
import { api, filled } from '../lib/routes';
import { useTopics } from '../lib/events';
import { useWords } from '../lib/i18n';
import { formatMoney } from '../lib/money';
import { today } from '../lib/counter';
import type { DaySummary as Day } from '../lib/types-counter';
import './counterScreens.css';

// The day's sales (or, with the see-cost right, purchases) at the counter:
// bills, their total, what was paid and what is still due, and returns
// apart. Every figure is the main computer's.
export function DaySummary({ currency, purchases }: { currency: string; purchases: boolean }) {
  const { t } = useWords();
  const [date, setDate] = useState(today());
  const [side, setSide] = useState<'sale' | 'purchase'>('sale');
  const [day, setDay] = useState<Day | null>(null);
  const calls = useCalls();
  const { run, error } = calls;

  const load = useCallback(
    () => run(() => api('GET /api/sales/day', { query: filled({ date, side: side === 'purchase' ? 'purchase' : undefined }) }), setDay),
    [date, side, run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['sales'], () => void load());

  const money = (m: number) => formatMoney(m, currency);
  return (
    <section className="daysummary card" aria-label={t('daySummary')}>
      <div className="toolbar">
        <label>
          {t('date')}
          <input type="date" name="dayDate" value={date} onChange={(e) => e.target.value && setDate(e.target.value)} />
        </label>
        {purchases && (
          <label>
            {t('daySide')}
            <select name="daySide" value={side} onChange={(e) => setSide(e.target.value === 'purchase' ? 'purchase' : 'sale')}>
              <option value="sale">{t('daySales')}</option>
              <option value="purchase">{t('dayPurchases')}</option>
            </select>
          </label>
        )}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {day && (
        <dl className="totals" data-testid="day">
          <dt>{t('dayBills')}</dt>
          <dd data-testid="day.bills">{day.bills}</dd>
          <dt>{t('total')}</dt>
          <dd data-testid="day.total">{money(day.total)}</dd>
          <dt>{t('paid')}</dt>
          <dd data-testid="day.paid">{money(day.paid)}</dd>
          <dt>{t('due')}</dt>
          <dd data-testid="day.due">{money(day.due)}</dd>
          <dt>{t('returns')}</dt>
          <dd data-testid="day.returns">{money(day.returns)}</dd>
        </dl>
      )}
    </section>
  );
}
