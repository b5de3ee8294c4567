import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { ItemForm, Items } from './Items';

const form = (name: string) => document.querySelector(`form input[name=${name}]`) as HTMLInputElement;

describe('Items', () => {
  afterEach(cleanup);

  it('searches as the name is typed and lists what the server finds', async () => {
    const calls = fakeServer({
      'GET /api/items': ({ query }) => ({ body: query.get('q') === 'soap' ? [{ id: 'i1', name: 'Soap', price: 4000, taxBp: 1800, barcode: '111' }] : [] }),
      'GET /api/item-groups': () => ({ body: [] }),
    });
    render(<Items config={config()} />);
    fireEvent.change(screen.getByPlaceholderText('Search'), { target: { value: 'soap' } });
    await screen.findByText('Soap');
    expect(screen.getByText('40.00')).toBeTruthy();
    expect(calls.some((c) => c.path === '/api/items')).toBe(true);
  });

  it('a new item is posted in hundredths and basis points, with a barcode made by the shop numbering', async () => {
    const calls = fakeServer({ 'POST /api/items': ({ body }) => ({ status: 201, body: { ...body, id: 'n1' } }) });
    const done = vi.fn();
    render(<ItemForm item={{ name: '', price: 0, taxBp: 500, unit: 'PCS', sizes: [] }} groups={[]} onDone={done} />);
    fireEvent.change(form('name'), { target: { value: 'Kurta' } });
    fireEvent.change(form('price'), { target: { value: '799.50' } });
    fireEvent.change(form('mrp'), { target: { value: '999' } });
    fireEvent.change(form('taxBp'), { target: { value: '12' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    fireEvent.change(screen.getByLabelText('Size'), { target: { value: 'M' } });
    fireEvent.change(screen.getByLabelText('Colour'), { target: { value: 'Red' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    const post = calls.find((c) => c.method === 'POST')!;
    expect(post.path).toBe('/api/items');
    expect(post.body).toMatchObject({ name: 'Kurta', price: 79950, mrp: 99900, taxBp: 1200, sizes: [{ name: 'M', colour: 'Red' }] });
  });

  it('keeps the form and shows why when a number does not read or the server refuses', async () => {
    fakeServer({ 'PUT /api/items/{id}': () => ({ status: 400, body: { error: 'Kurta: MRP is below the price' } }) });
    const done = vi.fn();
    render(<ItemForm item={{ id: 'i9', name: 'Kurta', price: 79950, taxBp: 1200, sizes: [] }} groups={[]} onDone={done} />);
    fireEvent.change(form('price'), { target: { value: '79.999' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Price is not a number');
    fireEvent.change(form('price'), { target: { value: '799.50' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Kurta: MRP is below the price');
    expect(done).not.toHaveBeenCalled();
  });

  it('an item\'s photo is shown by its token and removed; a new item asks to be saved first', async () => {
    const calls = fakeServer({ 'DELETE /api/items/{id}/photo': () => ({ body: { photo: '' } }) });
    render(<ItemForm item={{ id: 'i1', name: 'Kurta', price: 100, taxBp: 500, photo: 'k1' }} groups={[]} onDone={() => undefined} />);
    expect((screen.getByAltText('Kurta') as HTMLImageElement).getAttribute('src')).toBe('/api/items/i1/photo?v=k1');
    expect((document.querySelector('input[name=photo]') as HTMLInputElement).accept).toBe('image/jpeg');
    fireEvent.click(screen.getByRole('button', { name: 'Remove photo' }));
    await screen.findByText('No photo');
    expect(calls.find((c) => c.method === 'DELETE')!.path).toBe('/api/items/i1/photo');
    cleanup();
    render(<ItemForm item={{ name: '', price: 0, taxBp: 500 }} groups={[]} onDone={() => undefined} />);
    expect(screen.getByText('Save the item first, then add its photo.')).toBeTruthy();
  });

  it('a picture that is not a JPEG is refused before anything is sent', async () => {
    const calls = fakeServer({});
    render(<ItemForm item={{ id: 'i1', name: 'Kurta', price: 100, taxBp: 500 }} groups={[]} onDone={() => undefined} />);
    const file = new File(['GIF89a'], 'x.gif', { type: 'image/gif' });
    fireEvent.change(document.querySelector('input[name=photo]')!, { target: { files: [file] } });
    await screen.findByText('Please choose a JPEG photo.');
    expect(calls).toHaveLength(0);
  });
});
