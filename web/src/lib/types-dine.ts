// The restaurant routes' answers as the main computer writes them.

export interface DineTable {
  id: string;
  name: string;
  area: string;
  seats: number;
}

export interface DineItem {
  itemId: string;
  name: string;
  unit: string;
  price: number;
  taxBp: number;
  note: string;
  qty: number;
}

export interface KotLine {
  itemId: string;
  name: string;
  unit: string;
  qty: number;
  price: number;
  note: string;
  station: string;
  state: string;
  printedAt: string;
  voided: number;
}

export interface Kot {
  id: string;
  no: number;
  kind: 'new' | 'cancel' | string;
  table: string;
  reason: string;
  createdAt: string;
  createdBy: string;
  printedAt: string;
  lines: KotLine[];
}

export interface DineLog {
  at: string;
  user: string;
  action: string;
  detail: string;
  reason: string;
}

export interface DineHeader {
  guests: number;
  waiter: string;
  partyName: string;
  partyMobile: string;
  address: string;
  note: string;
  source: string;
}

export interface DineOrder extends DineHeader {
  id: string;
  day: string;
  no: number;
  channel: 'dine' | 'takeaway' | 'delivery' | string;
  tableId: string;
  table: string;
  status: 'open' | 'billing' | 'closed' | 'merged' | 'cancelled' | string;
  mergedInto: string;
  saleId: string;
  reason: string;
  openedAt: string;
  openedBy: string;
  closedAt: string;
  lastKot: string;
  qty: number;
  total: number;
  unprinted: number;
  ready: number;
  items: DineItem[] | null;
  kots: Kot[] | null;
  log: DineLog[] | null;
}

export interface Station {
  id: string;
  name: string;
  printer: string;
}

export interface Kitchens {
  stations: Station[];
  groups: Record<string, string>;
}

export interface Floor {
  tables: DineTable[];
  orders: DineOrder[];
  kitchens: Kitchens;
}

export interface OrderAnswer {
  order: DineOrder;
  kot: string;
}

export interface MenuSize {
  id: string;
  name: string;
  colour: string;
  price: number;
  mrp: number;
  barcode: string;
  off: boolean;
  opening: number;
  stock: number;
}

export interface MenuItem {
  id: string;
  name: string;
  groupId: string;
  group: string;
  unit: string;
  price: number;
  taxBp: number;
  off: boolean;
  sizes: MenuSize[];
  addons: string[];
  photo?: string;
}

export interface KitchenLine {
  ln: number;
  name: string;
  unit: string;
  qty: number;
  voided: number;
  note: string;
  state: '' | 'cooking' | 'ready' | 'served' | string;
  stateAt: string;
}

export interface KitchenTicket {
  kotId: string;
  no: number;
  kind: string;
  running: boolean;
  station: string;
  orderId: string;
  channel: string;
  orderNo: number;
  tableId: string;
  table: string;
  waiter: string;
  note: string;
  reason: string;
  createdAt: string;
  createdBy: string;
  lines: KitchenLine[];
}

export interface Kitchen extends Kitchens {
  tables: DineTable[];
  tickets: KitchenTicket[];
}

export interface DineSetupState {
  setup: { done: boolean; dishes: number; samples: number; groups: number; tables: number };
  offer: boolean;
}

export interface MenuLine {
  group: string;
  name: string;
  price: number;
  half: number;
  full: number;
}

export interface MenuSaved {
  added: number;
  skipped: number;
  removed: number;
  groups: number;
}
