import type { Mask, MaskJobs, User } from './types';

// A staff user's rights as the server stores them, and what the screens show
// for them. The owner always has every right.

export const voucherNames = [
  'sale', 'sale_order', 'sale_challan', 'purchase', 'purchase_order', 'purchase_challan',
  'sale_return', 'sale_challan_return', 'purchase_return', 'purchase_challan_return',
  'payment', 'receipt', 'contra', 'journal',
] as const;
export type VoucherName = (typeof voucherNames)[number];

export const flagNames = [
  'bills', 'items', 'parties', 'accounts', 'today', 'backdate', 'seeCost', 'export',
  'discount', 'editPrice', 'editBills', 'editItems', 'newItems', 'remote',
] as const;
export type FlagName = (typeof flagNames)[number];

export type Job = '' | 'waiter' | 'kitchen';

export interface Perms {
  vouchers: string[];
  flags: Record<FlagName, boolean>;
  maxDiscount: number;
  job: Job;
}

const noFlags = () => Object.fromEntries(flagNames.map((f) => [f, false])) as Record<FlagName, boolean>;

// What a staff user gets when nothing readable is stored.
export function defaultStaff(): Perms {
  const flags = noFlags();
  for (const f of ['bills', 'items', 'parties', 'today', 'discount'] as const) flags[f] = true;
  return { vouchers: ['sale', 'sale_order', 'sale_challan', 'sale_return', 'sale_challan_return', 'receipt'], flags, maxDiscount: 10, job: '' };
}

export function allRights(): Perms {
  const flags = noFlags();
  for (const f of flagNames) flags[f] = true;
  return { vouchers: [...voucherNames], flags, maxDiscount: 0, job: '' };
}

// Tidies rights the way the server stores them: a waiter or a kitchen hand
// keeps only the job and the outside sign-in; purchase vouchers go with the
// cost right; the vouchers keep the known order without repeats.
export function normalize(p: Perms): Perms {
  if (p.job === 'waiter' || p.job === 'kitchen') {
    const flags = noFlags();
    flags.remote = p.flags.remote;
    return { vouchers: [], flags, maxDiscount: 0, job: p.job };
  }
  const vouchers = voucherNames.filter((v) => p.vouchers.includes(v) && (p.flags.seeCost || !v.startsWith('purchase')));
  const maxDiscount = Number.isFinite(p.maxDiscount) ? Math.max(0, Math.trunc(p.maxDiscount)) : 0;
  return { vouchers, flags: { ...p.flags }, maxDiscount, job: '' };
}

// The rights of a user as read from the server's JSON.
export function permsOf(u: Pick<User, 'role' | 'perms'> | null | undefined): Perms {
  if (!u) return { vouchers: [], flags: noFlags(), maxDiscount: 0, job: '' };
  if (u.role === 'admin') return allRights();
  const raw = u.perms;
  if (!raw || Object.keys(raw).length === 0) return defaultStaff();
  const flags = noFlags();
  for (const f of flagNames) flags[f] = raw[f] === true;
  const vouchers = Array.isArray(raw.vouchers) ? raw.vouchers.filter((v): v is string => typeof v === 'string') : [];
  const job: Job = raw.job === 'waiter' || raw.job === 'kitchen' ? raw.job : '';
  const maxDiscount = typeof raw.maxDiscount === 'number' ? raw.maxDiscount : 0;
  return normalize({ vouchers, flags, maxDiscount, job });
}

// The JSON the user routes take.
export function permsJson(p: Perms): Record<string, unknown> {
  const n = normalize(p);
  // The server keeps the accounts right only with the cost right (the books show costs).
  return { vouchers: n.vouchers, ...n.flags, accounts: n.flags.accounts && n.flags.seeCost, maxDiscount: n.maxDiscount, job: n.job };
}

