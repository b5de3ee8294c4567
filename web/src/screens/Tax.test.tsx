import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LangContext } from '../lib/i18n';
import type { GSTR1, GSTR3B } from '../lib/types-tax';
import { config, fakeServer } from '../test/fakeServer';
import { checksAt, monthPeriod, Tax, taxViews } from './Tax';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const accountant = { id: 'u2', name: 'Lata', role: 'user', perms: { accounts: true } };
const heads = (taxable: number, igst: number, cgst: number, sgst: number) => ({ taxable, igst, cgst, sgst });
const row = (over: Record<string, unknown>) => ({ value: 0, bp: 1800, taxable: 0, igst: 0, cgst: 0, sgst: 0, ...over });
const gstr1 = (over: Partial<GSTR1> = {}): GSTR1 => ({
  from: '2026-11-01', to: '2026-11-30', gstin: '27AAPFU0939F1ZV', shopState: 'Maharashtra',
  b2b: [row({ id: 's1', gstin: '29AABCU9603R1ZM', name: 'Kaveri Traders', no: 'A-7', date: '2026-11-04', value: 118000, pos: '29-Karnataka', taxable: 100000, igst: 18000, inter: true })],
  b2cl: [], b2cs: [row({ pos: '27-Maharashtra', kind: 'OE', bp: 500, taxable: 20000, cgst: 500, sgst: 500 })],
  cdnr: [], cdnur: [], exp: [], at: [], atadj: [], nil: [],
  hsnB2b: [{ hsn: '8516', desc: 'Kettle', uqc: 'PCS', qty: 2, value: 118000, bp: 1800, taxable: 100000, igst: 18000, cgst: 0, sgst: 0 }],
  hsnB2c: [], docs: [{ nature: 'Invoices for outward supply', from: 'A-1', to: 'A-9', total: 9, cancelled: 1 }],
  warnings: [], blockers: [], ...over,
});
const zero = heads(0, 0, 0, 0);
const gstr3b = (over: Partial<GSTR3B> = {}): GSTR3B => ({
  from: '2026-11-01', to: '2026-11-30', gstin: '27AAPFU0939F1ZV', shopState: 'Maharashtra',
  out31a: heads(120000, 18000, 500, 500), out31b: zero, out31c: zero, out31d: zero, out31e: zero,
  inter: [{ pos: '29-Karnataka', taxable: 0, igst: 0 }], itc: heads(50000, 0, 4500, 4500), itcRcm: zero, ineligible: zero,
  inwardInter: 0, inwardIntra: 0, nonGstInter: 0, nonGstIntra: 0, payable: heads(0, 18000, 0, 0), carry: heads(0, 0, 4000, 4000),
  warnings: [], blockers: [], composition: false, turnover: 0, inward: 0, ...over,
});

afterEach(cleanup);

