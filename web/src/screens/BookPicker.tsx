import { useEffect, useState } from 'react';
import { query } from '../lib/api';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import type { Account, Chart } from '../lib/types-books';

interface Pick {
  key: string;
  name: string;
  party: boolean;
}

// Picks a ledger by name: an account of the chart, or a party the server
// finds for the typed text ("p:" and its id).
export function LedgerPicker({ chart, value, label, name, onPick, only, parties = true }: {
  chart: Chart | null;
  value: string;
  label: string;
  name: string;
  onPick: (key: string, name: string) => void;
  only?: (a: Account) => boolean;
  parties?: boolean;
}) {
  const { t } = useWords();
  const [text, setText] = useState(value);
  const [open, setOpen] = useState(false);
  const [found, setFound] = useState<Pick[]>([]);
  useEffect(() => setText(value), [value]);
  const typed = text.trim().toLowerCase();
  const accounts: Pick[] = (chart?.accounts ?? [])
    .filter((a) => (!only || only(a)) && (!typed || a.name.toLowerCase().includes(typed)))
    .slice(0, 12)
    .map((a) => ({ key: a.id, name: a.name, party: false }));
  useEffect(() => {
    if (!open || !parties || !typed) {
      setFound([]);
      return;
    }
    let live = true;
    const id = setTimeout(() => {
      api('GET /api/parties', { search: query({ q: typed, paged: true, limit: 8 }) })
        .then((p) => live && setFound(p.rows.map((x) => ({ key: `p:${x.id}`, name: x.name || x.mobile, party: true }))))
        .catch(() => live && setFound([]));
    }, 150);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [open, parties, typed]);
  const picks = [...accounts, ...found];
  return (
    <div className="scan">
      <label>{label}
        <input name={name} value={text} autoComplete="off" role="combobox" aria-expanded={open}
          onFocus={() => setOpen(true)}
          onChange={(e) => { setText(e.target.value); setOpen(true); }}
          onBlur={() => setTimeout(() => setOpen(false), 200)} />
      </label>
      {open && picks.length > 0 && (
        <ul className="found" role="listbox" aria-label={label}>
          {picks.map((p) => (
            <li key={p.key} role="option" aria-selected={p.key === value}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => { setText(p.name); setOpen(false); onPick(p.key, p.name); }}>
              <span>{p.name}</span>{p.party && <small>{t('party')}</small>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
