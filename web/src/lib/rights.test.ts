import { describe, expect, it } from 'vitest';
import { defaultStaff, permsJson, permsOf, tabsFor, voucherNames } from './rights';

describe('rights', () => {
  it.each([
    ['nothing stored gives the default staff rights', {}, ['sale', 'sale_order', 'sale_challan', 'sale_return', 'sale_challan_return', 'receipt'], 10],
    ['vouchers come back in the known order without repeats or strangers', { vouchers: ['receipt', 'sale', 'bogus', 'sale'] }, ['sale', 'receipt'], 0],
    ['purchase vouchers need the cost right', { vouchers: ['purchase', 'sale', 'purchase_return'] }, ['sale'], 0],
    ['with the cost right purchase vouchers stay', { vouchers: ['purchase_return', 'purchase'], seeCost: true }, ['purchase', 'purchase_return'], 0],
    ['a waiter keeps no vouchers', { vouchers: ['sale'], job: 'waiter', maxDiscount: 5 }, [], 0],
  ])('%s', (_, perms, vouchers, maxDiscount) => {
    const p = permsOf({ role: 'user', perms });
    expect(p.vouchers).toEqual(vouchers);
    expect(p.maxDiscount).toBe(maxDiscount);
  });

  it('the owner has every right whatever is stored', () => {
    const p = permsOf({ role: 'admin', perms: { vouchers: [] } });
    expect(p.vouchers).toEqual([...voucherNames]);
    expect(Object.values(p.flags).every(Boolean)).toBe(true);
  });

  it('a job clears every right but the outside sign-in in the JSON sent', () => {
    const p = defaultStaff();
    p.flags.remote = true;
    p.job = 'kitchen';
    const j = permsJson(p);
    expect(j.vouchers).toEqual([]);
    expect(j.job).toBe('kitchen');
    expect(j.remote).toBe(true);
    expect(Object.entries(j).filter(([k, v]) => v === true && k !== 'remote')).toEqual([]);
  });

  it('the accounts right is kept only with the cost right, as the server keeps it', () => {
    const p = defaultStaff();
    p.flags.accounts = true;
    expect(permsJson(p).accounts).toBe(false);
    p.flags.seeCost = true;
    expect(permsJson(p).accounts).toBe(true);
  });

  it('sends all seventeen keys', () => {
    expect(Object.keys(permsJson(defaultStaff())).sort()).toEqual(
      ['accounts', 'backdate', 'bills', 'discount', 'editBills', 'editItems', 'editPrice', 'export', 'items', 'job', 'maxDiscount', 'newItems', 'parties', 'remote', 'seeCost', 'today', 'vouchers'].sort(),
    );
  });

  it.each([
    ['owner', { role: 'admin' }, ['counter', 'items', 'bills', 'goods', 'parties', 'vouchers', 'books', 'stock', 'audits', 'shop', 'users', 'printSetup', 'imports', 'backups', 'whatsapp', 'system']],
    // The parties right lets them import parties.
    ['default staff', { role: 'user' }, ['counter', 'items', 'bills', 'goods', 'parties', 'vouchers', 'books', 'stock', 'audits', 'imports']],
    ['a buyer', { role: 'user', perms: { vouchers: ['purchase'], seeCost: true } }, ['goods', 'imports']],
    ['a buyer without the cost right has no purchases', { role: 'user', perms: { vouchers: ['purchase'] } }, []],
    ['an accountant', { role: 'user', perms: { accounts: true } }, ['books', 'imports']],
    ['an accountant who journals', { role: 'user', perms: { accounts: true, vouchers: ['journal'] } }, ['vouchers', 'books', 'imports']],
    ['a clerk who only pays out', { role: 'user', perms: { vouchers: ['payment'] } }, ['vouchers']],
    ['a day book reader', { role: 'user', perms: { today: true } }, ['books']],
    ['a cashier with sale only', { role: 'user', perms: { vouchers: ['sale'] } }, ['counter']],
    ['a stock keeper', { role: 'user', perms: { newItems: true } }, ['items']],
    ['a stock counter', { role: 'user', perms: { items: true } }, ['items', 'stock', 'audits']],
    ['orders only, bill list', { role: 'user', perms: { vouchers: ['sale_order'], bills: true } }, ['bills', 'goods']],
    ['a kitchen hand', { role: 'user', perms: { job: 'kitchen', vouchers: ['sale'], bills: true } }, []],
  ])('tabs for %s', (_, u, tabs) => {
    expect(tabsFor({ id: 'x', name: 'X', ...u })).toEqual(tabs);
  });

  it('outside a restaurant the owner has every tab but the floor and the kitchen', () => {
    expect(tabsFor({ id: 'x', name: 'X', role: 'admin' }, { restaurant: false })).toEqual(['counter', 'items', 'bills', 'goods', 'parties', 'vouchers', 'books', 'stock', 'audits', 'shop', 'users', 'printSetup', 'taxes', 'profit', 'imports', 'backups', 'whatsapp', 'system']);
  });

  it.each([
    ['owner', { role: 'admin' }, ['counter', 'items', 'bills', 'goods', 'parties', 'vouchers', 'books', 'stock', 'audits', 'shop', 'users', 'printSetup', 'floor', 'kitchen', 'taxes', 'profit', 'imports', 'backups', 'whatsapp', 'system']],
    ['a cashier with sale only', { role: 'user', perms: { vouchers: ['sale'] } }, ['counter', 'floor', 'kitchen']],
    // Accounts may be imported by whoever keeps them.
    ['an accountant', { role: 'user', perms: { accounts: true } }, ['books', 'taxes', 'imports']],
    ['an accountant who sees costs', { role: 'user', perms: { accounts: true, seeCost: true } }, ['books', 'taxes', 'profit', 'imports']],
    ['costs without the accounts right', { role: 'user', perms: { seeCost: true } }, []],
    ['a waiter', { role: 'user', perms: { job: 'waiter', vouchers: ['sale'], bills: true } }, ['floor', 'kitchen']],
    ['a kitchen hand', { role: 'user', perms: { job: 'kitchen', vouchers: ['sale'] } }, ['kitchen']],
    ['a stock keeper', { role: 'user', perms: { newItems: true } }, ['items']],
  ])('tabs for %s in a restaurant', (_, u, tabs) => {
    expect(tabsFor({ id: 'x', name: 'X', ...u }, { restaurant: true })).toEqual(tabs);
  });
});
