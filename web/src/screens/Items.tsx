import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { textIn, useWords } from '../lib/i18n';
import { formatMoney, parseMoney, parsePercent, percent } from '../lib/money';
import type { Config, Item, ItemDraft, ItemSizeDraft, MaskVariants } from '../lib/types';
import { permsOf } from '../lib/rights';
import { photoURL, removePhoto, uploadPhoto } from '../lib/photo';

export interface Group {
  id: string;
  name: string;
}

// The item list with search, and one item's form.
export function Items({ config }: { config: Config }) {
  const { t } = useWords();
  const rights = permsOf(config.auth.me);
  const seesCost = rights.flags.seeCost;
  // What the item routes let this user do: change items (the edit right), or
  // only add new ones; anyone else reads the list.
  const owner = config.auth.me?.role === 'admin';
  const mayEdit = owner || rights.flags.editItems;
  const mayAdd = mayEdit || rights.flags.newItems;
  // Only a restaurant's dishes can be switched off (finished for the day):
  // by whoever sells, edits items, or works in the kitchen.
  const mayOff = config.company.sector === 'restaurant' &&
    (config.auth.me?.role === 'admin' || rights.vouchers.includes('sale') || rights.flags.editItems || rights.job === 'kitchen');
  const [q, setQ] = useState('');
  const [items, setItems] = useState<Item[]>([]);
  const [groups, setGroups] = useState<Group[]>([]);
  const [editing, setEditing] = useState<ItemDraft | null>(null);
  const reading = useCalls();
  const { run } = reading;

  const load = useCallback(() => run(() => api('GET /api/items', { query: { q, limit: 200 } }), setItems), [q, run]);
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

  const blank: ItemDraft = {
    name: '', price: 0, taxBp: config.company.defaultTaxBp, unit: 'PCS', ownTax: true, stockable: true, sizes: [],
  };

  return (
    <main className="screen">
      <div className="toolbar">
        <input name="itemSearch" placeholder={t('search')} value={q} onChange={(e) => setQ(e.target.value)} />
        {mayAdd && <button onClick={() => setEditing(blank)}>+ {t('newItem')}</button>}
      </div>
      {!mayEdit && <p className="hint">{t('itemsReadOnly')}</p>}
      <CallError calls={reading} />
      {editing && (
        <ItemForm
          item={editing}
          groups={groups}
          seesCost={seesCost}
          mayOff={mayOff}
          mayEdit={mayEdit || !editing.id}
          mayAddPhoto={mayAdd}
          variants={config.mask?.variants}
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
            {seesCost && <th>{t('cost')}</th>}
            <th>{t('taxRate')}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((it) => (
            <tr key={it.id} onClick={() => setEditing(it)} className={it.off ? 'clickable off' : 'clickable'}>
              <td>
                {it.name}
                {it.off && <small className="vtype">{t('offToday')}</small>}
              </td>
              <td>{it.barcode}</td>
              <td className="num">{formatMoney(it.price, config.company.currency)}</td>
              {seesCost && <td className="num">{formatMoney(it.cost ?? 0, config.company.currency)}</td>}
              <td className="num">{percent(it.taxBp)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </main>
  );
}

// Without the right to change items the form only shows the item: no field
// takes typing and there is no Save.
export function ItemForm({ item, groups, onDone, seesCost = false, mayOff = false, mayEdit = true, mayAddPhoto = true, variants }: {
  item: ItemDraft; groups: Group[]; onDone: () => void; seesCost?: boolean; mayOff?: boolean; mayEdit?: boolean; mayAddPhoto?: boolean;
  variants?: MaskVariants;
}) {
  const { t } = useWords();
  const [it, setIt] = useState<ItemDraft>(item);
  const [priceText, setPriceText] = useState(item.price ? String(item.price / 100) : '');
  const [costText, setCostText] = useState(item.cost ? String(item.cost / 100) : '');
  const [mrpText, setMrpText] = useState(item.mrp ? String(item.mrp / 100) : '');
  const [taxText, setTaxText] = useState(percent(item.taxBp));
  const calls = useCalls();
  const { error } = calls;
  const setError = calls.fail;
  const set = (k: keyof ItemDraft, v: unknown) => setIt({ ...it, [k]: v });
  const setSize = (i: number, s: ItemSizeDraft) => set('sizes', (it.sizes ?? []).map((x, j) => (j === i ? s : x)));

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const price = parseMoney(priceText);
    const mrp = parseMoney(mrpText);
    const taxBp = parsePercent(taxText);
    const cost = seesCost ? parseMoney(costText) : (it.cost ?? 0);
    if (price === null || mrp === null || taxBp === null || cost === null || cost < 0) {
      setError(price === null ? 'Price is not a number' : mrp === null ? 'MRP is not a number' : taxBp === null ? 'Tax rate is not a number' : t('badCost'));
      return;
    }
    // Without the see-cost right the cost is not sent: the main computer
    // keeps the stored one.
    const { cost: _hidden, off: _readOnly, ...rest } = it;
    const body = { ...rest, price, mrp, taxBp, ...(seesCost ? { cost } : {}) };
    await calls.run(
      () => (it.id ? api('PUT /api/items/{id}', { params: { id: it.id }, body }) : api('POST /api/items', { query: { autoBarcode: true, variantCodes: true }, body })),
      onDone,
    );
  };

  // Out of use rather than gone: the bills that name it keep it.
  const retire = async () => {
    const id = it.id;
    if (!id || !window.confirm(t('retireSure', it.name))) return;
    await calls.run(() => api('DELETE /api/items/{id}', { params: { id } }), onDone);
  };

  return (
    <form className="card" onSubmit={submit} aria-readonly={!mayEdit}>
      <fieldset className="bare" disabled={!mayEdit}>
      <label>
        {t('name')}
        <input name="name" value={it.name} onChange={(e) => set('name', e.target.value)} autoFocus={mayEdit} />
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
 {seesCost && (
        <label>
          {t('cost')}
          <input name="cost" inputMode="decimal" value={costText} onChange={(e) => setCostText(e.target.value)} />
        </label>
      )}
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
      </fieldset>
      {mayOff && it.id && <OffToday id={it.id} off={!!it.off} onChange={(off) => setIt((x) => ({ ...x, off }))} />}
      <PhotoBox item={it} mayAdd={mayAddPhoto} mayRemove={mayEdit} onPhoto={(photo) => setIt((x) => ({ ...x, photo }))} />
      <fieldset disabled={!mayEdit}>
        <legend>{t('variants')}</legend>
        {(it.sizes ?? []).map((s, i) => (
          <div className="row" key={s.id ?? i}>
            <input aria-label={t('size')} placeholder={t('size')} value={s.name ?? ''} onChange={(e) => setSize(i, { ...s, name: e.target.value })} />
            <input aria-label={t('colour')} placeholder={t('colour')} value={s.colour ?? ''} onChange={(e) => setSize(i, { ...s, colour: e.target.value })} />
            <input aria-label={t('barcode')} placeholder={t('barcode')} value={s.barcode ?? ''} onChange={(e) => setSize(i, { ...s, barcode: e.target.value })} />
          </div>
        ))}
        <button type="button" onClick={() => set('sizes', [...(it.sizes ?? []), { name: '', colour: '' }])}>+ {t('add')}</button>
        {variants && <VariantPresets presets={variants} onAdd={(add) => set('sizes', withVariants(it.sizes ?? [], add))} />}
      </fieldset>
      {error && <p className="error" role="alert">{error}</p>}
      {mayEdit && <button type="submit" className="primary">{t('save')}</button>}
      <button type="button" onClick={onDone}>{mayEdit ? t('cancel') : t('close')}</button>
      {mayEdit && it.id && <button type="button" className="danger" onClick={() => void retire()}>{t('retireItem')}</button>}
    </form>
  );
}

// A dish finished for today is switched off at once (no Save): the
// counters stop offering it until tomorrow.
function OffToday({ id, off, onChange }: { id: string; off: boolean; onChange: (off: boolean) => void }) {
  const { t } = useWords();
  const calls = useCalls();
  const { busy, error } = calls;
  const flip = (want: boolean) => calls.run(() => api('POST /api/items/{id}/off', { params: { id }, body: { off: want } }), (r) => onChange(r.off));
  return (
    <>
      <label className="choice">
        <input type="checkbox" name="off" checked={off} disabled={busy} onChange={(e) => void flip(e.target.checked)} />
        {t('offToday')}
      </label>
      {error && <p className="error" role="alert">{error}</p>}
    </>
  );
}

// Sizes and colours not yet among the item's variants, in the order picked:
// each size in each colour (a size alone when no colour is picked).
export function withVariants(have: ItemSizeDraft[], add: { sizes: string[]; colours: string[] }): ItemSizeDraft[] {
  const key = (size: string, colour: string) => `${size.trim().toLowerCase()}\u0000${colour.trim().toLowerCase()}`;
  const seen = new Set(have.map((v) => key(v.name ?? '', v.colour ?? '')));
  const out = [...have];
  for (const size of add.sizes) {
    for (const colour of add.colours.length ? add.colours : ['']) {
      if (seen.has(key(size, colour))) continue;
      seen.add(key(size, colour));
      out.push({ name: size, colour });
    }
  }
  return out;
}

// The business type's presets: a set of sizes and the colours picked make
// the variants in one go.
function VariantPresets({ presets, onAdd }: { presets: MaskVariants; onAdd: (add: { sizes: string[]; colours: string[] }) => void }) {
  const { t, lang } = useWords();
  const sets = presets.sizeSets ?? [];
  const [set, setSet] = useState(0);
  const [colours, setColours] = useState<string[]>([]);
  if (sets.length === 0 && (presets.colours ?? []).length === 0) return null;
  return (
    <div className="presets">
      {sets.length > 0 && (
        <label>
          {t('sizeSet')}
          <select name="sizeSet" value={set} onChange={(e) => setSet(Number(e.target.value))}>
            {sets.map((s, i) => (
              <option key={i} value={i}>{textIn(s.label, lang)}: {s.sizes.join(', ')}</option>
            ))}
          </select>
        </label>
      )}
      <div className="chips" role="group" aria-label={t('colours')}>
        {(presets.colours ?? []).map((c) => (
          <button type="button" key={c} className={colours.includes(c) ? 'chip on' : 'chip'} aria-pressed={colours.includes(c)}
            onClick={() => setColours(colours.includes(c) ? colours.filter((x) => x !== c) : [...colours, c])}>
            {c}
          </button>
        ))}
      </div>
      <button type="button" onClick={() => onAdd({ sizes: sets[set]?.sizes ?? [], colours })}>{t('addVariants')}</button>
    </div>
  );
}

// The item's photo: shown, replaced by a picture chosen or taken, removed.
// Only a saved item has a photo.
function PhotoBox({ item, mayAdd, mayRemove, onPhoto }: { item: ItemDraft; mayAdd: boolean; mayRemove: boolean; onPhoto: (token: string) => void }) {
  const { t, say } = useWords();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const id = item.id;
  if (!id) return mayAdd ? <p className="hint">{t('saveItemFirst')}</p> : null;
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
      {mayAdd && <label className="button">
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
      </label>}
      {mayRemove && item.photo && (
        <button type="button" disabled={busy} onClick={() => void run(async () => { await removePhoto(id); return ''; })}>
          {t('removePhoto')}
        </button>
      )}
      {error && <p className="error" role="alert">{error}</p>}
    </fieldset>
  );
}
