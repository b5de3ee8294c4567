import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { LangContext } from '../lib/i18n';
import { Problem } from '../lib/words';
import { goodsKey } from '../lib/billkeys';
import { Goods } from './Goods';

// The PDF library needs a real browser: here a PDF's text is what the test says.
const pdf = vi.hoisted(() => ({ rows: async (): Promise<string[]> => [] }));
vi.mock('../lib/pdfbill', () => ({ pdfTextRows: () => pdf.rows() }));

const para = { id: 'i-para', name: 'Paracip 500', barcode: '8901', price: 2000, cost: 1000, taxBp: 1200, unit: 'STRIP', track: 'batch' };
const pharmacy = config({ company: { ...config().company, sector: 'pharmacy', priceMode: 'inclusive' } });
const saved = { id: 'x', vtype: 'purchase', series: 'PU', billNo: 1, billDate: '2026-12-16', partyName: 'Shiv Pharma', partyMobile: '', partyId: 'p1', total: 14000, paid: 0, due: 14000, lines: [{ itemId: 'i-para', name: 'Paracip 500' }], payments: [] };

function routes(extra = {}) {
  return fakeServer({
    'GET /api/items': () => ({ body: [para] }),
    'GET /api/items/{id}/lots': () => ({ body: { batches: [{ batch: 'PC24A', mfg: '', expiry: '2027-08', qty: 10, mrp: 0 }], serials: [] } }),
    'GET /api/ledger/item': () => ({ body: { closing: 10, unit: 'STRIP' } }),
    'GET /api/ledger': () => ({ body: { closing: -14000 } }),
    'GET /api/parties': () => ({ body: { rows: [], total: 0 } }),
    'GET /api/sales': () => ({ body: { rows: [], total: 0 } }),
    'POST /api/bills/match': () => ({ body: { party: null, items: [] } }),
    'POST /api/sales': () => ({ body: saved }),
    ...extra,
  });
}

async function typePurchase(lang: 'en' | 'hi' = 'en') {
  render(<LangContext.Provider value={lang}><Goods config={pharmacy} /></LangContext.Provider>);
  const find = document.querySelector<HTMLInputElement>('input[name=partyFind]')!;
  fireEvent.change(find, { target: { value: 'Shiv Pharma' } });
  fireEvent.keyDown(find, { key: 'Enter' });
  const scan = document.querySelector<HTMLInputElement>('input[name=scan]')!;
  fireEvent.change(scan, { target: { value: '8901' } });
  fireEvent.keyDown(scan, { key: 'Enter' });
  await waitFor(() => expect(document.querySelector('fieldset[data-line="1"]')).toBeTruthy());
  const line = document.querySelector<HTMLElement>('fieldset[data-line="1"]')!;
  fireEvent.change(line.querySelector('input[name=qty]')!, { target: { value: '10' } });
  fireEvent.change(line.querySelector('input[name=batch]')!, { target: { value: 'NEW1' } });
  return line;
}

