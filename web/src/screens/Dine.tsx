import { useCallback, useEffect, useState } from 'react';
import { newID, OfflineError } from '../lib/api';
import { api, type BodyOf } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, personName, useWords, type WordKey } from '../lib/i18n';
import { printers as printerList } from '../lib/printing';
import { formatMoney } from '../lib/money';
import { today } from '../lib/counter';
import { addToCart, cancelBody, kotBody, stepLine, type Cart, type Party, type Where } from '../lib/dine';
import { billNo, type Config, type User } from '../lib/types';
import { permsOf } from '../lib/rights';
import type { DineOrder, DineSetupState, Floor, MenuItem, OrderAnswer } from '../lib/types-dine';
import { useKotPrinter } from './DinePrint';
import { DineSetup } from './DineSetup';
import './dine.css';

const laterKey = 'zlm.dine.setupLater';
const waiterKey = 'zlm.dine.waiter';

const live = (o: DineOrder) => o.status === 'open' || o.status === 'billing';

// What a table is doing, for its colour and its word on the floor.
function tableState(o: DineOrder | undefined): WordKey {
  if (!o) return 'tableFree';
  if (o.status === 'billing') return 'tableBilling';
  if (o.ready > 0) return 'tableReady';
  return 'tableBusy';
}

// The restaurant floor: every table with its running order, parcels and
// deliveries; a tap opens the order screen of that table.
// The changes of a running order: each answers the order as it stands.
type OrderStep =
  | 'POST /api/dine/orders/{id}/served'
  | 'POST /api/dine/orders/{id}/billing'
  | 'POST /api/dine/orders/{id}/cancel-items'
  | 'POST /api/dine/orders/{id}/cancel'
  | 'POST /api/dine/orders/{id}/shift'
  | 'POST /api/dine/orders/{id}/merge';

