import { useState } from 'react';
import { ApiError } from '../lib/api';
import { api } from '../lib/routes';
import { fieldOf } from '../lib/fielderrors';
import { asLang, textIn, useWords, type Lang } from '../lib/i18n';
import type { Config } from '../lib/types';

const currencies = ['INR', 'AED', 'SAR', 'QAR', 'OMR', 'KWD', 'BHD', 'USD'];

// The currency and tax system pickers of setup and of the profile, each with
// the server's message about it underneath.
export function MoneyChoices({ currency, taxSystem, onChange, error }: {
  currency: string;
  taxSystem: string;
  onChange: (field: 'currency' | 'taxSystem', value: string) => void;
  error: (field: string) => React.ReactNode;
}) {
  const { t } = useWords();
  return (
    <>
      <label>
        {t('currency')}
        <select name="currency" value={currency} onChange={(e) => onChange('currency', e.target.value)}>
          {currencies.map((c) => (
            <option key={c}>{c}</option>
          ))}
        </select>
      </label>
      {error('currency')}
      <label>
        {t('taxSystem')}
        <select name="taxSystem" value={taxSystem} onChange={(e) => onChange('taxSystem', e.target.value)}>
          <option value="gst">GST</option>
          <option value="vat">VAT</option>
          <option value="none">{t('noTax')}</option>
        </select>
      </label>
      {error('taxSystem')}
    </>
  );
}

// The first screen of a new shop: what setup needs, nothing more.
export function Setup({ config, onDone, onLang }: { config: Config; onDone: (c: Config) => void; onLang: (l: Lang) => void }) {
  const { t, lang } = useWords();
  const [shopName, setShopName] = useState('');
  const [sector, setSector] = useState(config.masks.length === 1 ? config.masks[0].sector : '');
  const [currency, setCurrency] = useState('INR');
  const [taxSystem, setTaxSystem] = useState('gst');
  const [attrs, setAttrs] = useState<Record<string, string>>({});
  const [err, setErr] = useState({ field: '', message: '' });
  const [busy, setBusy] = useState(false);
  const mask = config.masks.find((m) => m.sector === sector);

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    try {
      const c = await api('POST /api/setup', { body: { shopName, sector, currency, taxSystem, lang, attrs } });
      onDone(c);
    } catch (x) {
      const message = (x as Error).message;
      setErr({ field: x instanceof ApiError ? fieldOf(message) : '', message });
    } finally {
      setBusy(false);
    }
  };
  const at = (f: string) => (err.field === f ? <p className="error" role="alert">{err.message}</p> : null);

  return (
    <main className="screen narrow">
      <h1>{t('setupTitle')}</h1>
      <form onSubmit={submit}>
        <label>
          {t('language')}
          <select value={lang} onChange={(e) => onLang(asLang(e.target.value))}>
            <option value="en">English</option>
            <option value="hi">हिन्दी</option>
            <option value="ar">العربية</option>
          </select>
        </label>
        <label>
          {t('shopName')}
          <input name="shopName" value={shopName} onChange={(e) => setShopName(e.target.value)} autoFocus />
        </label>
        {at('name')}
        <fieldset>
          <legend>{t('businessType')}</legend>
          {config.masks.map((m) => (
            <label key={m.sector} className="choice">
              <input type="radio" name="sector" value={m.sector} checked={sector === m.sector} onChange={() => setSector(m.sector)} />
              <span>
                {m.icon} {textIn(m.name, lang)}
                <small>{textIn(m.tagline, lang)}</small>
              </span>
            </label>
          ))}
        </fieldset>
        {at('sector')}
        <MoneyChoices
          currency={currency}
          taxSystem={taxSystem}
          onChange={(f, v) => (f === 'currency' ? setCurrency(v) : setTaxSystem(v))}
          error={at}
        />
        {mask?.shopFields?.map((f) => (
          <label key={f.key}>
            {textIn(f.label, lang)}
            <input
              name={`attr.${f.key}`}
              placeholder={textIn(f.hint, lang)}
              value={attrs[f.key] ?? ''}
              onChange={(e) => setAttrs({ ...attrs, [f.key]: e.target.value })}
            />
          </label>
        ))}
        {at('attrs')}
        {err.message && !err.field && <p className="error" role="alert">{err.message}</p>}
        <button type="submit" className="primary" disabled={busy}>
          {t('start')}
        </button>
      </form>
    </main>
  );
}
