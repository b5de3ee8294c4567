// The restaurant routes' answers as the main computer writes them.
import type { PrintAnswer } from './printing';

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

// A dish line sent to the kitchen or taken back from it.
export interface KotLineBody {
  itemId: string;
  qty: number;
  price: number;
  note: string;
}

// A dish of the menu as saved: one price, or a price per size.
export interface MenuRow {
  group: string;
  name: string;
  price: number;
  sizes?: { name: string; price: number }[];
}

// The restaurant's routes the screens call.
declare module './routes' {
  interface Routes {
    'GET /api/dine/floor': { answer: Floor };
    'GET /api/dine/menu': { answer: MenuItem[] };
    'PUT /api/dine/tables': { body: DineTable[]; answer: DineTable[] };
    'PUT /api/dine/kitchens': { body: Kitchens; answer: Kitchens };
    'GET /api/dine/kitchen': { answer: Kitchen };
    'POST /api/dine/kitchen/bump': { body: { kotId: string; station: string; lns: number[]; state: string }; answer: OK };
    'POST /api/dine/kots': {
      body: {
        id: string;
        orderId: string;
        channel: string;
        tableId: string;
        guests: number;
        waiter: string;
        note: string;
        partyName?: string;
        partyMobile?: string;
        address?: string;
        lines: KotLineBody[];
      };
      answer: OrderAnswer;
    };
    'GET /api/dine/orders/{id}': { answer: DineOrder };
    'POST /api/dine/orders/{id}/cancel-items': { body: { id: string; lines: KotLineBody[]; reason: string }; answer: OrderAnswer };
    'POST /api/dine/orders/{id}/cancel': { body: { reason: string }; answer: OrderAnswer };
    'POST /api/dine/orders/{id}/shift': { body: { tableId: string }; answer: OrderAnswer };
    'POST /api/dine/orders/{id}/merge': { body: { fromId: string }; answer: OrderAnswer };
    'POST /api/dine/orders/{id}/billing': { body: { on: boolean }; answer: OrderAnswer };
    'POST /api/dine/orders/{id}/served': { answer: OrderAnswer };
    'POST /api/dine/kots/{id}/print': {
      body: { key: string; layout: string; landscape: boolean; printer: string; pages: string[] };
      query: { station?: string };
      answer: PrintAnswer;
    };
    'POST /api/dine/kots/{id}/printed': { query: { station?: string }; answer: OK };
    'GET /api/dine/setup': { answer: DineSetupState };
    'POST /api/dine/setup/read': { body: Blob; query: { file: string; lang?: string }; answer: { rows: MenuLine[] } };
    'POST /api/dine/setup/menu': { body: { rows: MenuRow[]; dropSamples: boolean }; answer: MenuSaved };
    'POST /api/dine/setup/done': { answer: { done: boolean } };
  }
}