// The shop's jobs: a business type whose mask marks bills as jobs.
export const jobsOf = (mask?: Mask): MaskJobs | null => (mask?.jobs?.field ? mask.jobs : null);

// Lens orders belong to a business type whose bills carry an eye
// prescription: the lenses are made for it.
export const hasLensOrders = (mask?: Mask) => !!mask?.fields?.some((f) => f.type === 'eyeGrid');
// The goods vouchers other than the counter's sale.
export const goodsVouchers = voucherNames.filter((v) => v !== 'sale' && !['payment', 'receipt', 'contra', 'journal'].includes(v));

export type Tab =
  | 'counter'
  | 'items'
  | 'bills'
  | 'goods'
  | 'jobs'
  | 'lensOrders'
  | 'parties'
  | 'vouchers'
  | 'books'
  | 'stock'
  | 'audits'
  | 'shop'
  | 'users'
  | 'printSetup'
  | 'floor'
  | 'kitchen'
  | 'taxes'
  | 'profit'
  | 'imports'
  | 'backups'
  | 'whatsapp'
  | 'system';
export const allTabs: Tab[] = [
  'counter',
  'items',
  'bills',
  'goods',
  'jobs',
  'lensOrders',
  'parties',
  'vouchers',
  'books',
  'stock',
  'audits',
  'shop',
  'users',
  'printSetup',
  'floor',
  'kitchen',
  'taxes',
  'profit',
  'imports',
  'backups',
  'whatsapp',
  'system',
];

// The tabs a user may open: only those whose work the server lets them do.
// The restaurant's tabs show only in a restaurant; a waiter starts on the
// floor and a kitchen hand at the kitchen display. The report tabs (tax
// returns: the accounts right; profit: also the right to see costs) come
// with the shop's profile. Alteration jobs come with a business type whose
// bills are jobs, lens orders with one whose bills carry a prescription.
export function tabsFor(u: User, shop?: { restaurant?: boolean; jobs?: boolean; lens?: boolean }): Tab[] {
  const dine = shop?.restaurant === true;
  const reports = shop !== undefined;
  const p = permsOf(u);
  const owner = u.role === 'admin';
  const open: Record<Tab, boolean> = {
    counter: owner || p.vouchers.includes('sale'),
    items: owner || p.flags.items || p.flags.editItems || p.flags.newItems,
    bills: owner || p.flags.bills,
    jobs: shop?.jobs === true && (owner || p.flags.bills || p.vouchers.includes('sale')),
    lensOrders: shop?.lens === true && (owner || p.vouchers.includes('purchase_order')),
    // Purchases, orders, challans and returns: any of their types.
    goods: owner || goodsVouchers.some((v) => p.vouchers.includes(v)),
    parties: owner || p.flags.parties,
    vouchers: owner || ['receipt', 'payment', 'contra', 'journal'].some((k) => p.vouchers.includes(k)),
    books: owner || p.flags.accounts || p.flags.today,
    stock: owner || p.flags.items,
    audits: owner || p.flags.items,
    shop: owner,
    users: owner,
    printSetup: owner,
    floor: dine && (owner || p.vouchers.includes('sale') || p.job === 'waiter'),
    kitchen: dine && (owner || p.vouchers.includes('sale') || p.job === 'waiter' || p.job === 'kitchen'),
    taxes: reports && (owner || p.flags.accounts),
    profit: reports && (owner || (p.flags.accounts && p.flags.seeCost)),
    // Imports as their routes allow: items and groups, parties, accounts,
    // or a supplier's bill for one who may buy.
    imports:
      owner || p.flags.editItems || p.flags.parties || p.flags.accounts || p.vouchers.some((v) => v.startsWith('purchase')),
    backups: owner,
    whatsapp: owner,
    system: owner,
  };
  const order: Tab[] = p.job === 'kitchen' ? ['kitchen'] : p.job === 'waiter' ? ['floor', 'kitchen'] : allTabs;
  return order.filter((t) => open[t]);
}
