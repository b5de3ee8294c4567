import type { DineItem, Kitchens, Kot, MenuItem, MenuLine } from './types-dine';

// The restaurant screens' own bookkeeping: the dishes a waiter is putting on
// a ticket, which paper tickets a KOT makes, and the menu rows the setup
// saves. Every figure shown comes from the main computer; nothing here
// works out money.

export interface CartLine {
  key: string; // the dish (or size) and its note: the same pick adds up
  itemId: string;
  name: string;
  price: number; // the menu's price, shown only; the main computer prices the ticket
  qty: number;
  note: string;
}

// A ticket being put together. Its id is made once and kept until the main
// computer has stored it, so sending again after a lost answer stores it once.
export interface Cart {
  id: string;
  lines: CartLine[];
}

export function addToCart(c: Cart, dish: MenuItem, sizeId: string, addons: string[], note: string): Cart {
  const size = dish.sizes.find((s) => s.id === sizeId);
  const itemId = size ? size.id : dish.id;
  const name = size ? `${dish.name} (${size.name})` : dish.name;
  const price = size ? size.price : dish.price;
  const fullNote = [...addons, note.trim()].filter((x) => x !== '').join(', ');
  const key = `${itemId}\u0000${fullNote}`;
  const at = c.lines.findIndex((l) => l.key === key);
  if (at >= 0) {
    const lines = c.lines.slice();
    lines[at] = { ...lines[at], qty: lines[at].qty + 1 };
    return { ...c, lines };
  }
  return { ...c, lines: [...c.lines, { key, itemId, name, price, qty: 1, note: fullNote }] };
}

// Changes a line's portions by step; a line down to none leaves the ticket.
export function stepLine(c: Cart, key: string, step: number): Cart {
  const lines = c.lines
    .map((l) => (l.key === key ? { ...l, qty: l.qty + step } : l))
    .filter((l) => l.qty > 0);
  return { ...c, lines };
}

export interface Where {
  orderId?: string;
  tableId?: string;
  channel: 'dine' | 'takeaway' | 'delivery';
}

// The customer of a parcel or a delivery, kept with the order when it opens.
export interface Party {
  name: string;
  mobile: string;
  address: string;
}

export function kotBody(c: Cart, where: Where, waiter: string, guests: number, note: string, party?: Party) {
  return {
    id: c.id,
    orderId: where.orderId ?? '',
    channel: where.channel,
    tableId: where.tableId ?? '',
    guests,
    waiter: waiter.trim(),
    note: note.trim(),
    ...(party && where.channel !== 'dine' ? { partyName: party.name.trim(), partyMobile: party.mobile.trim(), address: party.address.trim() } : {}),
    lines: c.lines.map((l) => ({ itemId: l.itemId, qty: l.qty, price: l.price, note: l.note })),
  };
}

// The body of a cancel of some running dishes: each picked dish with the
// portions taken back, its price and note as the order shows them.
export function cancelBody(id: string, items: DineItem[], picked: Record<number, number>, reason: string) {
  const lines = items
    .map((d, i) => ({ d, n: picked[i] ?? 0 }))
    .filter(({ n }) => n > 0)
    .map(({ d, n }) => ({ itemId: d.itemId, qty: n, price: d.price, note: d.note }));
  return { id, lines, reason: reason.trim() };
}

// The paper tickets one KOT makes: with at most one station the whole
// ticket at once (station ""), else one per station met among its lines in
// order of first appearance. Screen-only stations (printer "-") get none.
export function ticketStations(kot: Kot, k: Kitchens): string[] {
  const printer = (id: string) => k.stations.find((s) => s.id === id)?.printer ?? '';
  if (k.stations.length <= 1) {
    const only = k.stations[0]?.id ?? 'main';
    return printer(only) === '-' ? [] : [''];
  }
  const out: string[] = [];
  for (const l of kot.lines) {
    const st = l.station || 'main';
    if (!out.includes(st) && printer(st) !== '-') out.push(st);
  }
  return out;
}

// The printer a station's ticket goes to: its own, else the device's choice,
// else empty (the main computer chooses).
export function ticketPrinter(k: Kitchens, station: string, devicePrinter: string): string {
  const own = k.stations.find((s) => s.id === (station || 'main'))?.printer ?? '';
  return own && own !== '-' ? own : devicePrinter;
}

// A menu line becomes a dish: half and full both above 0 make two plate
// sizes priced from the line; anything else one price.
export function menuRow(l: MenuLine, halfWord: string, fullWord: string) {
  const half = l.half;
  const full = l.full > 0 ? l.full : l.price;
  if (half > 0 && full > 0) {
    return {
      group: l.group.trim(),
      name: l.name.trim(),
      price: half,
      sizes: [
        { name: halfWord, price: half },
        { name: fullWord, price: full },
      ],
    };
  }
  return { group: l.group.trim(), name: l.name.trim(), price: l.price || l.full || l.half };
}

// What a kitchen line moves to on the next tap: new to cooking, cooking to
// ready. Ready dishes leave the kitchen when the waiter serves them.
export function nextKitchenState(state: string): 'cooking' | 'ready' | null {
  if (state === '') return 'cooking';
  if (state === 'cooking') return 'ready';
  return null;
}

// How long a ticket has waited, for its colour on the kitchen display:
// under 10 minutes fresh, under 20 waiting, then late. A time that does not
// read counts as fresh.
export function ticketAge(createdAt: string, now: number): 'fresh' | 'waiting' | 'late' {
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return 'fresh';
  const minutes = (now - at) / 60000;
  return minutes < 10 ? 'fresh' : minutes < 20 ? 'waiting' : 'late';
}

// The state a ticket shows: the least advanced of its lines.
export function ticketState(states: string[]): string {
  for (const s of ['', 'cooking', 'ready', 'served']) if (states.includes(s)) return s;
  return 'served';
}
