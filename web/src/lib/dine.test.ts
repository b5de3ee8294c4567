import { describe, expect, it } from 'vitest';
import { addToCart, cancelBody, kotBody, menuRow, nextKitchenState, stepLine, ticketAge, ticketPrinter, ticketStations, ticketState, type Cart } from './dine';
import type { Kitchens, Kot, MenuItem } from './types-dine';

const size = (id: string, name: string, price: number) => ({ id, name, colour: '', price, mrp: 0, barcode: '', off: false, opening: 0, stock: 0 });
const paneer: MenuItem = {
  id: 'd1', name: 'Paneer Tikka', groupId: 'g1', group: 'Starters', unit: 'PLT', price: 18000, taxBp: 500, off: false,
  sizes: [size('d1h', 'Half', 18000), size('d1f', 'Full', 32000)], addons: ['Extra cheese', 'No onion'],
};
const lassi: MenuItem = { ...paneer, id: 'd2', name: 'Lassi', sizes: [], addons: [], price: 6000 };

describe('the ticket a waiter puts together', () => {
  it('adds a size as its own dish, joins the same pick and keeps different notes apart', () => {
    let c: Cart = { id: 'k'.repeat(32), lines: [] };
    c = addToCart(c, paneer, 'd1f', ['No onion'], ' less spicy ');
    c = addToCart(c, paneer, 'd1f', ['No onion'], 'less spicy');
    c = addToCart(c, paneer, 'd1h', [], '');
    c = addToCart(c, lassi, '', [], '');
    expect(c.lines.map((l) => [l.itemId, l.name, l.qty, l.note])).toEqual([
      ['d1f', 'Paneer Tikka (Full)', 2, 'No onion, less spicy'],
      ['d1h', 'Paneer Tikka (Half)', 1, ''],
      ['d2', 'Lassi', 1, ''],
    ]);
    c = stepLine(c, c.lines[1].key, -1);
    expect(c.lines.map((l) => l.itemId)).toEqual(['d1f', 'd2']);
    const body = kotBody(c, { channel: 'dine', tableId: 't4' }, ' Ravi ', 3, '');
    expect(body).toEqual({
      id: 'k'.repeat(32), orderId: '', channel: 'dine', tableId: 't4', guests: 3, waiter: 'Ravi', note: '',
      lines: [
        { itemId: 'd1f', qty: 2, price: 32000, note: 'No onion, less spicy' },
        { itemId: 'd2', qty: 1, price: 6000, note: '' },
      ],
    });
  });

  it('a cancel takes back only the portions picked, with the dish as it runs', () => {
    const items = [
      { itemId: 'd1f', name: 'Paneer', unit: 'PLT', price: 32000, taxBp: 500, note: 'No onion', qty: 2 },
      { itemId: 'd2', name: 'Lassi', unit: 'GLS', price: 6000, taxBp: 500, note: '', qty: 1 },
    ];
    expect(cancelBody('c1', items, { 0: 1, 1: 0 }, ' guest left ')).toEqual({
      id: 'c1', reason: 'guest left', lines: [{ itemId: 'd1f', qty: 1, price: 32000, note: 'No onion' }],
    });
  });
});

const line = (station: string) => ({ itemId: 'x', name: 'x', unit: '', qty: 1, price: 0, note: '', station, state: '', printedAt: '', voided: 0 });
const kot = (stations: string[]): Kot => ({ id: 'k1', no: 7, kind: 'new', table: '4', reason: '', createdAt: '', createdBy: '', printedAt: '', lines: stations.map(line) });
const kitchens = (...s: [string, string][]): Kitchens => ({ stations: s.map(([id, printer]) => ({ id, name: id, printer })), groups: {} });

describe('the paper tickets of a KOT', () => {
  it.each([
    ['one station: the whole ticket', kitchens(['main', '']), ['main', 'main'], ['']],
    ['one screen-only station: none', kitchens(['main', '-']), ['main'], []],
    ['several: one per station met, first seen first', kitchens(['main', ''], ['bar', 'Bar']), ['bar', 'main', 'bar'], ['bar', 'main']],
    ['a line without a station goes to main', kitchens(['main', ''], ['bar', 'Bar']), ['', 'bar'], ['main', 'bar']],
    ['screen-only stations are skipped', kitchens(['main', '-'], ['bar', 'Bar']), ['main', 'bar'], ['bar']],
  ])('%s', (_, k, lineStations, want) => {
    expect(ticketStations(kot(lineStations), k)).toEqual(want);
  });

  it.each([
    ['bar', 'Desk', 'Bar'],
    ['main', 'Desk', 'Desk'],
    ['', 'Desk', 'Desk'],
  ])('station %s on a device choosing %s prints on %s', (st, device, want) => {
    expect(ticketPrinter(kitchens(['main', ''], ['bar', 'Bar']), st, device)).toBe(want);
  });
});

describe('menu lines to dishes', () => {
  it.each([
    ['one price', { price: 12000, half: 0, full: 0 }, { price: 12000 }],
    ['half and full', { price: 0, half: 9000, full: 16000 }, { price: 9000, sizes: [{ name: 'Half', price: 9000 }, { name: 'Full', price: 16000 }] }],
    ['half and price as full', { price: 15000, half: 8000, full: 0 }, { price: 8000, sizes: [{ name: 'Half', price: 8000 }, { name: 'Full', price: 15000 }] }],
    ['full alone', { price: 0, half: 0, full: 20000 }, { price: 20000 }],
    ['half alone', { price: 0, half: 7000, full: 0 }, { price: 7000 }],
  ])('%s', (_, amounts, want) => {
    expect(menuRow({ group: ' Curries ', name: ' Dal ', ...amounts }, 'Half', 'Full')).toEqual({ group: 'Curries', name: 'Dal', ...want });
  });
});

describe('kitchen steps', () => {
  it('moves new to cooking to ready, and a ticket shows its least advanced line', () => {
    expect(['', 'cooking', 'ready', 'served'].map(nextKitchenState)).toEqual(['cooking', 'ready', null, null]);
    expect(ticketState(['ready', 'cooking', 'ready'])).toBe('cooking');
    expect(ticketState(['ready', 'served'])).toBe('ready');
    expect(ticketState(['served', ''])).toBe('');
  });
});

describe('ticket age', () => {
  const at = '2026-12-15T19:00:00+05:30';
  const plus = (min: number) => Date.parse(at) + min * 60000;
  it.each([
    [0, 'fresh'], [9.9, 'fresh'], [10, 'waiting'], [19.9, 'waiting'], [20, 'late'], [90, 'late'],
  ] as const)('after %s minutes a ticket is %s', (min, want) => {
    expect(ticketAge(at, plus(min))).toBe(want);
  });
  it('a time that does not read counts as fresh', () => {
    expect(ticketAge('', plus(60))).toBe('fresh');
  });
});
