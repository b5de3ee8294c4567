// Made by zlm_ts_records (tests/tools/ts_records.cpp) from the records' field tables: do not edit.
// `cmake --build build --target web_records` writes it again.

export interface Charge {
  name: string;
  amount: number;
  agent?: boolean;
}

export interface Payment {
  mode: string;
  amount: number;
}

export interface SaleSource {
  id: string;
  vtype: string;
  no: string;
  advance: number;
}

export interface SaleRef {
  id: string;
  vtype: string;
  no: string;
  total: number;
}

export interface SaleLine {
  ln: number;
  itemId: string;
  barcode: string;
  name: string;
  unit: string;
  qty: number;
  price: number;
  disc: number;
  billDisc: number;
  charge: number;
  taxBp: number;
  taxable: number;
  tax: number;
  amount: number;
  attrs: Record<string, unknown>;
  batch: string;
  mfg: string;
  expiry: string;
  serials: string;
  hsn: string;
  note: string;
  zeroKind: string;
  mrp: number;
  free: number;
  loose: boolean;
  per: number;
  itemUnit: string;
  itemLoose: number;
  itemLooseUnit: string;
  group: string;
  itemPrice: number;
  itemCost: number;
  track: string;
  src: string;
  codes: string[];
  defCode: string;
  codePrices: Record<string, unknown>;
  itemMrp: number;
  codeMrps: Record<string, unknown>;
  codeAttrs: Record<string, unknown>;
}

export interface Sale {
  id: string;
  vtype: string;
  series: string;
  billNo: number;
  billDate: string;
  sector: string;
  priceMode: string;
  stockEffect: number;
  ledgerEffect: number;
  taxSystem: string;
  currency: string;
  partyId: string;
  partyName: string;
  partyMobile: string;
  attrs: Record<string, unknown>;
  gross: number;
  lineDisc: number;
  billDisc: number;
  charges: Charge[];
  charge: number;
  extra: number;
  taxable: number;
  tax: number;
  roundOff: number;
  total: number;
  paid: number;
  adjusted: number;
  due: number;
  tendered: number;
  createdAt: string;
  editedAt: string;
  lines: SaleLine[];
  payments: Payment[];
  sources: SaleSource[];
  convertedTo: string;
  convertedToId: string;
  returnOf: string;
  returnOfId: string;
  returnOfDate: string;
  exchange?: SaleRef;
  returns: SaleRef[];
  returned: Record<string, number>;
  settled: SaleRef[];
  cancelled: string;
  refund: number;
  refundMode: string;
  cancelNote: string;
  status: string;
  userName: string;
  pos: string;
  igst: boolean;
  refNo: string;
  refDate: string;
  note: string;
  zr: string;
  lut: boolean;
  shipNo: string;
  shipDate: string;
  port: string;
  rcm: boolean;
  amountOnly: boolean;
  advTax: number;
}

export interface OpeningStock {
  qty: number;
  rate: number;
  batch: string;
  mfg: string;
  expiry: string;
  serials: string;
  date: string;
  mrp: number;
}

export interface ItemSize {
  id: string;
  name: string;
  colour: string;
  price: number;
  mrp: number;
  barcode: string;
  off: boolean;
  stock: number;
  opening: number | null;
}

export interface Item {
  id: string;
  barcode: string;
  name: string;
  group: string;
  groupId: string;
  unit: string;
  price: number;
  cost: number;
  mrp: number;
  taxBp: number;
  hsn: string;
  ownTax: boolean;
  zeroKind: string;
  rcm: boolean;
  stockable: boolean;
  track: string;
  loose: number;
  looseUnit: string;
  minQty: number;
  maxQty: number;
  location: string;
  off: boolean;
  parentId: string;
  size: string;
  colour: string;
  sizes: ItemSize[];
  openingDate?: string;
  addons: string[];
  addonsToGroup?: boolean;
  attrs: unknown;
  opening?: OpeningStock[];
  extra: string[];
  codePrices: Record<string, number>;
  codeMrps: Record<string, number>;
  codeAttrs: Record<string, unknown>;
  photo?: string;
}
