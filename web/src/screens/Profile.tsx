import { useState } from 'react';
import { api } from '../lib/routes';
import { fieldOf } from '../lib/fielderrors';
import { textIn, useWords, type WordKey } from '../lib/i18n';
import { parsePercent, percent } from '../lib/money';
import type { Company, Config } from '../lib/types';
import { MoneyChoices } from './Setup';

// The company profile; the server's message is shown at the field it names.
export function Profile({ config, onSaved }: { config: Config; onSaved: (c: Config) => void }) {
  const { t, lang } = useWords();
  const [c, setC] = useState<Company>(config.company);
  const [err, setErr] = useState({ field: '', message: '' });
  const [done, setDone] = useState(false);
  const set = (k: keyof Company, v: unknown) => {
    setDone(false);
    setC({ ...c, [k]: v });
  };

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    try {
      const next = await api('PUT /api/company', { body: c });
      setErr({ field: '', message: '' });
      setC(next.company);
      setDone(true);
      onSaved(next);
    } catch (x) {
      const message = (x as Error).message;
      setErr({ field: fieldOf(message), message });
    }
  };
  const at = (f: string) => (err.field === f ? <p className="error" role="alert">{err.message}</p> : null);
  const text = (k: keyof Company, label: WordKey) => (
    <>
      <label>
        {t(label)}
        <input name={String(k)} value={String(c[k] ?? '')} onChange={(e) => set(k, e.target.value)} />
      </label>
      {at(String(k))}
    </>
  );

  return (
    <main className="screen narrow">
      <form onSubmit={submit}>
        {text('name', 'shopName')}
        {text('address', 'address')}
        {text('phone', 'phone')}
        {text('email', 'email')}
        {text('taxId', 'taxId')}
        {text('state', 'state')}
        <MoneyChoices currency={c.currency} taxSystem={c.taxSystem} onChange={set} error={at} />
        <label>
          {t('taxRate')}
          <input
            name="defaultTaxBp"
            defaultValue={percent(c.defaultTaxBp)}
            onChange={(e) => set('defaultTaxBp', parsePercent(e.target.value) ?? -1)}
          />
        </label>
        {at('defaultTaxBp')}
        <label className="choice">
          <input
            type="checkbox"
            checked={c.priceMode === 'inclusive'}
            onChange={(e) => set('priceMode', e.target.checked ? 'inclusive' : 'exclusive')}
          />
          {t('priceMode')}
        </label>
        <label>
          {t('roundTo')}
          <select name="roundTo" value={c.roundTo} onChange={(e) => set('roundTo', Number(e.target.value))}>
            {[1, 5, 10, 25, 50, 100].map((r) => (
              <option key={r} value={r}>
                {(r / 100).toFixed(2)}
              </option>
            ))}
          </select>
        </label>
        {at('roundTo')}
        {config.mask?.shopFields?.map((f) => (
          <label key={f.key}>
            {textIn(f.label, lang)}
            <input
              name={`attr.${f.key}`}
              value={c.attrs?.[f.key] ?? ''}
              onChange={(e) => set('attrs', { ...(c.attrs ?? {}), [f.key]: e.target.value })}
            />
          </label>
        ))}
        {at('attrs')}
        {err.message && !err.field && <p className="error" role="alert">{err.message}</p>}
        {done && <p className="ok">{t('saved')}</p>}
        <button type="submit" className="primary">
          {t('save')}
        </button>
      </form>
    </main>
  );
}