export function Dine({ config, me }: { config: Config; me: User }) {
  const { t, say } = useWords();
  const owner = me.role === 'admin';
  const [floor, setFloor] = useState<Floor | null>(null);
  const [menu, setMenu] = useState<MenuItem[]>([]);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<{ where: Where; label: string } | null>(null);
  const [setup, setSetup] = useState<DineSetupState | null>(null);
  const [showSetup, setShowSetup] = useState(false);
  const money = (m: number) => formatMoney(m, config.company.currency);

  const load = useCallback(async () => {
    try {
      const [f, m] = await Promise.all([api('GET /api/dine/floor'), api('GET /api/dine/menu')]);
      setFloor(f);
      setMenu(m);
      setError('');
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['dine', 'items', 'sales'], () => void load());

  // The owner of a new restaurant is offered the menu setup once per tab.
  useEffect(() => {
    if (!owner) return;
    api('GET /api/dine/setup')
      .then((s) => {
        setSetup(s);
        if (s.offer && !sessionStorage.getItem(laterKey)) setShowSetup(true);
      })
      .catch((e) => setError(say(e)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner]);

  if (showSetup) {
    return (
      <DineSetup
        config={config}
        onClose={(later) => {
          if (later) sessionStorage.setItem(laterKey, '1');
          setShowSetup(false);
          void load();
        }}
      />
    );
  }

  const orders = floor?.orders ?? [];
  const byTable = new Map(orders.filter(live).filter((o) => o.tableId).map((o) => [o.tableId, o]));
  const parcels = orders.filter((o) => live(o) && o.channel !== 'dine');
  const billedReady = orders.filter((o) => !live(o) && o.ready > 0);

  if (open && floor) {
    return (
      <OrderScreen
        config={config}
        floor={floor}
        menu={menu}
        where={open.where}
        label={open.label}
        canCancel={owner || permsOf(me).flags.editBills}
        canBill={owner || permsOf(me).vouchers.includes('sale')}
        me={me}
        onClose={() => {
          setOpen(null);
          void load();
        }}
        onMoved={(w, label) => setOpen({ where: w, label })}
      />
    );
  }

  return (
    <main className="screen dine">
      <div className="toolbar">
        <button onClick={() => setOpen({ where: { channel: 'takeaway' }, label: t('newParcel') })}>+ {t('newParcel')}</button>
        <button onClick={() => setOpen({ where: { channel: 'delivery' }, label: t('newDelivery') })}>+ {t('newDelivery')}</button>
        {owner && setup && (
          <button onClick={() => setShowSetup(true)}>{t('menuSetup')}</button>
        )}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {!floor && !error && <p>…</p>}
      <div className="tables" data-testid="floor">
        {(floor?.tables ?? []).map((tb) => {
          const o = byTable.get(tb.id);
          const state = tableState(o);
          return (
            <button
              key={tb.id}
              className={`table ${state}`}
              aria-label={`${t('table')} ${tb.name}`}
              onClick={() => setOpen({ where: o ? { channel: 'dine', orderId: o.id, tableId: tb.id } : { channel: 'dine', tableId: tb.id }, label: `${t('table')} ${tb.name}` })}
            >
              <strong>{tb.name}</strong>
              {tb.area && <small>{tb.area}</small>}
              <span className="state">{t(state)}</span>
              {o && (
                <span className="figure">
                  {o.qty} · {money(o.total)}
                </span>
              )}
            </button>
          );
        })}
      </div>
      {parcels.length > 0 && (
        <>
          <h3>{t('parcels')}</h3>
          <div className="tables">
            {parcels.map((o) => (
              <button key={o.id} className={`table ${tableState(o)}`}
                onClick={() => setOpen({ where: { channel: o.channel as Where['channel'], orderId: o.id }, label: orderLabel(o, t) })}>
                <strong>{orderLabel(o, t)}</strong>
                {o.partyName && <small>{o.partyName}</small>}
                <span className="state">{t(tableState(o))}</span>
                <span className="figure">
                  {o.qty} · {money(o.total)}
                </span>
              </button>
            ))}
          </div>
        </>
      )}
      {billedReady.length > 0 && (
        <>
          <h3>{t('billedReady')}</h3>
          <ul className="plain">
            {billedReady.map((o) => (
              <li key={o.id} className="row">
                <span>{orderLabel(o, t)}</span>
                <button onClick={() => void api('POST /api/dine/orders/{id}/served', { params: { id: o.id } }).then(load, (e) => setError(say(e)))}>
                  {t('served')}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </main>
  );
}

export function orderLabel(o: Pick<DineOrder, 'channel' | 'table' | 'no'>, t: (k: WordKey, ...a: (string | number)[]) => string): string {
  if (o.channel === 'dine') return `${t('table')} ${o.table}`;
  return `${t(o.channel === 'delivery' ? 'delivery' : 'parcel')} #${o.no}`;
}

type Panel = '' | 'cancelItems' | 'cancelOrder' | 'shift' | 'merge' | 'bill';

// One table's (or parcel's) order: the running dishes, the menu to put a new
// ticket together, and what can be done with the order.
function OrderScreen({ config, floor, menu, where, label, canCancel, canBill, me, onClose, onMoved }: {
  config: Config;
  floor: Floor;
  menu: MenuItem[];
  where: Where;
  label: string;
  canCancel: boolean;
  // Only who may save a sale bill is offered Bill: the order is not moved
  // into billing by someone who cannot finish it.
  canBill: boolean;
  me: User;
  onClose: () => void;
  onMoved: (w: Where, label: string) => void;
}) {
  const { t, say, lang } = useWords();
  const money = (m: number) => formatMoney(m, config.company.currency);
  const [order, setOrder] = useState<DineOrder | null>(null);
  const [cart, setCart] = useState<Cart>(() => ({ id: newID(), lines: [] }));
  // A signed-in waiter takes the order in their own name unless it is changed.
  const [waiter, setWaiter] = useState(() => (permsOf(me).job === 'waiter' ? personName(lang, me) : localStorage.getItem(waiterKey) ?? ''));
  const [party, setParty] = useState<Party>({ name: '', mobile: '', address: '' });
  const [guests, setGuests] = useState(0);
  const [orderNote, setOrderNote] = useState('');
  const [pick, setPick] = useState<MenuItem | null>(null);
  const [search, setSearch] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [panel, setPanel] = useState<Panel>('');
  const printer = useKotPrinter(floor.kitchens, lang);
  const orderId = order?.id ?? where.orderId ?? '';

  const loadOrder = useCallback(async () => {
    if (!orderId) return;
    try {
      setOrder(await api('GET /api/dine/orders/{id}', { params: { id: orderId } }));
    } catch (e) {
      setError(say(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orderId]);
  useEffect(() => {
    void loadOrder();
  }, [loadOrder]);
  useTopics(['dine'], () => void loadOrder());

  // An answer of a change: the order as it stands now, and the ticket it made
  // printed at once.
  const answered = (a: OrderAnswer, printIt: boolean) => {
    setOrder(a.order);
    setError('');
    if (a.kot && printIt) {
      const kot = a.order.kots?.find((k) => k.id === a.kot);
      if (kot) void printer.print(kot);
    }
  };

  const send = async () => {
    if (cart.lines.length === 0 || busy) return;
    setBusy(true);
    localStorage.setItem(waiterKey, waiter.trim());
    try {
      const a = await api('POST /api/dine/kots', { body: kotBody(cart, { ...where, orderId }, waiter, guests, orderNote, party) });
      // Stored: the next ticket gets a new id.
      setCart({ id: newID(), lines: [] });
      setNotice(t('kotSent'));
      answered(a, printer.autoPrint);
    } catch (e) {
      // The ticket keeps its id: sending it again stores it once.
      setError(e instanceof OfflineError ? t('kotNotSent') : say(e));
    } finally {
      setBusy(false);
    }
  };

  const act = async <K extends OrderStep>(route: K, body: BodyOf<K>, printIt = false) => {
    if (!orderId || busy) return false;
    setBusy(true);
    try {
      const send = api as (r: OrderStep, o: { params: { id: string }; body: unknown }) => Promise<OrderAnswer>;
      const a = await send(route, { params: { id: orderId }, body });
      answered(a, printIt);
      setPanel('');
      return a;
    } catch (e) {
      setError(say(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const shown = menu.filter((m) => !search.trim() || `${m.name} ${m.group}`.toLowerCase().includes(search.trim().toLowerCase()));
  const groups = Array.from(new Set(shown.map((m) => m.group)));
  const items = order?.items ?? [];
  const billing = order?.status === 'billing';
  const closed = order && !live(order);

  return (
    <main className="screen dine order">
      <div className="toolbar">
        <button onClick={onClose}>← {t('floor')}</button>
        <h2 className="grow">{order ? orderLabel(order, t) : label}</h2>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      {notice && !error && <p className="ok" role="status">{notice}</p>}
      {printer.message && <p className={printer.failed ? 'error' : 'ok'} role={printer.failed ? 'alert' : 'status'}>{printer.message}
        {printer.failed && <button onClick={() => void printer.retry()}>{t('printAgain')}</button>}</p>}

      {order && (
        <section className="card" data-testid="running">
          <h3>
            {t('running')} · <span data-testid="orderQty">{order.qty}</span> · <span data-testid="orderTotal">{money(order.total)}</span>
          </h3>
          {closed && <p className="warn">{t(order.status === 'closed' ? 'orderBilled' : order.status === 'merged' ? 'orderMerged' : 'orderCancelled')}</p>}
          <ul className="plain dishes">
            {items.map((d, i) => (
              <li key={i}>
                <span className="qty">{d.qty} ×</span> {d.name}
                {d.note && <small> · {d.note}</small>}
                <span className="num">{money(d.price)}</span>
              </li>
            ))}
          </ul>
          {order.unprinted > 0 && (
            <p className="warn">
              {t('unprintedKots', order.unprinted)}{' '}
              <button onClick={() => (order.kots ?? []).filter((k) => !k.printedAt).forEach((k) => void printer.print(k))}>{t('print')}</button>
            </p>
          )}
          {!closed && (
            <div className="actions">
              {order.ready > 0 && (
                <button onClick={() => void act('POST /api/dine/orders/{id}/served', undefined)}>{t('served')} ({order.ready})</button>
              )}
              {canBill && !billing && items.length > 0 && <button className="primary" onClick={() => void act('POST /api/dine/orders/{id}/billing', { on: true }).then((a) => a && setPanel('bill'))}>{t('billTable')}</button>}
              {canBill && billing && <button className="primary" onClick={() => setPanel('bill')}>{t('billTable')}</button>}
              {billing && <button onClick={() => void act('POST /api/dine/orders/{id}/billing', { on: false })}>{t('reopenOrder')}</button>}
              {order.channel === 'dine' && <button onClick={() => setPanel('shift')}>{t('shiftTable')}</button>}
              <button onClick={() => setPanel('merge')}>{t('mergeTable')}</button>
              {canCancel && items.length > 0 && <button onClick={() => setPanel('cancelItems')}>{t('cancelDishes')}</button>}
              {canCancel && <button className="danger" onClick={() => setPanel('cancelOrder')}>{t('cancelOrder')}</button>}
            </div>
          )}
          {panel === 'cancelItems' && <CancelDishes order={order} onCancel={(body) => void act('POST /api/dine/orders/{id}/cancel-items', body, true)} onClose={() => setPanel('')} />}
          {panel === 'cancelOrder' && <CancelOrder onCancel={(reason) => void act('POST /api/dine/orders/{id}/cancel', { reason }, true)} onClose={() => setPanel('')} />}
          {panel === 'shift' && (
            <PickTable
              title={t('shiftTo')}
              choices={floor.tables.filter((tb) => tb.id !== order.tableId && !floor.orders.some((o) => live(o) && o.tableId === tb.id)).map((tb) => ({ id: tb.id, label: `${t('table')} ${tb.name}` }))}
              onPick={(id) => void act('POST /api/dine/orders/{id}/shift', { tableId: id }).then((a) => a && onMoved({ channel: 'dine', orderId: a.order.id, tableId: a.order.tableId }, orderLabel(a.order, t)))}
              onClose={() => setPanel('')}
            />
          )}
          {panel === 'merge' && (
            <PickTable
              title={t('mergeWith')}
              choices={floor.orders.filter((o) => live(o) && o.id !== order.id).map((o) => ({ id: o.id, label: orderLabel(o, t) }))}
              onPick={(id) => void act('POST /api/dine/orders/{id}/merge', { fromId: id })}
              onClose={() => setPanel('')}
            />
          )}
          {panel === 'bill' && billing && (
            <BillTable order={order} config={config} onDone={(said) => { setPanel(''); setNotice(said); void loadOrder(); }} onClose={() => setPanel('')} />
          )}
        </section>
      )}

      {!closed && !billing && (
        <section className="card taking">
          <h3>{t('newKot')}</h3>
          <div className="row wrap">
            <label className="grow">
              {t('waiter')}
              <input name="waiter" value={waiter} onChange={(e) => setWaiter(e.target.value)} />
            </label>
            {!order && (
              <label>
                {t('guests')}
                <input name="guests" type="number" inputMode="numeric" min={0} max={999} value={guests || ''} onChange={(e) => setGuests(Math.max(0, Math.trunc(Number(e.target.value) || 0)))} />
              </label>
            )}
          </div>
          {!order && where.channel !== 'dine' && (
            <div className="row wrap" data-testid="orderParty">
              <label className="grow">
                {t('customer')}
                <input name="partyName" autoComplete="off" value={party.name} onChange={(e) => setParty({ ...party, name: e.target.value })} />
              </label>
              <label className="grow">
                {t('mobile')}
                <input name="partyMobile" inputMode="tel" autoComplete="off" value={party.mobile} onChange={(e) => setParty({ ...party, mobile: e.target.value })} />
              </label>
              <label className="grow">
                {t('address')}
                <input name="address" autoComplete="off" value={party.address} onChange={(e) => setParty({ ...party, address: e.target.value })} />
              </label>
            </div>
          )}
          {!order && (
            <label>
              {t('orderNote')}
              <input name="orderNote" value={orderNote} onChange={(e) => setOrderNote(e.target.value)} />
            </label>
          )}
          <input className="menusearch" name="menuSearch" placeholder={t('searchMenu')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="menu" data-testid="menu">
            {groups.map((g) => (
              <div key={g}>
                {g && <h4>{g}</h4>}
                <div className="dishes-grid">
                  {shown.filter((m) => m.group === g).map((m) => {
                    const off = m.off || (m.sizes.length > 0 && m.sizes.every((s) => s.off));
                    return (
                      <button key={m.id} className="dish" disabled={off} onClick={() => setPick(m)}>
                        <span>{m.name}</span>
                        <small>{off ? t('finished') : m.sizes.length ? m.sizes.map((s) => money(s.price)).join(' / ') : money(m.price)}</small>
                      </button>
                    );
                  })}
                </div>
              </div>
            ))}
          </div>
          {pick && (
            <DishPicker
              dish={pick}
              money={money}
              onAdd={(size, addons, note) => {
                setCart((c) => addToCart(c, pick, size, addons, note));
                setPick(null);
              }}
              onClose={() => setPick(null)}
            />
          )}
          {cart.lines.length > 0 && (
            <div className="cart" data-testid="cart">
              <ul className="plain">
                {cart.lines.map((l) => (
                  <li key={l.key} className="cartline">
                    <span className="grow">
                      {l.name}
                      {l.note && <small> · {l.note}</small>}
                    </span>
                    <button aria-label={`${t('less')} ${l.name}`} onClick={() => setCart((c) => stepLine(c, l.key, -1))}>−</button>
                    <span className="qty">{l.qty}</span>
                    <button aria-label={`${t('more')} ${l.name}`} onClick={() => setCart((c) => stepLine(c, l.key, 1))}>+</button>
                  </li>
                ))}
              </ul>
              <button className="primary big" disabled={busy} onClick={() => void send()}>
                {t('sendKot')}
              </button>
            </div>
          )}
          <KotPrinterChoice printer={printer} />
        </section>
      )}

      {order && (order.kots ?? []).length > 0 && (
        <details className="card">
          <summary>{t('kots')} ({order.kots?.length})</summary>
          <ul className="plain">
            {(order.kots ?? []).map((k) => (
              <li key={k.id}>
                <strong>{t('kotNo', k.no)}</strong> {k.kind === 'cancel' ? `· ${t('kotCancel')} · ${k.reason}` : ''} · {k.createdBy}{' '}
                <button className="link" onClick={() => void printer.print(k)}>{t('print')}</button>
                <ul>
                  {k.lines.map((l, i) => (
                    <li key={i}>
                      {Math.abs(l.qty)} × {l.name}
                      {l.note && <small> · {l.note}</small>}
                      {l.state && <small> · {t(stateWord(l.state))}</small>}
                    </li>
                  ))}
                </ul>
              </li>
            ))}
          </ul>
          {(order.log ?? []).length > 0 && (
            <ul className="plain small">
              {(order.log ?? []).map((l, i) => (
                <li key={i}>
                  {l.at.slice(11, 16)} {l.user} {isWordKey(`dineAct.${l.action}`) ? t(`dineAct.${l.action}` as 'dineAct.open') : l.action} {l.detail} {l.reason}
                </li>
              ))}
            </ul>
          )}
        </details>
      )}
    </main>
  );
}

// The printer this device sends kitchen tickets to, from the main
// computer's printers; printing by itself is offered only once one is chosen.
function KotPrinterChoice({ printer }: { printer: ReturnType<typeof useKotPrinter> }) {
  const { t } = useWords();
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    printerList().then((l) => setNames(l.printers.map((p) => p.name)), () => setNames([]));
  }, []);
  const shown = printer.device && !names.includes(printer.device) ? [printer.device, ...names] : names;
  return (
    <div className="row wrap">
      <label>
        {t('kotDevicePrinter')}
        <select name="kotPrinter" value={printer.device} onChange={(e) => printer.setDevice(e.target.value)}>
          <option value="">{t('kotNoPrinter')}</option>
          {shown.map((n) => <option key={n} value={n}>{n}</option>)}
        </select>
      </label>
      <label className="choice">
        <input type="checkbox" name="printKots" disabled={!printer.chosen} checked={printer.autoPrint} onChange={(e) => printer.setAutoPrint(e.target.checked)} /> {t('printKots')}
      </label>
      {!printer.chosen && <p className="hint">{t('kotChoosePrinter')}</p>}
    </div>
  );
}

export function stateWord(s: string): WordKey {
  if (s === 'cooking') return 'cooking';
  if (s === 'ready') return 'ready';
  if (s === 'served') return 'served';
  return 'newDish';
}

// The size, add-ons and note of a dish being added.
function DishPicker({ dish, money, onAdd, onClose }: {
  dish: MenuItem;
  money: (m: number) => string;
  onAdd: (size: string, addons: string[], note: string) => void;
  onClose: () => void;
}) {
  const { t } = useWords();
  const sizes = dish.sizes.filter((s) => !s.off);
  const [size, setSize] = useState(sizes.length === 1 ? sizes[0].id : '');
  const [addons, setAddons] = useState<string[]>([]);
  const [note, setNote] = useState('');
  const needSize = dish.sizes.length > 0 && !size;
  return (
    <div className="card inner picker" role="dialog" aria-label={dish.name}>
      <h4>{dish.name}</h4>
      {dish.sizes.length > 0 && (
        <div className="chips" role="group" aria-label={t('size')}>
          {dish.sizes.map((s) => (
            <button key={s.id} className={s.id === size ? 'chip on' : 'chip'} disabled={s.off} aria-pressed={s.id === size} onClick={() => setSize(s.id)}>
              {s.name} · {money(s.price)}
            </button>
          ))}
        </div>
      )}
      {dish.addons.length > 0 && (
        <div className="chips" role="group" aria-label={t('addons')}>
          {dish.addons.map((a) => (
            <button key={a} className={addons.includes(a) ? 'chip on' : 'chip'} aria-pressed={addons.includes(a)}
              onClick={() => setAddons((x) => (x.includes(a) ? x.filter((y) => y !== a) : [...x, a]))}>
              {a}
            </button>
          ))}
        </div>
      )}
      <label>
        {t('dishNote')}
        <input name="dishNote" value={note} onChange={(e) => setNote(e.target.value)} />
      </label>
      {needSize && <p className="hint">{t('chooseSize')}</p>}
      <div className="row">
        <button className="primary" disabled={needSize} onClick={() => onAdd(size, addons, note)}>{t('addDish')}</button>
        <button onClick={onClose}>{t('close')}</button>
      </div>
    </div>
  );
}

function CancelDishes({ order, onCancel, onClose }: { order: DineOrder; onCancel: (body: ReturnType<typeof cancelBody>) => void; onClose: () => void }) {
  const { t } = useWords();
  const items = order.items ?? [];
  const [picked, setPicked] = useState<Record<number, number>>({});
  const [reason, setReason] = useState('');
  // One id for this cancel, kept while the panel is open: a resend is harmless.
  const [id] = useState(newID);
  return (
    <div className="card inner" role="dialog" aria-label={t('cancelDishes')}>
      <ul className="plain">
        {items.map((d, i) => (
          <li key={i} className="cartline">
            <span className="grow">
              {d.name} ({d.qty}){d.note && <small> · {d.note}</small>}
            </span>
            <button aria-label={`${t('less')} ${d.name}`} onClick={() => setPicked((p) => ({ ...p, [i]: Math.max(0, (p[i] ?? 0) - 1) }))}>−</button>
            <span className="qty">{picked[i] ?? 0}</span>
            <button aria-label={`${t('more')} ${d.name}`} onClick={() => setPicked((p) => ({ ...p, [i]: Math.min(d.qty, (p[i] ?? 0) + 1) }))}>+</button>
          </li>
        ))}
      </ul>
      <label>
        {t('reason')}
        <input name="cancelReason" value={reason} onChange={(e) => setReason(e.target.value)} />
      </label>
      <div className="row">
        <button className="danger" onClick={() => onCancel(cancelBody(id, items, picked, reason))}>{t('cancelDishes')}</button>
        <button onClick={onClose}>{t('close')}</button>
      </div>
    </div>
  );
}

function CancelOrder({ onCancel, onClose }: { onCancel: (reason: string) => void; onClose: () => void }) {
  const { t } = useWords();
  const [reason, setReason] = useState('');
  return (
    <div className="card inner" role="dialog" aria-label={t('cancelOrder')}>
      <label>
        {t('reason')}
        <input name="orderCancelReason" value={reason} onChange={(e) => setReason(e.target.value)} />
      </label>
      <div className="row">
        <button className="danger" onClick={() => onCancel(reason.trim())}>{t('cancelOrder')}</button>
        <button onClick={onClose}>{t('close')}</button>
      </div>
    </div>
  );
}

function PickTable({ title, choices, onPick, onClose }: { title: string; choices: { id: string; label: string }[]; onPick: (id: string) => void; onClose: () => void }) {
  const { t } = useWords();
  return (
    <div className="card inner" role="dialog" aria-label={title}>
      <h4>{title}</h4>
      {choices.length === 0 && <p className="hint">{t('nothingToPick')}</p>}
      <div className="chips">
        {choices.map((c) => (
          <button key={c.id} onClick={() => onPick(c.id)}>{c.label}</button>
        ))}
      </div>
      <button onClick={onClose}>{t('close')}</button>
    </div>
  );
}

// The table's bill made at the counter: the running dishes become a sale
// bill that names the order, paid in full by the mode picked; saving it
// closes the order.
function BillTable({ order, config, onDone, onClose }: { order: DineOrder; config: Config; onDone: (said: string) => void; onClose: () => void }) {
  const { t, say } = useWords();
  const [mode, setMode] = useState<'cash' | 'upi' | 'card'>('cash');
  const [mobile, setMobile] = useState(order.partyMobile);
  const [name, setName] = useState(order.partyName);
  const [id] = useState(newID);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const save = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const sale = await api('POST /api/sales', { body: {
        id,
        vtype: 'sale',
        billDate: today(),
        party: { name: name.trim(), mobile: mobile.trim() },
        attrs: {},
        billDisc: 0,
        lines: (order.items ?? []).map((d) => ({ itemId: d.itemId, qty: d.qty, price: d.price, disc: 0 })),
        payments: order.total > 0 ? [{ mode, amount: order.total }] : [],
        dineOrder: order.id,
      } });
      setError('');
      onDone(`${t('billSaved', billNo(sale))} · ${formatMoney(sale.total, config.company.currency)}`);
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="card inner" role="dialog" aria-label={t('billTable')}>
      <p className="grand">
        {t('total')} <strong data-testid="billTotal">{formatMoney(order.total, config.company.currency)}</strong>
      </p>
      <label>
        {t('mobile')}
        <input name="billMobile" inputMode="tel" value={mobile} onChange={(e) => setMobile(e.target.value)} />
      </label>
      <label>
        {t('customer')}
        <input name="billName" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="chips" role="group">
        {(['cash', 'upi', 'card'] as const).map((m) => (
          <button key={m} className={m === mode ? 'chip on' : 'chip'} aria-pressed={m === mode} onClick={() => setMode(m)}>{t(m)}</button>
        ))}
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="row">
        <button className="primary" disabled={busy} onClick={() => void save()}>{t('saveBill')}</button>
        <button onClick={onClose}>{t('close')}</button>
      </div>
    </div>
  );
}

