import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setCompany } from '../lib/api';
import { LangContext } from '../lib/i18n';
import { config, fakeServer } from '../test/fakeServer';
import { Counter } from './Counter';

const items = [
  { id: 'm1', name: 'Crocin 500', barcode: '890100', price: 3000, taxBp: 1200, unit: 'STRIP', track: 'batch', loose: 10, looseUnit: 'TAB' },
  { id: 'p1', name: 'Phone X', barcode: '890200', price: 900000, taxBp: 1800, unit: 'PCS', track: 'serial' },
];
const lots = {
  m1: { batches: [
    { batch: 'OLD1', mfg: '', expiry: '2001-01', qty: 3, mrp: 2800 },
    { batch: 'B1', mfg: '2089-01', expiry: '2090-03', qty: 4, mrp: 3200 },
    { batch: 'B2', mfg: '', expiry: '2091-06', qty: 9, mrp: 3500 },
  ], serials: [] },
  p1: { batches: [], serials: ['SN100', 'SN200'] },
};

function scan(code: string) {
  const box = document.querySelector('input[name=scan]') as HTMLInputElement;
  fireEvent.change(box, { target: { value: code } });
  fireEvent.keyDown(box, { key: 'Enter' });
}
const batchOf = () => document.querySelector('select[name=batch]') as HTMLSelectElement;

describe('Counter batches and serial numbers', () => {
  beforeEach(() => {
    localStorage.clear();
    setCompany('main');
  });
  afterEach(cleanup);

  it('takes the first-expiring batch in stock, lets the cashier change it, and says a refusal in Hindi', async () => {
    let refuse = true;
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: items.filter((i) => i.barcode === query.get('q')) }),
      'GET /api/items/{id}/lots': ({ path }) => ({ body: lots[path.split('/')[3] as 'm1'] }),
      'POST /api/sales': ({ body }) => refuse
        ? { status: 400, body: { error: 'Crocin 500: batch B2 has only 9 in stock' } }
        : { body: { ...body, series: 'A', billNo: 3, total: 3000, lines: [], payments: [] } },
    });
    render(<LangContext.Provider value="hi"><Counter config={config()} /></LangContext.Provider>);
    scan('890100');
    await waitFor(() => expect(batchOf()?.value).toBe('B1'));
    // Sold by the tablet, the line names its unit once: beside the quantity.
    const row = document.querySelector('table.lines tbody tr')!;
    fireEvent.click(row.querySelector('input[type=checkbox]')!);
    await waitFor(() => expect(row.textContent).toContain('खुला'));
    expect(row.textContent!.match(/TAB/g)).toHaveLength(1);
    fireEvent.click(row.querySelector('input[type=checkbox]')!);
    const shown = batchOf().selectedOptions[0].textContent ?? '';
    expect(shown).toContain('B1 · एक्सपायरी 2090-03');
    expect(shown).toContain('एमआरपी 32.00');
    // The expired batch is offered, marked.
    expect(Array.from(batchOf().options).map((o) => o.value)).toEqual(['OLD1', 'B1', 'B2']);
    expect(batchOf().options[0].textContent).toContain('एक्सपायर्ड');

    fireEvent.change(batchOf(), { target: { value: 'B2' } });
    fireEvent.click(screen.getByRole('button', { name: /बिल सेव करें/ }));
    await screen.findByText('Crocin 500: बैच B2 में स्टॉक सिर्फ़ 9 है');
    const sent = calls.filter((c) => c.method === 'POST');
    expect(sent[0].body.lines).toEqual([{ batch: 'B2', itemId: 'm1', qty: 1, price: 3000, disc: 0, barcode: '890100', loose: false }]);
    // The same item again grows its line, from the same batch; the lots are asked once.
    scan('890100');
    await waitFor(() => expect((document.querySelector('input[name=qty]') as HTMLInputElement).value).toBe('2'));
    expect(batchOf().value).toBe('B2');
    expect(calls.filter((c) => c.path.endsWith('/lots'))).toHaveLength(1);
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: /बिल सेव करें/ }));
    await screen.findByText(/बिल A-3 सेव हुआ/);
    expect(calls.filter((c) => c.method === 'POST')[1].body.lines[0]).toMatchObject({ batch: 'B2', qty: 2 });
  });

  it('sends a batch line whose lots came late with the first-expiring batch', async () => {
    let answer: (() => void) | null = null;
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: items.filter((i) => i.barcode === query.get('q')) }),
      'GET /api/items/{id}/lots': () => new Promise((r) => (answer = () => r({ body: lots.m1 }))),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 4, total: 3000, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    scan('890100');
    await waitFor(() => expect(answer).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    answer!();
    await screen.findByText(/Bill A-4 saved/);
    expect(calls.find((c) => c.method === 'POST')!.body.lines[0]).toMatchObject({ itemId: 'm1', batch: 'B1' });
  });

  it('asks for the serial number of each piece, scanned or picked, before the bill goes', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: items.filter((i) => i.barcode === query.get('q')) }),
      'GET /api/items/{id}/lots': () => ({ body: lots.p1 }),
      'POST /api/sales': ({ body }) => ({ body: { ...body, series: 'A', billNo: 5, total: 1800000, lines: [], payments: [] } }),
    });
    render(<Counter config={config()} />);
    scan('890200');
    const box = (await screen.findByLabelText('Phone X Serial no.: scan or pick')) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(box));
    await waitFor(() => expect(Array.from(document.querySelectorAll('datalist option')).map((o) => (o as HTMLOptionElement).value)).toEqual(['SN100', 'SN200']));
    // Two pieces, one serial: the save stops at the line.
    fireEvent.change(document.querySelector('input[name=qty]')!, { target: { value: '2' } });
    fireEvent.change(box, { target: { value: 'SN100' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await screen.findByText('1 of 2 serial numbers');
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText('Phone X: enter 2 serial number(s), one for each piece (1 entered)');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    expect(document.activeElement).toBe(box);

    fireEvent.change(box, { target: { value: 'SN200' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByText('1 of 2 serial numbers')).toBeNull());
    // Enter on the empty box goes back to scanning.
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(document.activeElement?.getAttribute('name')).toBe('scan');
    fireEvent.click(screen.getByRole('button', { name: /Save bill/ }));
    await screen.findByText(/Bill A-5 saved/);
    expect(calls.find((c) => c.method === 'POST')!.body.lines[0]).toMatchObject({ itemId: 'p1', qty: 2, serials: 'SN100, SN200' });
  });
});
