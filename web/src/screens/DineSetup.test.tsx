import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { config, fakeServer, type Handler } from '../test/fakeServer';
import { DineSetup } from './DineSetup';

afterEach(cleanup);

function serve(read: Handler<'POST /api/dine/setup/read'>) {
  return fakeServer({
    'GET /api/dine/setup': () => ({ body: { setup: { done: false, dishes: 6, samples: 6, groups: 2, tables: 12 }, offer: true } }),
    'GET /api/dine/floor': () => ({ body: { tables: [{ id: 't1', name: '1', area: '', seats: 4 }], orders: [], kitchens: { stations: [{ id: 'main', name: '', printer: '' }], groups: {} } } }),
    'GET /api/dine/menu': () => ({ body: [] }),
    'POST /api/dine/setup/read': read,
    'POST /api/dine/setup/menu': ({ body }) => ({ body: { added: body.rows.length, skipped: 0, removed: 6, groups: 1 } }),
    'PUT /api/dine/tables': ({ body }) => ({ body: body.map((t: { id: string }, i: number) => ({ ...t, id: t.id || `new${i}` })) }),
    'POST /api/dine/setup/done': () => ({ body: { done: true } }),
  });
}

describe('the restaurant setup', () => {
  it('reads a menu file, saves half and full plates as sizes and removes the samples', async () => {
    const calls = serve(() => ({ body: { rows: [{ group: 'Curries', name: 'Dal Makhani', price: 0, half: 14000, full: 24000 }, { group: 'Breads', name: 'Naan', price: 4000, half: 0, full: 0 }] } }));
    render(<DineSetup config={config()} onClose={() => {}} />);
    await screen.findByTestId('setupSummary');
    expect(screen.getByTestId('setupSummary').textContent).toContain('6 sample dishes');
    const file = new File(['x'], 'menu.xlsx');
    fireEvent.change(document.querySelector('input[name=menuFile]')!, { target: { files: [file] } });
    await screen.findByText('2 dishes read from the file. Check them and save.');
    const read = calls.find((c) => c.path === '/api/dine/setup/read')!;
    expect(read.body).toBeInstanceOf(Blob);
    expect(read.headers['Content-Type']).toBe('application/octet-stream');
    expect((screen.getByLabelText('Half 1') as HTMLInputElement).value).toBe('140.00');
    fireEvent.change(screen.getByLabelText('Price 2'), { target: { value: '45' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save menu' }));
    await screen.findByText('2 dishes added, 0 already there, 6 sample dishes removed');
    expect(calls.find((c) => c.path === '/api/dine/setup/menu')!.body).toEqual({
      dropSamples: true,
      rows: [
        { group: 'Curries', name: 'Dal Makhani', price: 14000, sizes: [{ name: 'Half', price: 14000 }, { name: 'Full', price: 24000 }] },
        { group: 'Breads', name: 'Naan', price: 4500 },
      ],
    });
  });

  it("shows the reader's refusal and refuses an amount that does not read before sending", async () => {
    const calls = serve(() => ({ status: 400, body: { error: 'No dishes were found in this file.' } }));
    render(<DineSetup config={config()} onClose={() => {}} />);
    await screen.findByTestId('setupSummary');
    fireEvent.change(document.querySelector('input[name=menuFile]')!, { target: { files: [new File(['x'], 'menu.csv')] } });
    expect((await screen.findByRole('alert')).textContent).toBe('No dishes were found in this file.');
    fireEvent.change(screen.getByLabelText('Dish 1'), { target: { value: 'Tea' } });
    fireEvent.change(screen.getByLabelText('Price 1'), { target: { value: '12.345' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save menu' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Line 1: type an amount such as 120 or 120.50');
    expect(calls.some((c) => c.path === '/api/dine/setup/menu')).toBe(false);
  });

  it('saves the table list whole and finishes the setup', async () => {
    let closed: boolean | null = null;
    const calls = serve(() => ({ body: { rows: [] } }));
    render(<DineSetup config={config()} onClose={(later) => (closed = later)} />);
    await screen.findByLabelText('Table name 1');
    fireEvent.click(screen.getByRole('button', { name: '+ Table' }));
    fireEvent.change(screen.getByLabelText('Area 2'), { target: { value: 'Garden' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save tables' }));
    await waitFor(() => expect(calls.some((c) => c.path === '/api/dine/tables')).toBe(true));
    expect(calls.find((c) => c.path === '/api/dine/tables')!.body).toEqual([
      { id: 't1', name: '1', area: '', seats: 4 },
      { id: '', name: '2', area: 'Garden', seats: 4 },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Done: open the floor' }));
    await waitFor(() => expect(closed).toBe(false));
  });
});
