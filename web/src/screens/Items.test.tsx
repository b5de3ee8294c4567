import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { ItemForm, Items, withVariants } from './Items';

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

  it.each([
    ['the owner sees and edits the cost', { id: 'u1', name: 'Owner', role: 'admin' }, true],
    ['a cashier with the see-cost right too', { id: 'u2', name: 'Ravi', role: 'staff', perms: { items: true, editItems: true, seeCost: true } }, true],
    ['a cashier without it neither sees nor sends it', { id: 'u3', name: 'Mina', role: 'staff', perms: { items: true, editItems: true } }, false],
  ])('%s', async (_, me, sees) => {
    const soap = { id: 'i1', name: 'Soap', price: 4000, cost: sees ? 3150 : 0, taxBp: 1800, barcode: '111' };
    const calls = fakeServer({
      'GET /api/items': () => ({ body: [soap] }),
      'GET /api/item-groups': () => ({ body: [] }),
      'PUT /api/items/{id}': ({ body }) => ({ body }),
    });
    const c = config();
    render(<Items config={{ ...c, auth: { ...c.auth, me } }} />);
    await screen.findByText('Soap');
    expect(screen.queryByRole('columnheader', { name: 'Cost' }) !== null).toBe(sees);
    if (sees) expect(screen.getByText('31.50')).toBeTruthy();
    fireEvent.click(screen.getByText('Soap'));
    expect(form('cost') !== null).toBe(sees);
    if (sees) fireEvent.change(form('cost'), { target: { value: '32.25' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(calls.some((x) => x.method === 'PUT')).toBe(true));
    const put = calls.find((x) => x.method === 'PUT')!.body;
    if (sees) expect(put.cost).toBe(3225);
    else expect('cost' in put).toBe(false);
  });

  it.each([
    ['each size in each colour', [], { sizes: ['S', 'M'], colours: ['Red', 'Blue'] }, ['S/Red', 'S/Blue', 'M/Red', 'M/Blue']],
    ['sizes alone when no colour is picked', [], { sizes: ['30', '32'], colours: [] }, ['30/', '32/']],
    ['what the item has is not added twice', [{ id: 'v1', name: 'm', colour: 'RED' }], { sizes: ['M', 'L'], colours: ['Red'] }, ['m/RED', 'L/Red']],
  ])('variants from presets: %s', (_, have, add, want) => {
    expect(withVariants(have, add).map((v) => `${v.name}/${v.colour}`)).toEqual(want);
  });

  it("a garments shop makes an item's variants from its size sets and colours", async () => {
    const calls = fakeServer({ 'POST /api/items': ({ body }) => ({ status: 201, body }) });
    const variants = { sizeSets: [{ label: { en: 'Letter sizes' }, sizes: ['S', 'M'] }, { label: { en: 'Waist' }, sizes: ['30', '32', '34'] }], colours: ['Black', 'Navy'] };
    render(<ItemForm item={{ name: 'Jeans', price: 99900, taxBp: 500, sizes: [] }} groups={[]} onDone={() => undefined} variants={variants} />);
    fireEvent.change(document.querySelector('select[name=sizeSet]')!, { target: { value: '1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Navy' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add these sizes and colours' }));
    expect(screen.getAllByLabelText('Size').map((x) => (x as HTMLInputElement).value)).toEqual(['30', '32', '34']);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(calls.some((x) => x.method === 'POST')).toBe(true));
    expect(calls.find((x) => x.method === 'POST')!.body.sizes).toEqual([{ name: '30', colour: 'Navy' }, { name: '32', colour: 'Navy' }, { name: '34', colour: 'Navy' }]);
  });

  it("a restaurant's dish is switched off for today at once; other shops have no such switch", async () => {
    const calls = fakeServer({ 'POST /api/items/{id}/off': ({ body }) => ({ body: { off: body.off } }) });
    render(<ItemForm item={{ id: 'd1', name: 'Masala Dosa', price: 9000, taxBp: 500 }} groups={[]} onDone={() => undefined} mayOff />);
    fireEvent.click(form('off'));
    await waitFor(() => expect(form('off').checked).toBe(true));
    expect(calls.find((x) => x.method === 'POST')).toMatchObject({ path: '/api/items/d1/off', body: { off: true } });
    cleanup();
    fakeServer({ 'GET /api/items': () => ({ body: [{ id: 'i1', name: 'Soap', price: 4000, taxBp: 1800 }] }), 'GET /api/item-groups': () => ({ body: [] }) });
    render(<Items config={config()} />);
    fireEvent.click(await screen.findByText('Soap'));
    expect(form('off')).toBeNull();
  });

  it.each([
    ['a user who only reads items', { items: true }, false, false],
    ['a user who may add but not change items', { items: true, newItems: true }, true, false],
    ['a user who may change items', { editItems: true }, true, true],
  ])('%s is offered only what the item routes allow', async (_, perms, add, edit) => {
    const calls = fakeServer({
      'GET /api/items': () => ({ body: [{ id: 'i1', name: 'Soap', price: 4000, taxBp: 1800, photo: 'p1' }] }),
      'GET /api/item-groups': () => ({ body: [] }),
    });
    render(<Items config={config({ auth: { mode: 'all', me: { id: 'u2', name: 'Meena', role: 'user', perms }, users: [], canLogout: true, main: true } })} />);
    fireEvent.click(await screen.findByText('Soap'));
    expect(!!screen.queryByText('+ New item')).toBe(add);
    expect(!!screen.queryByText('You can look at the items here; changing them needs the right to edit items.')).toBe(!edit);
    expect(form('name').matches(':disabled')).toBe(!edit);
    expect(form('price').matches(':disabled')).toBe(!edit);
    expect(!!screen.queryByRole('button', { name: 'Save' })).toBe(edit);
    expect(!!screen.queryByRole('button', { name: 'Delete item' })).toBe(edit);
    expect(!!screen.queryByRole('button', { name: 'Remove photo' })).toBe(edit);
    expect(!!screen.queryByText('Upload photo (JPEG)')).toBe(add);
    expect(calls.some((c) => c.method !== 'GET')).toBe(false);
  });

  it('an item is deleted after asking: out of use, it leaves the list', async () => {
    let list = [{ id: 'i1', name: 'Soap', price: 4000, taxBp: 1800 }];
    const calls = fakeServer({
      'GET /api/items': () => ({ body: list }),
      'GET /api/item-groups': () => ({ body: [] }),
      'DELETE /api/items/{id}': () => {
        list = [];
        return { body: { ok: true } };
      },
    });
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<Items config={config()} />);
    fireEvent.click(await screen.findByText('Soap'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete item' }));
    expect(ask).toHaveBeenCalledWith('Delete Soap? It is no longer sold or counted; bills that have it keep it.');
    expect(calls.some((c) => c.method === 'DELETE')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Delete item' }));
    await waitFor(() => expect(screen.queryByText('Soap')).toBeNull());
    expect(calls.find((c) => c.method === 'DELETE')!.path).toBe('/api/items/i1');
    ask.mockRestore();
  });
});
