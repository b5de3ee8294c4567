import { useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { useWords } from '../lib/i18n';
import type { Item } from '../lib/types';

import type { AttrDef } from '../lib/types-stock';
import type { Group } from '../screens/Items';

// The shop's item groups, for the group filters of the stock reports.
export function useItemGroups(): Group[] {
  const [groups, setGroups] = useState<Group[]>([]);
  const load = () => {
    api('GET /api/item-groups').then(setGroups, () => setGroups([]));
  };
  useEffect(load, []);
  useTopics(['item-groups'], load);
  return groups;
}

export function useItemAttrs(): AttrDef[] {
  const [attrs, setAttrs] = useState<AttrDef[]>([]);
  const load = () => {
    api('GET /api/item-attrs').then(setAttrs, () => setAttrs([]));
  };
  useEffect(load, []);
  useTopics(['item-attrs'], load);
  return attrs;
}

export function GroupPick({ value, onChange, name }: { value: string; onChange: (id: string) => void; name: string }) {
  const { t } = useWords();
  const groups = useItemGroups();
  return (
    <label>{t('group')}
      <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">{t('allGroups')}</option>
        {groups.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
      </select>
    </label>
  );
}

// Finds an item by name or code for a report about one item.
export function ItemPick({ onPick, name }: { onPick: (it: { id: string; name: string }) => void; name: string }) {
  const { t } = useWords();
  const [q, setQ] = useState('');
  const [found, setFound] = useState<Item[]>([]);
  useEffect(() => {
    if (!q.trim()) {
      setFound([]);
      return;
    }
    let live = true;
    const id = setTimeout(() => {
      api('GET /api/items', { query: { q: q.trim(), limit: 12 } }).then(
        (l) => live && setFound(l),
        () => live && setFound([]),
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [q]);
  return (
    <div className="itempick">
      <input name={name} placeholder={t('findItem')} value={q} onChange={(e) => setQ(e.target.value)} />
      {found.length > 0 && (
        <ul className="picklist" role="listbox" aria-label={t('findItem')}>
          {found.map((it) => (
            <li key={it.id}>
              <button role="option" aria-selected={false} onClick={() => { setQ(''); setFound([]); onPick({ id: it.id ?? '', name: it.name }); }}>
                {it.name} {it.barcode ? <small>{it.barcode}</small> : null}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
