import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCompany } from '../lib/api';
import { waiting } from '../lib/outbox';
import { config, fakeServer } from '../test/fakeServer';
import { Counter } from './Counter';

const items = [
  { id: 'i1', name: 'Soap', barcode: '111', price: 11800, taxBp: 1800, unit: 'PCS' },
  { id: 'i2', name: 'Rice 5kg', barcode: '222', price: 50000, taxBp: 500, unit: 'BAG' },
];
const search = (q: string) => items.filter((i) => i.barcode === q || i.name.toLowerCase().includes(q.toLowerCase()));

function scanBox() {
  return screen.getByPlaceholderText('Scan or search item') as HTMLInputElement;
}
function scan(code: string) {
  const box = scanBox();
  fireEvent.change(box, { target: { value: code } });
  fireEvent.keyDown(box, { key: 'Enter' });
}
const rows = () => Array.from(document.querySelectorAll('table.lines tbody tr'));

describe('Counter', () => {
  beforeEach(() => {
    localStorage.clear();
    setCompany('main');
  });
  afterEach(cleanup);

  it('adds scanned items once each, even while an earlier look-up is still out, and totals them', async () => {
    const pending: (() => void)[] = [];
    fakeServer({
      'GET /api/items': ({ query }) =>
        new Promise((r) => pending.push(() => r({ body: search(query.get('q') ?? '') }))),
    });
    render(<Counter config={config()} />);
    scan('111');
    scan('222');
    scan('111');
    await waitFor(() => expect(pending).toHaveLength(1));
    // The answers come one at a time: each scan waits for the one before.
    for (let i = 0; i < 3; i++) {
      await act(async () => pending.shift()!());
      await waitFor(() => expect(pending.length).toBe(i < 2 ? 1 : 0));
    }
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows().map((r) => (r.querySelector('input[name=qty]') as HTMLInputElement).value)).toEqual(['2', '1']);
    // 2 x 118.00 + 500.00, prices with tax: 736.00, tax 36.00 + 23.81.
    expect(screen.getByTestId('total').textContent).toBe('736.00');
    expect(screen.getByTestId('tax').textContent).toBe('59.81');
  });

  it('says so when no item has the scanned code', async () => {
    fakeServer({ 'GET /api/items': () => ({ body: [] }) });
    render(<Counter config={config()} />);
    scan('999');
    await screen.findByText('No item has the code 999');
    expect(rows()).toHaveLength(0);
  });

  it('saves with a client-made id and the company header, then starts a new bill', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 7, total: 11800, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill A-7 saved/);
    const sale = calls.find((c) => c.method === 'POST')!;
    expect(sale.headers['X-Company']).toBe('main');
    expect(sale.body.id).toMatch(/^[0-9a-f]{32}$/);
    expect(sale.body.lines).toEqual([{ itemId: 'i1', qty: 1, price: 11800, disc: 0, barcode: '111', loose: false }]);
    expect(sale.body.payments).toEqual([{ mode: 'cash', amount: 11800 }]);
    expect(rows()).toHaveLength(0);
  });

  it("after F2 the scan box has the focus, F4 prints the saved bill, and the next bill's first line takes the saved box away", async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'GET /api/printers': () => ({ body: { supported: false, printers: [] } }),
      'GET /api/sales/{id}/print': () => ({ body: '' }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 8, total: 11800, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    expect(screen.getByTestId('keys').textContent).toContain('F4');
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    const mobile = document.querySelector('input[name=mobile]') as HTMLInputElement;
    mobile.focus();
    fireEvent.keyDown(mobile, { key: 'F2' });
    await screen.findByText(/Bill A-8 saved/);
    const saleId = calls.find((c) => c.method === 'POST')!.body.id;
    await waitFor(() => expect(document.activeElement).toBe(scanBox()));
    fireEvent.keyDown(scanBox(), { key: 'F4' });
    await waitFor(() => expect(calls.some((c) => c.path === `/api/sales/${saleId}/print`)).toBe(true));
    scan('222');
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(screen.queryByText(/Bill A-8 saved/)).toBeNull();
    // With the box gone, F4 prints nothing more.
    const prints = calls.filter((c) => c.path.endsWith('/print')).length;
    fireEvent.keyDown(scanBox(), { key: 'F4' });
    await new Promise((r) => setTimeout(r, 20));
    expect(calls.filter((c) => c.path.endsWith('/print')).length).toBe(prints);
  });

  it('is worked by keys alone: the last quantity, the customer and a split payment, and back to the scan box after a line goes', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'GET /api/parties/lookup': () => ({ body: null }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 10, total: 77600, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    expect(screen.getByTestId('keys').textContent).toContain('Alt+Q');
    scan('111');
    scan('222');
    await waitFor(() => expect(rows()).toHaveLength(2));
    const key = (code: string) => fireEvent.keyDown(document.activeElement!, { key: code.slice(3).toLowerCase(), code, altKey: true });
    const enter = () => fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    const type = (text: string) => fireEvent.change(document.activeElement!, { target: { value: text } });
    key('KeyQ');
    expect(document.activeElement).toBe(rows()[1].querySelector('input[name=qty]'));
    type('2');
    enter();
    expect(document.activeElement).toBe(scanBox());
    key('KeyM');
    expect((document.activeElement as HTMLInputElement).name).toBe('mobile');
    type('9876543210');
    enter();
    expect((document.activeElement as HTMLInputElement).name).toBe('partyName');
    type('Asha');
    enter();
    expect((document.activeElement as HTMLInputElement).name).toBe('pay.cash');
    type('500');
    enter();
    expect((document.activeElement as HTMLInputElement).name).toBe('pay.upi');
    type('618');
    enter();
    enter();
    expect(document.activeElement).toBe(scanBox());
    key('KeyP');
    expect((document.activeElement as HTMLInputElement).name).toBe('pay.cash');
    // A line taken off hands the focus back to the scan box.
    fireEvent.click(screen.getByRole('button', { name: 'Remove Soap' }));
    expect(rows()).toHaveLength(1);
    expect(document.activeElement).toBe(scanBox());
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(2));
    fireEvent.keyDown(scanBox(), { key: 'F2' });
    await screen.findByText(/Bill A-10 saved/);
    const sale = calls.find((c) => c.method === 'POST')!.body;
    expect(sale.party).toMatchObject({ name: 'Asha', mobile: '9876543210' });
    expect(sale.lines.map((l: { qty: number }) => l.qty)).toEqual([2, 1]);
    expect(sale.payments).toEqual([{ mode: 'cash', amount: 50000 }, { mode: 'upi', amount: 61800 }]);
  });

  it.each([
    ['a quantity of -1', 'input[name=qty]', '-1', 'Soap: the quantity must be a number above 0, with at most 3 decimals.', '2'],
    ['a quantity of 0', 'input[name=qty]', '0', 'Soap: the quantity must be a number above 0, with at most 3 decimals.', '2'],
    ['a price that is no amount', 'input[name=price]', '12a', 'Soap Price: type an amount of 0 or more, like 120.50.', '120'],
    ['a line discount below 0', 'input[name=disc]', '-5', 'Soap Disc: type an amount of 0 or more, like 120.50.', '5'],
  ])('%s blocks the save with its sentence at the field until it is mended', async (_, sel, badText, sentence, goodText) => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 9, total: 11800, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    const cell = document.querySelector(sel) as HTMLInputElement;
    fireEvent.change(cell, { target: { value: badText } });
    // The sentence stands beside the field before any save is tried.
    expect(cell.parentElement!.textContent).toContain(sentence);
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toBe(sentence);
    expect(document.activeElement).toBe(cell);
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    expect(rows()).toHaveLength(1);
    fireEvent.change(cell, { target: { value: goodText } });
    expect(cell.parentElement!.textContent).not.toContain(sentence);
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill A-9 saved/);
  });

  it('an eye-grid value out of range blocks the save', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: '', billNo: 5, total: 11800, lines: [], payments: [] } }),
    });
    const mask = {
      sector: 'optical', name: { en: 'Optical' },
      fields: [{ key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' }, eyes: [{ key: 'r', label: { en: 'Right' } }],
        cols: [{ key: 'sph', label: 'SPH', kind: 'power', min: -20, max: 20 }, { key: 'axis', label: 'AXIS', kind: 'axis' }] }],
    };
    render(<Counter config={config({ mask })} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.change(screen.getByLabelText('Right AXIS'), { target: { value: '200' } });
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toBe('Right AXIS: AXIS: a whole number from 0 to 180');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(screen.getByLabelText('Right AXIS'), { target: { value: '180' } });
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill 5 saved/);
    expect(calls.find((c) => c.method === 'POST')!.body.attrs.rx).toEqual({ r: { axis: '180' } });
  });

  it('keeps a bill the main computer did not get, and sends it later under the same id', async () => {
    let up = true;
    const saved: string[] = [];
    fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => {
        if (!up) return 'offline';
        saved.push(body.id);
        return { body: { ...body, series: '', billNo: 1, total: 50000, lines: [], payments: [] } };
      },
    });
    render(<Counter config={config()} />);
    scan('222');
    await waitFor(() => expect(rows()).toHaveLength(1));
    up = false;
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/main computer cannot be reached/);
    expect(waiting()).toHaveLength(1);
    const id = waiting()[0].id;
    up = true;
    await act(async () => window.dispatchEvent(new Event('online')));
    await waitFor(() => expect(waiting()).toHaveLength(0));
    expect(saved).toEqual([id]);
  });

  it('shows the server refusal and keeps the typed bill', async () => {
    fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': () => ({ status: 400, body: { error: 'Soap: rate is above the MRP 100.00. Lower the rate.' } }),
    });
    render(<Counter config={config()} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText('Soap: rate is above the MRP 100.00. Lower the rate.');
    expect(rows()).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('zlm.draft.main')!).lines).toHaveLength(1);
  });

  it('asks for a required bill field on show before saving, and saves the fields on show', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: '', billNo: 3, total: 11800, lines: [], payments: [] } }),
    });
    const mask = {
      sector: 'restaurant', name: { en: 'Restaurant' }, detailsTitle: { en: 'Order Details' },
      fields: [
        { key: 'orderType', type: 'choice', label: { en: 'Order type' }, required: true, default: 'dine',
          options: [{ value: 'dine', label: { en: 'Dine-in' } }, { value: 'takeaway', label: { en: 'Takeaway' } }] },
        { key: 'tableNo', type: 'text', label: { en: 'Table' }, required: true, showIf: { field: 'orderType', equals: 'dine' } },
      ],
    };
    render(<Counter config={config({ mask })} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText('Table: please fill this in.');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(screen.getByLabelText('Table'), { target: { value: '7' } });
    fireEvent.change(screen.getByLabelText('Order type'), { target: { value: 'takeaway' } });
    expect(screen.queryByLabelText('Table')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill 3 saved/);
    expect(calls.find((c) => c.method === 'POST')!.body.attrs).toEqual({ orderType: 'takeaway' });
  });

  it('a known mobile fills the customer name unless one was typed, and shows the balance', async () => {
    const asked: string[] = [];
    fakeServer({
      'GET /api/parties/lookup': ({ query }) => {
        asked.push(query.get('mobile') ?? '');
        return { body: query.get('mobile') === '98765 43210' ? { id: 'p1', name: 'Asha', mobile: '9876543210', balance: 45000 } : null };
      },
    });
    render(<Counter config={config()} />);
    const mobile = document.querySelector('input[name=mobile]') as HTMLInputElement;
    const name = document.querySelector('input[name=partyName]') as HTMLInputElement;
    fireEvent.change(mobile, { target: { value: '98765' } });
    await new Promise((r) => setTimeout(r, 400));
    expect(asked).toEqual([]); // too short to be anyone's
    fireEvent.change(mobile, { target: { value: '98765 43210' } });
    await waitFor(() => expect(name.value).toBe('Asha'));
    expect(screen.getByTestId('known').textContent).toContain('450.00');
    fireEvent.change(name, { target: { value: 'Asha K' } });
    fireEvent.change(mobile, { target: { value: '9876500000' } });
    await waitFor(() => expect(asked).toContain('9876500000'));
    await waitFor(() => expect(screen.queryByTestId('known')).toBeNull());
    fireEvent.change(mobile, { target: { value: '98765 43210' } });
    await waitFor(() => expect(screen.queryByTestId('known')).not.toBeNull());
    expect(name.value).toBe('Asha K');
  });

  it('a stored bill opened for a change is sent back with PUT under its id, and the new bill waits aside', async () => {
    localStorage.setItem('zlm.draft.main', JSON.stringify({ id: 'new1', lines: [{ key: 'k', itemId: 'i2', name: 'Rice 5kg', code: '', unit: 'BAG', price: 50000, taxBp: 500, loose: 0, looseUnit: '', qty: 1, isLoose: false, disc: 0 }], mobile: '', partyName: '', billDisc: 0, pay: { cash: null, upi: null, card: null }, attrs: {} }));
    localStorage.setItem('zlm.edit.main', JSON.stringify({
      id: 'b1', lines: [{ key: 'e', itemId: 'i1', name: 'Soap', code: '111', unit: 'PCS', price: 11800, taxBp: 1800, loose: 0, looseUnit: '', qty: 2, isLoose: false, disc: 0, keep: { batch: 'B1' } }],
      mobile: '9876543210', partyName: 'Asha', billDisc: 0, pay: { cash: null, upi: null, card: null }, attrs: {},
      editOf: { no: 'A-7', vtype: 'sale', billDate: '2026-12-01', partyId: 'p1', partyMobile: '9876543210', otherAttrs: {} },
    }));
    let refuse = true;
    const calls = fakeServer({
      'GET /api/parties/lookup': () => ({ body: null }),
      'PUT /api/sales/{id}': ({ body }) =>
        refuse ? { status: 400, body: { error: '1 of Soap are already returned, so the bill must keep at least 1' } } : { body: { ...body, series: 'A', billNo: 7, total: 11800, lines: [], payments: [] } },
    });
    const done = vi.fn();
    render(<Counter config={config()} editing onEditDone={done} />);
    expect(screen.getByText('Changing bill A-7')).toBeTruthy();
    const qty = document.querySelector('input[name=qty]') as HTMLInputElement;
    fireEvent.change(qty, { target: { value: '1' } });
    fireEvent.click(screen.getByRole('button', { name: /Save changes/ }));
    await screen.findByText('1 of Soap are already returned, so the bill must keep at least 1');
    expect(rows()).toHaveLength(1); // kept as typed
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: /Save changes/ }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    const put = calls.filter((c) => c.method === 'PUT').pop()!;
    expect(put.path).toBe('/api/sales/b1');
    expect(put.body).toMatchObject({ id: 'b1', vtype: 'sale', billDate: '2026-12-01', party: { id: 'p1', mobile: '9876543210' } });
    expect(put.body.lines).toEqual([{ batch: 'B1', itemId: 'i1', qty: 1, price: 11800, disc: 0, barcode: '111', loose: false }]);
    expect(localStorage.getItem('zlm.edit.main')).toBeNull();
    expect(JSON.parse(localStorage.getItem('zlm.draft.main')!).id).toBe('new1');
  });

  it('tags, names from a people list and the eye grid are saved as the bill fields', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'GET /api/tags/{field}': () => ({ body: { 'Blue cut': 4 } }),
      'GET /api/people/{kind}': () => ({ body: [{ id: 't1', name: 'Ravi', active: true }] }),
      'POST /api/people/{kind}': ({ body }) => ({ body: { id: 't2', name: body.name, active: true } }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: '', billNo: 4, total: 11800, lines: [], payments: [] } }),
    });
    const mask = {
      sector: 'optical', name: { en: 'Optical' }, detailsTitle: { en: 'Lens & Prescription' },
      fields: [
        { key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' }, visionField: 'rxVision',
          eyes: [{ key: 'r', label: { en: 'Right' } }, { key: 'l', label: { en: 'Left' } }],
          nearEyes: [{ key: 'rn', label: { en: 'Right' } }],
          cols: [{ key: 'sph', label: 'SPH', kind: 'power', min: -20, max: 20 }, { key: 'axis', label: 'AXIS', kind: 'axis' }] },
        { key: 'rxVision', type: 'choice', label: { en: 'Power for' }, inGrid: 'rx',
          options: [{ value: 'far', label: { en: 'Distance' } }, { value: 'both', label: { en: 'Both' } }] },
        { key: 'lensType', type: 'tags', label: { en: 'Lens type' }, quick: true, options: [{ value: 'progressive', label: { en: 'Progressive' } }] },
        { key: 'doctor', type: 'pick', list: 'doctor', label: { en: 'Doctor' } },
      ],
    };
    render(<Counter config={config({ mask })} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    // The learnt word is offered with the option as quick buttons.
    fireEvent.click(await screen.findByRole('button', { name: '+ Blue cut' }));
    fireEvent.click(screen.getByRole('button', { name: '+ Progressive' }));
    const tagBox = document.querySelector('input[name="attr.lensType"]') as HTMLInputElement;
    fireEvent.change(tagBox, { target: { value: 'Tinted' } });
    fireEvent.keyDown(tagBox, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove Progressive' }));
    fireEvent.change(screen.getByLabelText('Right SPH'), { target: { value: '1.3' } });
    expect(screen.getByLabelText('Right SPH').getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(screen.getByLabelText('Right SPH'), { target: { value: '-1.25' } });
    fireEvent.change(screen.getByLabelText('Right AXIS'), { target: { value: '90' } });
    expect(screen.queryByText('Near')).toBeNull();
    fireEvent.change(screen.getByLabelText('Power for'), { target: { value: 'both' } });
    expect(screen.getAllByLabelText('Right SPH')).toHaveLength(2);
    const doctor = screen.getByLabelText(/Doctor/) as HTMLInputElement;
    fireEvent.change(doctor, { target: { value: 'Dr Mehta' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Add “Dr Mehta”' }));
    await waitFor(() => expect(calls.some((c) => c.method === 'POST' && c.path === '/api/people/doctor')).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill 4 saved/);
    expect(calls.find((c) => c.path === '/api/sales')!.body.attrs).toEqual({
      rx: { r: { sph: '-1.25', axis: '90' } }, rxVision: 'both', lensType: ['Blue cut', 'Tinted'], doctor: 'Dr Mehta',
    });
  });

  // The paper prints each line as its value less its own discount; the bill
  // discount and tax added on top show once in the totals. Both price modes.
  it.each([['inclusive'], ['exclusive']])('line amounts are the printed bill\'s, before the bill discount (%s prices)', (priceMode) => {
    fakeServer({});
    localStorage.setItem('zlm.draft.main', JSON.stringify({
      id: 'd1', mobile: '', partyName: '', billDisc: 1500, pay: { cash: null, upi: null, card: null }, attrs: {},
      lines: [
        { key: 'a', itemId: 'i1', name: 'Soap', code: '111', unit: 'PCS', price: 1005, taxBp: 1800, loose: 0, looseUnit: '', qty: 3, isLoose: false, disc: 100 },
        { key: 'b', itemId: 'i2', name: 'Rice 5kg', code: '222', unit: 'BAG', price: 50000, taxBp: 500, loose: 0, looseUnit: '', qty: 0.5, isLoose: false, disc: 0 },
      ],
    }));
    const c = config();
    render(<Counter config={{ ...c, company: { ...c.company, priceMode } }} />);
    // 3 x 10.05 - 1.00 and half of 500.00, whatever the bill discount and tax.
    expect(rows().map((r) => r.querySelectorAll('td.num')[1].textContent)).toEqual(['29.15', '250.00']);
    expect(screen.getByTestId('subtotal').textContent).toBe('279.15');
    expect(screen.getByTestId('billdisc').textContent).toBe('-15.00');
  });

  it("an optical shop's bill is saved pending, as its business type starts a sale", async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 9, total: 11800, lines: [], payments: [] } }),
    });
    const c = config();
    const statuses = [{ id: 'pending', name: '' }, { id: 'delivered', name: '' }];
    render(<Counter config={{ ...c, company: { ...c.company, sector: 'optical', statuses, defaultStatus: { sale: 'pending' } } }} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill A-9 saved/);
    expect(calls.find((x) => x.method === 'POST')!.body.status).toBe('pending');
  });

  it("a customer's remembered prescription is offered on their next bill, and what the bill remembers goes with the party", async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: search(query.get('q') ?? '') }),
      'GET /api/parties/lookup': ({ query }) => ({
        body: query.get('mobile') === '9876543210'
          ? { id: 'p1', name: 'Asha', mobile: '9876543210', balance: 0, attrs: { rx: { r: { sph: '-1.25', axis: '90' } }, rxVision: 'far', lpd: '31', note: 'not a field' } }
          : null,
      }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: '', billNo: 5, total: 11800, lines: [], payments: [] } }),
    });
    const mask = {
      sector: 'optical', name: { en: 'Optical' }, detailsTitle: { en: 'Lens & Prescription' },
      fields: [
        { key: 'rx', type: 'eyeGrid', label: { en: 'Eye prescription' }, visionField: 'rxVision', rememberOnCustomer: true,
          eyes: [{ key: 'r', label: { en: 'Right' } }, { key: 'l', label: { en: 'Left' } }],
          cols: [{ key: 'sph', label: 'SPH', kind: 'power', min: -20, max: 20 }, { key: 'axis', label: 'AXIS', kind: 'axis' }] },
        { key: 'rxVision', type: 'choice', label: { en: 'Power for' }, inGrid: 'rx', rememberOnCustomer: true,
          options: [{ value: 'far', label: { en: 'Distance' } }, { value: 'both', label: { en: 'Both' } }] },
        { key: 'lpd', type: 'text', label: { en: 'LPD (mm)' }, rememberOnCustomer: true },
        { key: 'lensType', type: 'text', label: { en: 'Lens type' } },
      ],
    };
    render(<Counter config={config({ mask })} />);
    scan('111');
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(screen.queryByRole('button', { name: /from the last visit/ })).toBeNull();
    fireEvent.change(document.querySelector('input[name=mobile]')!, { target: { value: '9876543210' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Fill in Lens & Prescription from the last visit' }));
    await waitFor(() => expect((screen.getByLabelText('Right SPH') as HTMLInputElement).value).toBe('-1.25'));
    expect((screen.getByLabelText('Right AXIS') as HTMLInputElement).value).toBe('90');
    fireEvent.change(screen.getByLabelText('Left SPH'), { target: { value: '-0.75' } });
    fireEvent.change(screen.getByLabelText('Lens type'), { target: { value: 'Blue cut' } });
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill 5 saved/);
    const body = calls.find((c) => c.path === '/api/sales')!.body;
    const rx = { r: { sph: '-1.25', axis: '90' }, l: { sph: '-0.75' } };
    expect(body.attrs).toEqual({ rx, rxVision: 'far', lpd: '31', lensType: 'Blue cut' });
    expect(body.party.attrs).toEqual({ rx, rxVision: 'far', lpd: '31' });
  });
});