describe('the goods voucher form', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it('says at the line, in the screen’s language, what a new batch lacks, and sends nothing', async () => {
    const calls = routes();
    const line = await typePurchase('hi');
    fireEvent.keyDown(line, { key: 'F2' });
    expect(await within(line).findByText('Paracip 500: बैच NEW1 की एक्सपायरी लिखें')).toBeTruthy();
    expect(calls.some((c) => c.method === 'POST' && c.path === '/api/sales')).toBe(false);
  });

  it('saves the purchase it shows, and shows the stock and the account at once', async () => {
    const calls = routes();
    const line = await typePurchase();
    fireEvent.change(line.querySelector('input[name=expiry]')!, { target: { value: '2027-09' } });
    fireEvent.click(screen.getByRole('button', { name: /Save Purchase bill/ }));
    await screen.findByText('Purchase bill PU-1 saved');
    const body = calls.find((c) => c.method === 'POST' && c.path === '/api/sales')!.body;
    expect(body).toMatchObject({ vtype: 'purchase', priceMode: 'exclusive', party: { name: 'Shiv Pharma', keep: true }, payments: [] });
    expect(body.lines).toEqual([{ itemId: 'i-para', qty: 10, price: 1000, disc: 0, barcode: '8901', batch: 'NEW1', expiry: '2027-09' }]);
    expect((await screen.findByTestId('stockNow')).textContent).toContain('PC24A (2027-08): 10');
    expect((await screen.findByTestId('accountNow')).textContent).toContain('-140.00');
    // A saved voucher leaves a fresh one to type.
    expect(JSON.parse(localStorage.getItem(goodsKey('main'))!).lines).toEqual([]);
  });

  it("puts the main computer's refusal of a supplier bill entered twice at the bill number", async () => {
    routes({ 'POST /api/sales': () => ({ status: 400, body: { error: 'Supplier bill SP/1 is already entered as PU-4' } }) });
    const line = await typePurchase();
    fireEvent.change(line.querySelector('input[name=expiry]')!, { target: { value: '2027-09' } });
    fireEvent.keyDown(line, { key: 'F2' });
    const refNo = document.querySelector('input[name=refNo]')!.closest('label')!;
    expect(await within(refNo).findByText('Supplier bill SP/1 is already entered as PU-4')).toBeTruthy();
    // Nothing typed is lost: the draft is still there to correct.
    expect(JSON.parse(localStorage.getItem(goodsKey('main'))!).lines).toHaveLength(1);
  });

  it('reads a PDF bill here, never sending it to the main computer, and says in Hindi when it has no text', async () => {
    const calls = routes({ 'POST /api/bills/match': () => ({ body: { party: null, items: [{ item: para, how: 'name' }] } }) });
    render(<LangContext.Provider value="hi"><Goods config={pharmacy} /></LangContext.Provider>);
    const choose = (name: string) =>
      fireEvent.change(document.querySelector('input[name=goodsSheet]')!, { target: { files: [new File(['%PDF-1.4'], name, { type: 'application/pdf' })] } });
    pdf.rows = async () => {
      throw new Problem('pdfNoText');
    };
    choose('scan.pdf');
    expect((await screen.findByRole('alert')).textContent).toBe('इस PDF में पढ़ने लायक कोई टेक्स्ट नहीं है (शायद यह स्कैन है)। सप्लायर से बिल Excel में, या उनके बिलिंग प्रोग्राम से बनी PDF में माँगें।');
    pdf.rows = async () => ['SHIV PHARMA  GSTIN: 27AAPFU0939F1ZV', 'Invoice No: SP/9  Date: 05/12/2026', 'Item  Qty  Rate', 'Paracip 500  10  12.50  125.00', 'Total  125.00'];
    choose('SP-9.pdf');
    await screen.findByText('बिल से 1 लाइनें पढ़ीं। हर एक जाँच लें।');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(calls.some((c) => c.path === '/api/bills/read')).toBe(false);
    expect(calls.find((c) => c.path === '/api/bills/match')!.body).toEqual({
      supplier: { name: '', taxId: '27AAPFU0939F1ZV' }, lines: [{ name: 'Paracip 500', code: '' }],
    });
    expect(document.querySelector<HTMLInputElement>('input[name=refNo]')!.value).toBe('SP/9');
    const line = document.querySelector<HTMLElement>('fieldset[data-line="1"]')!;
    expect(line.querySelector<HTMLInputElement>('input[name=rate]')!.value).toBe('12.50');
  });

  it('offers only the types the user may make', () => {
    routes();
    const clerk = { id: 'u2', name: 'Ravi', role: 'user', perms: { vouchers: ['sale', 'sale_order', 'sale_return'], bills: true } };
    render(<Goods config={config()} me={clerk} />);
    const options = Array.from(document.querySelectorAll<HTMLOptionElement>('select[name=goodsType] option')).map((o) => o.value);
    expect(options).toEqual(['sale_order', 'sale_return']);
  });
});