describe('the tax returns', () => {
  it.each([
    ['2026-02', { from: '2026-02-01', to: '2026-02-28' }],
    ['2024-02', { from: '2024-02-01', to: '2024-02-29' }],
    ['2026-12', { from: '2026-12-01', to: '2026-12-31' }],
    ['', { from: '', to: '' }],
  ])('the month %s is %j', (m, want) => {
    expect(monthPeriod(m)).toEqual(want);
  });

  it.each([
    ['gst', ['gstr1', 'gstr3b', 'purchases', 'taxReport']],
    ['vat', ['vat', 'purchases', 'taxReport']],
    ['none', ['taxReport']],
  ])('a %s shop files %j', (sys, want) => {
    expect(taxViews(sys)).toEqual(want);
  });

  it('puts each check point by its table and the unknown ones at the top', () => {
    const list = [{ key: 'bad_gstin', n: 1 }, { key: 'no_hsn', n: 2 }, { key: 'shop_gstin', n: 1 }, { key: 'something_new', n: 1 }];
    const places = { bad_gstin: 'b2b', no_hsn: 'hsn' };
    expect(checksAt('b2b', list, places, ['b2b', 'hsn']).map((c) => c.key)).toEqual(['bad_gstin']);
    expect(checksAt('top', list, places, ['b2b', 'hsn']).map((c) => c.key)).toEqual(['shop_gstin', 'something_new']);
    // A place this return has no table for shows at the top.
    expect(checksAt('top', list, places, ['b2b']).map((c) => c.key)).toEqual(['no_hsn', 'shop_gstin', 'something_new']);
  });

  it("shows GSTR-1 of the month picked with every table, and the portal file only when nothing blocks it", async () => {
    let blockers: GSTR1['blockers'] = [{ key: 'bad_gstin', n: 1, example: 'Kaveri Traders 29AABCU9603R1ZX' }, { key: 'pj_period', n: 1 }];
    const asked: string[] = [];
    fakeServer({
      'GET /api/reports/gstr1': ({ query }) => {
        asked.push(query.toString());
        return { body: gstr1({ blockers, warnings: [{ key: 'no_hsn', n: 3, example: 'Tea' }] }) };
      },
    });
    render(<Tax config={config()} me={owner} />);
    fireEvent.change(document.querySelector('input[name=month]')!, { target: { value: '2026-11' } });
    await waitFor(() => expect(asked).toContain('from=2026-11-01&to=2026-11-30'));
    const b2b = await screen.findByRole('region', { name: '4 B2B: bills to registered buyers' });
    await waitFor(() => expect(within(b2b).getByText('Kaveri Traders')).toBeTruthy());
    // The blocker on a buyer's GSTIN shows red beside B2B, with its count and example.
    const bad = b2b.querySelector('[data-check=bad_gstin]')!;
    expect(bad.getAttribute('data-kind')).toBe('blocker');
    expect(bad.textContent).toBe("A customer's GSTIN fails the GSTIN check. The portal will reject it; correct it in the party. (1) Kaveri Traders 29AABCU9603R1ZX");
    const hsn = screen.getByRole('region', { name: '12 HSN summary' });
    expect(hsn.querySelector('[data-check=no_hsn]')!.getAttribute('data-kind')).toBe('warning');
    expect(within(hsn).getByText('Kettle')).toBeTruthy();
    // The period's blocker sits at the top of the return.
    expect(document.querySelector('main > .checks [data-check=pj_period]')).not.toBeNull();
    expect(within(b2b).getByText('1,000.00')).toBeTruthy();
    expect(within(b2b).getByText('180.00')).toBeTruthy();
    expect(screen.queryByText('Portal file (JSON)')).toBeNull();
    expect(screen.getByText('Fix the points shown in red before making the portal file')).toBeTruthy();
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/reports/gstr1?from=2026-11-01&to=2026-11-30&format=xlsx');

    blockers = [];
    cleanup();
    render(<Tax config={config()} me={owner} />);
    const portal = await screen.findByText('Portal file (JSON)');
    expect(portal.getAttribute('href')).toMatch(/^\/api\/reports\/gstr1\?from=\d{4}-\d\d-01&to=\d{4}-\d\d-\d\d&format=portal$/);
  });

  it('shows GSTR-3B in its tables, with its check points in the language picked, and offers no download without the export right', async () => {
    fakeServer({
      'GET /api/reports/gstr1': () => ({ body: gstr1() }),
      'GET /api/reports/gstr3b': () => ({ body: gstr3b({ warnings: [{ key: 'supplier_gstin', n: 2, example: 'P-4' }] }) }),
    });
    render(
      <LangContext.Provider value="hi">
        <Tax config={config()} me={accountant} />
      </LangContext.Provider>,
    );
    fireEvent.click(await screen.findByRole('tab', { name: 'GSTR-3B' }));
    const itc = await screen.findByRole('region', { name: '4' });
    expect(itc.querySelector('[data-check=supplier_gstin]')!.textContent).toBe('बिना GSTIN वाले सप्लायर को दिया टैक्स। इस पर इनपुट क्रेडिट नहीं लिया गया। (2) P-4');
    expect(within(screen.getByRole('region', { name: '6.1' })).getAllByText('40.00')).toHaveLength(2);
    expect(screen.queryByText('वर्कबुक डाउनलोड')).toBeNull();
  });

  it("shows the server's refusal of a period in its own words", async () => {
    fakeServer({ 'GET /api/reports/gstr1': () => ({ status: 400, body: { error: 'The start date is after the end date' } }) });
    render(<Tax config={config()} me={owner} />);
    expect((await screen.findByRole('alert')).textContent).toBe('The start date is after the end date');
  });

  it('shows the VAT return of a Gulf shop with its boxes and the net as the server worked it out', async () => {
    fakeServer({
      'GET /api/reports/vat-return': () => ({
        body: {
          from: '2026-10-01', to: '2026-12-31', trn: '100123456700003', country: 'AE',
          standard: [{ region: 'Dubai', amount: 1000000, vat: 50000 }, { region: 'Sharjah', amount: 200000, vat: 10000 }],
          reverseCharge: { amount: 0, vat: 0 }, zero: { amount: 30000, vat: 0 }, exempt: { amount: 0, vat: 0 }, expenses: { amount: 400000, vat: 20000 },
          due: 60000, credit: 20000, net: 40000, warnings: [{ key: 'shop_trn', n: 1 }],
        },
      }),
    });
    render(<Tax config={config({ company: { ...config().company, taxSystem: 'vat', currency: 'AED' } })} me={owner} />);
    expect((await screen.findByTestId('vatNet')).textContent).toBe('400.00');
    expect(screen.getByText(/Dubai/)).toBeTruthy();
    expect(document.querySelector('[data-check=shop_trn]')!.textContent).toContain("The shop's TRN is not set");
  });
});
