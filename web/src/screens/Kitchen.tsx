import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { nextKitchenState, ticketAge, ticketState } from '../lib/dine';
import { useWords } from '../lib/i18n';
import { permsOf } from '../lib/rights';
import type { User } from '../lib/types';
import type { Kitchen as KitchenData, KitchenTicket, MenuItem } from '../lib/types-dine';
import { orderLabel, stateWord } from './Dine';
import './dine.css';

const stationKey = 'zlm.kds.station';

// The kitchen display of one station (or all): every ticket still cooking,
// and what was made ready or served within the hour. It reloads on every
// change of the restaurant, so a new ticket shows without a reload.
export function Kitchen({ me }: { me: User }) {
  const { t, say } = useWords();
  const [data, setData] = useState<KitchenData | null>(null);
  const [station, setStation] = useState(() => localStorage.getItem(stationKey) ?? '');
  const [error, setError] = useState('');
  // Only an order taker may mark dishes served; a kitchen hand cannot.
  const canServe = permsOf(me).job !== 'kitchen';
  // The clock the tickets' colours are read against, moved each half minute.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(id);
  }, []);

  const load = useCallback(async () => {
    try {
      setData(await api('GET /api/dine/kitchen'));
      setError('');
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['dine'], () => void load());

  // The dishes the kitchen has run out of for today.
  const [menu, setMenu] = useState<MenuItem[]>([]);
  const loadMenu = useCallback(async () => {
    try {
      setMenu(await api('GET /api/dine/menu'));
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    void loadMenu();
  }, [loadMenu]);
  useTopics(['items'], () => void loadMenu());
  const setOff = async (id: string, off: boolean) => {
    try {
      await api('POST /api/items/{id}/off', { params: { id }, body: { off } });
      await loadMenu();
    } catch (e) {
      setError(say(e));
    }
  };

  const bump = async (tk: KitchenTicket, state: 'cooking' | 'ready', lns: number[] = []) => {
    try {
      await api('POST /api/dine/kitchen/bump', { body: { kotId: tk.kotId, station: tk.station, lns, state } });
      await load();
    } catch (e) {
      setError(say(e));
    }
  };
  const serve = async (tk: KitchenTicket) => {
    try {
      await api('POST /api/dine/orders/{id}/served', { params: { id: tk.orderId } });
      await load();
    } catch (e) {
      setError(say(e));
    }
  };

  const stations = data?.stations ?? [];
  const name = (id: string) => stations.find((s) => s.id === id)?.name || t('mainKitchen');
  const tickets = (data?.tickets ?? []).filter((tk) => !station || tk.station === station);
  const columns: { key: string; word: 'newDish' | 'cooking' | 'ready' }[] = [
    { key: '', word: 'newDish' },
    { key: 'cooking', word: 'cooking' },
    { key: 'ready', word: 'ready' },
  ];

  return (
    <main className="screen dine kds">
      <div className="toolbar">
        <h2 className="grow">{t('kitchen')}</h2>
        {stations.length > 1 && (
          <label>
            {t('station')}
            <select
              name="station"
              value={station}
              onChange={(e) => {
                localStorage.setItem(stationKey, e.target.value);
                setStation(e.target.value);
              }}
            >
              <option value="">{t('allStations')}</option>
              {stations.map((s) => (
                <option key={s.id} value={s.id}>
                  {name(s.id)}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="kdscols">
        {columns.map((c) => (
          <section key={c.key} className="kdscol" data-state={c.key || 'new'}>
            <h3>{t(c.word)}</h3>
            {tickets
              .filter((tk) => {
                const s = ticketState(tk.lines.map((l) => l.state));
                return s === c.key || (c.key === 'ready' && s === 'served');
              })
              .map((tk) => (
                <Ticket key={`${tk.kotId}/${tk.station}`} tk={tk} now={now} stationName={stations.length > 1 ? name(tk.station) : ''} canServe={canServe}
                  onBump={bump} onServe={serve} />
              ))}
          </section>
        ))}
      </div>
      {menu.length > 0 && (
        <details className="card">
          <summary>{t('finished')}</summary>
          <div className="chips" data-testid="dishesOff">
            {menu.flatMap((m) =>
              m.sizes.length === 0
                ? [{ id: m.id, name: m.name, off: m.off }]
                : m.sizes.map((z) => ({ id: z.id, name: `${m.name} (${z.name})`, off: z.off || m.off })),
            ).map((d) => (
              <button key={d.id} className={d.off ? 'chip on' : 'chip'} aria-pressed={d.off} onClick={() => void setOff(d.id, !d.off)}>
                {d.name}
              </button>
            ))}
          </div>
        </details>
      )}
    </main>
  );
}

function Ticket({ tk, now, stationName, canServe, onBump, onServe }: {
  tk: KitchenTicket;
  now: number;
  stationName: string;
  canServe: boolean;
  onBump: (tk: KitchenTicket, state: 'cooking' | 'ready', lns?: number[]) => void;
  onServe: (tk: KitchenTicket) => void;
}) {
  const { t } = useWords();
  const state = ticketState(tk.lines.map((l) => l.state));
  const next = nextKitchenState(state);
  const cancel = tk.kind === 'cancel';
  const label = orderLabel({ channel: tk.channel, table: tk.table, no: tk.orderNo }, t);
  return (
    <article className={`ticket age-${ticketAge(tk.createdAt, now)}${cancel ? ' cancel' : ''}`} data-testid="ticket" aria-label={`${t('kotNo', tk.no)} ${label}`}>
      <header>
        <strong>{label}</strong> · {t('kotNo', tk.no)}
        {tk.running && <small> · {t('runningKot')}</small>}
        {stationName && <small> · {stationName}</small>}
      </header>
      <p className="small">
        {tk.createdAt.slice(11, 16)} {tk.waiter || tk.createdBy}
      </p>
      {cancel && <p className="error">{t('kotCancel')}: {tk.reason}</p>}
      {tk.note && <p className="warn">{tk.note}</p>}
      <ul className="plain">
        {tk.lines.map((l) => {
          const step = nextKitchenState(l.state);
          return (
            <li key={l.ln} className={`kline s-${l.state || 'new'}`}>
              <button
                className="link kbump"
                disabled={cancel || !step}
                onClick={() => step && onBump(tk, step, [l.ln])}
                aria-label={`${l.qty} ${l.name} ${t(stateWord(l.state))}`}
              >
                <strong className="kqty">{l.qty} ×</strong> <span className="kname">{l.name}</span>
                {l.voided > 0 && <small> (−{l.voided})</small>}
                {l.note && <em> · {l.note}</em>}
              </button>
              <small>{t(stateWord(l.state))}</small>
            </li>
          );
        })}
      </ul>
      {cancel && state !== 'served' && <button onClick={() => onBump(tk, 'ready')}>{t('seen')}</button>}
      {!cancel && next === 'cooking' && <button className="primary" onClick={() => onBump(tk, 'cooking')}>{t('startCooking')}</button>}
      {!cancel && next === 'ready' && <button className="primary" onClick={() => onBump(tk, 'ready')}>{t('markReady')}</button>}
      {!cancel && state === 'ready' && canServe && <button onClick={() => onServe(tk)}>{t('served')}</button>}
    </article>
  );
}
