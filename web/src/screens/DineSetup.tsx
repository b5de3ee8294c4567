import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { menuRow } from '../lib/dine';
import { useWords } from '../lib/i18n';
import { formatMoney, parseMoney } from '../lib/money';
import type { Config } from '../lib/types';
import type { DineSetupState, DineTable, Kitchens, Station } from '../lib/types-dine';
import './dine.css';

interface TypedLine {
  group: string;
  name: string;
  price: string;
  half: string;
  full: string;
}

const blank = (): TypedLine => ({ group: '', name: '', price: '', half: '', full: '' });
const typed = (m: number) => (m ? formatMoney(m, 'X').replace(/,/g, '') : '');

// The restaurant's first-run setup, the owner's: the menu typed or read from
// a file, the tables of the floor and the kitchens that cook.
export function DineSetup({ config, onClose }: { config: Config; onClose: (later: boolean) => void }) {
  const { t, say, lang } = useWords();
  const [state, setState] = useState<DineSetupState | null>(null);
  const [lines, setLines] = useState<TypedLine[]>([blank()]);
  const [dropSamples, setDropSamples] = useState(true);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    try {
      setState(await api('GET /api/dine/setup'));
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const change = (i: number, k: keyof TypedLine, v: string) => setLines((ls) => ls.map((l, j) => (j === i ? { ...l, [k]: v } : l)));

  const readFile = async (f: File) => {
    setError('');
    try {
      const r = await api('POST /api/dine/setup/read', { query: { file: f.name, lang }, body: f });
      setLines(r.rows.map((m) => ({ group: m.group, name: m.name, price: typed(m.price), half: typed(m.half), full: typed(m.full) })));
      setNotice(t('menuRead', r.rows.length));
    } catch (e) {
      setError(say(e));
    }
  };

  const save = async () => {
    const filled = lines.filter((l) => l.name.trim() || l.price.trim() || l.half.trim() || l.full.trim());
    const rows = [];
    for (const [i, l] of filled.entries()) {
      const amounts = [l.price, l.half, l.full].map((x) => parseMoney(x));
      if (amounts.some((a) => a === null || a < 0)) {
        setError(t('menuBadAmount', i + 1));
        return;
      }
      const [price, half, full] = amounts as number[];
      rows.push(menuRow({ group: l.group, name: l.name, price, half, full }, t('halfPlate'), t('fullPlate')));
    }
    setBusy(true);
    try {
      const r = await api('POST /api/dine/setup/menu', { body: { rows, dropSamples: dropSamples && (state?.setup.samples ?? 0) > 0 } });
      setNotice(t('menuSaved', r.added, r.skipped, r.removed));
      setError('');
      setLines([blank()]);
      await load();
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };

  const finish = async () => {
    try {
      await api('POST /api/dine/setup/done');
      onClose(false);
    } catch (e) {
      setError(say(e));
    }
  };

  const s = state?.setup;
  return (
    <main className="screen dine setup">
      <div className="toolbar">
        <h2 className="grow">{t('menuSetup')}</h2>
        <button onClick={() => onClose(true)}>{t('later')}</button>
      </div>
      {s && (
        <p data-testid="setupSummary">
          {t('setupSummary', s.dishes, s.groups, s.tables)}
          {s.samples > 0 && ` · ${t('samplesLeft', s.samples)}`}
        </p>
      )}
      {error && <p className="error" role="alert">{error}</p>}
      {notice && <p className="ok" role="status">{notice}</p>}
      <section className="card">
        <h3>{t('menu')}</h3>
        <div className="toolbar">
          <label className="button">
            {t('menuFile')}
            <input type="file" name="menuFile" accept=".xlsx,.csv" hidden onChange={(e) => e.target.files?.[0] && void readFile(e.target.files[0])} />
          </label>
          <a className="button" href={`/api/dine/setup/template?lang=${lang}`} download>
            {t('menuSample')}
          </a>
        </div>
        <div className="lines-wrap">
          <table className="list menulines">
            <thead>
              <tr>
                <th>{t('category')}</th>
                <th>{t('dish')}</th>
                <th>{t('price')}</th>
                <th>{t('halfPlate')}</th>
                <th>{t('fullPlate')}</th>
              </tr>
            </thead>
            <tbody>
              {lines.map((l, i) => (
                <tr key={i}>
                  {(['group', 'name', 'price', 'half', 'full'] as const).map((k) => (
                    <td key={k}>
                      <input aria-label={`${t(k === 'group' ? 'category' : k === 'name' ? 'dish' : k === 'price' ? 'price' : k === 'half' ? 'halfPlate' : 'fullPlate')} ${i + 1}`}
                        inputMode={k === 'group' || k === 'name' ? undefined : 'decimal'} value={l[k]} onChange={(e) => change(i, k, e.target.value)} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <button onClick={() => setLines((ls) => [...ls, blank()])}>+ {t('addLine')}</button>
        {(s?.samples ?? 0) > 0 && (
          <label className="choice">
            <input type="checkbox" checked={dropSamples} onChange={(e) => setDropSamples(e.target.checked)} /> {t('dropSamples')}
          </label>
        )}
        <button className="primary" disabled={busy} onClick={() => void save()}>{t('saveMenu')}</button>
      </section>
      <TablesEditor onSaved={load} />
      <KitchensEditor />
      <button className="primary big" onClick={() => void finish()}>{t('setupDone')}</button>
      {config.company.name && <p className="hint">{config.company.name}</p>}
    </main>
  );
}

// The table list: saved whole, in the order shown.
function TablesEditor({ onSaved }: { onSaved: () => void }) {
  const { t, say } = useWords();
  const [tables, setTables] = useState<DineTable[]>([]);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  useEffect(() => {
    api('GET /api/dine/floor').then((f) => setTables(f.tables), (e) => setError(say(e)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const set = (i: number, v: Partial<DineTable>) => setTables((ts) => ts.map((x, j) => (j === i ? { ...x, ...v } : x)));
  const save = async () => {
    try {
      setTables(await api('PUT /api/dine/tables', { body: tables }));
      setError('');
      setNotice(t('saved'));
      onSaved();
    } catch (e) {
      setError(say(e));
    }
  };
  return (
    <section className="card">
      <h3>{t('tables')}</h3>
      {error && <p className="error" role="alert">{error}</p>}
      {notice && !error && <p className="ok">{notice}</p>}
      {tables.map((tb, i) => (
        <div className="row wrap" key={tb.id || `n${i}`}>
          <input aria-label={`${t('tableName')} ${i + 1}`} className="grow" value={tb.name} onChange={(e) => set(i, { name: e.target.value })} />
          <input aria-label={`${t('area')} ${i + 1}`} className="grow" value={tb.area} onChange={(e) => set(i, { area: e.target.value })} />
          <input aria-label={`${t('seats')} ${i + 1}`} className="cell" type="number" inputMode="numeric" value={tb.seats} onChange={(e) => set(i, { seats: Math.trunc(Number(e.target.value) || 0) })} />
          <button aria-label={`${t('remove')} ${tb.name}`} onClick={() => setTables((ts) => ts.filter((_, j) => j !== i))}>×</button>
        </div>
      ))}
      <div className="row">
        <button onClick={() => setTables((ts) => [...ts, { id: '', name: String(ts.length + 1), area: '', seats: 4 }])}>+ {t('addTable')}</button>
        <button className="primary" onClick={() => void save()}>{t('saveTables')}</button>
      </div>
    </section>
  );
}

// The kitchens: their names and printers ("-" for a screen only), and which
// menu group cooks where.
function KitchensEditor() {
  const { t, say } = useWords();
  const [k, setK] = useState<Kitchens | null>(null);
  const [groups, setGroups] = useState<{ id: string; name: string }[]>([]);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  useEffect(() => {
    api('GET /api/dine/floor').then((f) => setK(f.kitchens), (e) => setError(say(e)));
    api('GET /api/dine/menu').then(
      (m) => setGroups(Array.from(new Map(m.filter((d) => d.groupId).map((d) => [d.groupId, { id: d.groupId, name: d.group }])).values())),
      (e) => setError(say(e)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  if (!k) return error ? <p className="error" role="alert">{error}</p> : null;
  const setStation = (i: number, v: Partial<Station>) => setK({ ...k, stations: k.stations.map((s, j) => (j === i ? { ...s, ...v } : s)) });
  const save = async () => {
    try {
      setK(await api('PUT /api/dine/kitchens', { body: k }));
      setError('');
      setNotice(t('saved'));
    } catch (e) {
      setError(say(e));
    }
  };
  return (
    <section className="card">
      <h3>{t('kitchens')}</h3>
      {error && <p className="error" role="alert">{error}</p>}
      {notice && !error && <p className="ok">{notice}</p>}
      {k.stations.map((s, i) => (
        <div className="row wrap" key={s.id || `n${i}`}>
          <input aria-label={`${t('kitchenName')} ${i + 1}`} className="grow" placeholder={s.id === 'main' ? t('mainKitchen') : ''} value={s.name} onChange={(e) => setStation(i, { name: e.target.value })} />
          <input aria-label={`${t('printerName')} ${i + 1}`} className="grow" value={s.printer} onChange={(e) => setStation(i, { printer: e.target.value })} />
          {s.id !== 'main' && (
            <button aria-label={`${t('remove')} ${s.name}`} onClick={() => setK({ ...k, stations: k.stations.filter((_, j) => j !== i) })}>×</button>
          )}
        </div>
      ))}
      <p className="hint">{t('screenOnly')}</p>
      {k.stations.length > 1 &&
        groups.map((g) => (
          <label key={g.id}>
            {g.name}
            <select value={k.groups[g.id] ?? 'main'} onChange={(e) => setK({ ...k, groups: { ...k.groups, [g.id]: e.target.value } })}>
              {k.stations.map((s) => (
                <option key={s.id || s.name} value={s.id}>
                  {s.name || t('mainKitchen')}
                </option>
              ))}
            </select>
          </label>
        ))}
      <div className="row">
        <button onClick={() => setK({ ...k, stations: [...k.stations, { id: '', name: '', printer: '' }] })}>+ {t('addKitchen')}</button>
        <button className="primary" onClick={() => void save()}>{t('saveKitchens')}</button>
      </div>
    </section>
  );
}
