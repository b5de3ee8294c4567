import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { useWords } from '../lib/i18n';
import { formatMoney, parseMoney, parsePercent, percent } from '../lib/money';
import type { Config, Item, ItemSize } from '../lib/types';
import { photoURL, removePhoto, uploadPhoto } from '../lib/photo';

export interface Group {
  id: string;
  name: string;
}

// The item list with search, and one item's form.
export function Items({ config }: { config: Config }) {
  const { t } = useWords();
  const [q, setQ] = useState('');
  const [items, setItems] = useState<Item[]>([]);
  const [groups, setGroups] = useState<Group[]>([]);
  const [editing, setEditing] = useState<Item | null>(null);
  const [error, setError] = useState('');

  const load = useCallback(async () => {
    try {
      setItems(await api('GET /api/items', { query: { q, limit: 200 } }));
      setError('');
    } catch (e) {
      setError((e as Error).message);
    }
  }, [q]);
  const loadGroups = useCallback(async () => {
    try {
      setGroups(await api('GET /api/item-groups'));
    } catch {
      setGroups([]);
    }
  }, []);
  useEffect(() => {
    const id = setTimeout(() => void load(), 150);
    return () => clearTimeout(id);
  }, [load]);
  useEffect(() => {
    void loadGroups();
  }, [loadGroups]);
  useTopics(['items'], load);
  useTopics(['item-groups'], loadGroups);

  const blank: Item = {
    name: '', price: 0, taxBp: config.company.defaultTaxBp, unit: 'PCS', ownTax: true, stockable: true, sizes: [],
  };

  return (
    <main className="screen">
      <div className="toolbar">
        <input name="itemSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        <button onClick={() => setEditing(blank)}>+ {t('newItem')}</button>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {editing && (
        <ItemForm
          item={editing}
          groups={groups}
          onDone={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
      <table className="list">
        <thead>
          <tr>
            <th>{t('name')}</th>
            <th>{t('barcode')}</th>
            <th>{t('price')}</th>
            <th>{t('taxRate')}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((it) => (
            <tr key={it.id} onClick={() => setEditing(it)} className="clickable">
              <td>{it.name}</td>
              <td>{it.barcode}</td>
              <td className="num">{formatMoney(it.price, config.company.currency)}</td>
              <td className="num">{percent(it.taxBp)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </main>
  );
}

export function ItemForm({ item, groups, onDone }: { item: Item; groups: Group[]; onDone: () => void }) {
  const { t } = useWords();
  const [it, setIt] = useState<Item>(item);
  const [priceText, setPriceText] = useState(item.price ? String(item.price / 100) : '');
  const [mrpText, setMrpText] = useState(item.mrp ? String(item.mrp / 100) : '');
  const [taxText, setTaxText] = useState(percent(item.taxBp));
  const [error, setError] = useState('');
  const set = (k: keyof Item, v: unknown) => setIt({ ...it, [k]: v });
  const setSize = (i: number, s: ItemSize) => set('sizes', (it.sizes ?? []).map((x, j) => (j === i ? s : x)));

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const price = parseMoney(priceText);
    const mrp = parseMoney(mrpText);
    const taxBp = parsePercent(taxText);
    if (price === null || mrp === null || taxBp === null) {
      setError(price === null ? 'Price is not a number' : mrp === null ? 'MRP is not a number' : 'Tax rate is not a number');
      return;
    }
    const body = { ...it, price, mrp, taxBp };
    try {
      if (it.id) await api('PUT /api/items/{id}', { params: { id: it.id }, body });
      else await api('POST /api/items', { query: { autoBarcode: true, variantCodes: true }, body });
      onDone();
    } catch (x) {
      setError((x as Error).message);
    }
  };

  return (
    <form className="card" onSubmit={submit}>
      <label>
        {t('name')}
        <input name="name" value={it.name} onChange={(e) => set('name', e.target.value)} autoFocus />
      </label>
      <label>
        {t('group')}
        <input name="group" list="groups" value={it.group ?? ''} onChange={(e) => set('group', e.target.value)} />
        <datalist id="groups">
          {groups.map((g) => (
            <option key={g.id} value={g.name} />
          ))}
        </datalist>
      </label>
      <label>
        {t('barcode')}
        <input name="barcode" value={it.barcode ?? ''} onChange={(e) => set('barcode', e.target.value)} />
      </label>
      <label>
        {t('unit')}
        <input name="unit" value={it.unit ?? ''} onChange={(e) => set('unit', e.target.value.toUpperCase())} />
      </label>
      <label>
        {t('price')}
        <input name="price" inputMode="decimal" value={priceText} onChange={(e) => setPriceText(e.target.value)} />
      </label>
      <label>
        {t('mrp')}
        <input name="mrp" inputMode="decimal" value={mrpText} onChange={(e) => setMrpText(e.target.value)} />
      </label>
      <label>
        {t('taxRate')}
        <input name="taxBp" inputMode="decimal" value={taxText} onChange={(e) => setTaxText(e.target.value)} />
      </label>
      <label>
        {t('hsn')}
        <input name="hsn" value={it.hsn ?? ''} onChange={(e) => set('hsn', e.target.value)} />
      </label>
      <PhotoBox item={it} onPhoto={(photo) => setIt((x) => ({ ...x, photo }))} />
      <fieldset>
        <legend>{t('variants')}</legend>
        {(it.sizes ?? []).map((s, i) => (
          <div className="row" key={s.id ?? i}>
            <input aria-label={t('size')} placeholder={t('size')} value={s.name ?? ''} onChange={(e) => setSize(i, { ...s, name: e.target.value })} />
            <input aria-label={t('colour')} placeholder={t('colour')} value={s.colour ?? ''} onChange={(e) => setSize(i, { ...s, colour: e.target.value })} />
            <input aria-label={t('barcode')} placeholder={t('barcode')} value={s.barcode ?? ''} onChange={(e) => setSize(i, { ...s, barcode: e.target.value })} />
          </div>
        ))}
        <button type="button" onClick={() => set('sizes', [...(it.sizes ?? []), { name: '', colour: '' }])}>+ {t('add')}</button>
      </fieldset>
      {error && <p className="error" role="alert">{error}</p>}
      <button type="submit" className="primary">{t('save')}</button>
      <button type="button" onClick={onDone}>{t('cancel')}</button>
    </form>
  );
}

// The item's photo: shown, replaced by a picture chosen or taken, removed.
// Only a saved item has a photo.
function PhotoBox({ item, onPhoto }: { item: Item; onPhoto: (token: string) => void }) {
  const { t, say } = useWords();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const id = item.id;
  if (!id) return <p className="hint">{t('saveItemFirst')}</p>;
  const run = async (f: () => Promise<string>) => {
    setBusy(true);
    setError('');
    try {
      onPhoto(await f());
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <fieldset className="photo">
      <legend>{t('photo')}</legend>
      {item.photo ? <img src={photoURL(id, item.photo)} alt={item.name} className="itemphoto" /> : <p className="hint">{t('noPhoto')}</p>}
      <label className="button">
        {t('uploadPhoto')}
        <input
          type="file"
          name="photo"
          accept="image/jpeg"
          hidden
          disabled={busy}
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (!file) return;
            if (file.type && file.type !== 'image/jpeg') {
              setError(t('notJpeg'));
              return;
            }
            void run(() => uploadPhoto(id, file));
          }}
        />
      </label>
      {item.photo && (
        <button type="button" disabled={busy} onClick={() => void run(async () => { await removePhoto(id); return ''; })}>
          {t('removePhoto')}
        </button>
      )}
      {error && <p className="error" role="alert">{error}</p>}
    </fieldset>
  );
}
