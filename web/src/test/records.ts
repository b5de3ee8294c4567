import type { Item, ItemSize, Sale, SaleLine } from '../lib/types';

// Whole records as the program answers them, for tests that hand one to a
// screen or a function: every field has the value a blank record has on the
// wire, and a test gives only those it is about. A field the program adds to
// a record fails to compile here until it is given its blank value.

export const aSize = (over: Partial<ItemSize> = {}): ItemSize => ({
  id: '', name: '', colour: '', price: 0, mrp: 0, barcode: '', off: false, stock: 0, opening: null,
  ...over,
});

export const anItem = (over: Partial<Item> = {}): Item => ({
  id: '', barcode: '', name: '', group: '', groupId: '', unit: '', price: 0, cost: 0, mrp: 0, taxBp: 0, hsn: '',
  ownTax: true, zeroKind: '', rcm: false, stockable: true, track: '', loose: 0, looseUnit: '', minQty: 0, maxQty: 0,
  location: '', off: false, parentId: '', size: '', colour: '', sizes: [], addons: [], attrs: {}, extra: [],
  codePrices: {}, codeMrps: {}, codeAttrs: {},
  ...over,
});

export const aLine = (over: Partial<SaleLine> = {}): SaleLine => ({
  ln: 1, itemId: '', barcode: '', name: '', unit: '', qty: 0, price: 0, disc: 0, billDisc: 0, charge: 0, taxBp: 0,
  taxable: 0, tax: 0, amount: 0, attrs: {}, batch: '', mfg: '', expiry: '', serials: '', hsn: '', note: '',
  zeroKind: '', mrp: 0, free: 0, loose: false, per: 1, itemUnit: '', itemLoose: 0, itemLooseUnit: '', group: '',
  itemPrice: 0, itemCost: 0, track: '', src: '', codes: [], defCode: '', codePrices: {}, itemMrp: 0, codeMrps: {},
  codeAttrs: {},
  ...over,
});

export const aSale = (over: Partial<Sale> = {}): Sale => ({
  id: '', vtype: 'sale', series: '', billNo: 0, billDate: '', sector: '', priceMode: '',
  stockEffect: 0, ledgerEffect: 0, taxSystem: '', currency: '', partyId: '', partyName: '', partyMobile: '',
  attrs: {}, gross: 0, lineDisc: 0, billDisc: 0, charges: [], charge: 0, extra: 0, taxable: 0, tax: 0, roundOff: 0,
  total: 0, paid: 0, adjusted: 0, due: 0, tendered: 0, createdAt: '', editedAt: '', lines: [], payments: [],
  sources: [], convertedTo: '', convertedToId: '', returnOf: '', returnOfId: '', returnOfDate: '', returns: [],
  returned: {}, settled: [], cancelled: '', refund: 0, refundMode: '', cancelNote: '', status: '', userName: '',
  pos: '', igst: false, refNo: '', refDate: '', note: '', zr: '', lut: false, shipNo: '', shipDate: '', port: '',
  rcm: false, amountOnly: false, advTax: 0,
  ...over,
});
