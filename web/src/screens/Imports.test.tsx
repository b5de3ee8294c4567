import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LangContext } from '../lib/i18n';
import type { User } from '../lib/types';
import { config, fakeServer } from '../test/fakeServer';
import { Imports, importKindsFor } from './Imports';

const owner: User = { id: 'u1', name: 'Owner', role: 'admin' } as User;

// What the main computer answers for a file of five rows, two of them wrong.
function answer(save: boolean) {
  return {
    created: 3, updated: 0, skipped: 0,
    errors: [
      { row: 4, msg: 'The price is not a number' },
      { row: 6, msg: 'The same item is already in row 2' },
    ],
    rows: 5, examples: 0, moreErrors: 0,
    columns: [{ header: 'Item Name', label: 'Name' }, { header: 'Rate', label: 'Price' }],
    ignored: ['Shelf'],
    saved: save,
  };
}

// jsdom's Blob has no text(); its FileReader reads one.
const textOf = (b: Blob) =>
  new Promise<string>((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.readAsText(b);
  });

const chooseFile = (name: string, text: string) => {
  const input = document.querySelector('input[name=importFile]') as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File([text], name)] } });
};

describe('Imports', () => {
  afterEach(cleanup);

  it('previews the chosen file, shows each problem at its row, and saves the same file on request', async () => {
    const calls = fakeServer({
      'POST /api/import/{kind}': ({ query }) => ({ body: answer(query.get('mode') === 'save') }),
    });
    render(<Imports config={config()} me={owner} />);
    chooseFile('stock.csv', 'Item Name,Rate\nSoap,10\n');
    const rows = await screen.findAllByRole('row');
    const problem = rows.find((r) => r.getAttribute('data-row') === '6')!;
    expect(within(problem).getByText('The same item is already in row 2')).toBeTruthy();
    expect(screen.getByText('3 rows will be imported. Check below, then save.')).toBeTruthy();
    expect(screen.getByText('Columns not used: Shelf')).toBeTruthy();
    const preview = calls.find((c) => c.method === 'POST')!;
    expect(preview.path).toBe('/api/import/items');
    expect(preview.headers['Content-Type']).toBe('application/octet-stream');
    expect(preview.body).toBeInstanceOf(Blob);
    expect(await textOf(preview.body as Blob)).toBe('Item Name,Rate\nSoap,10\n');

    fireEvent.click(screen.getByText('Save 3 rows'));
    await screen.findByText('Imported: 3 new, 0 updated.');
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(2);
  });

  it('asks again with every choice the route takes whenever a choice changes', async () => {
    const asked: URLSearchParams[] = [];
    fakeServer({
      'POST /api/import/{kind}': ({ query }) => {
        asked.push(query);
        return { body: answer(false) };
      },
    });
    render(<Imports config={config({ company: { ...config().company, lang: 'hi' } })} me={owner} />);
    chooseFile('parties.xlsx', 'x');
    await waitFor(() => expect(asked).toHaveLength(1));
    fireEvent.change(document.querySelector('select[name=importKind]')!, { target: { value: 'parties' } });
    await waitFor(() => expect(asked).toHaveLength(2));
    fireEvent.click(screen.getAllByRole('radio')[1]);
    await waitFor(() => expect(asked).toHaveLength(3));
    fireEvent.change(document.querySelector('input[name=openingDate]')!, { target: { value: '2025-04-01' } });
    await waitFor(() => expect(asked).toHaveLength(4));
    const last = asked[3];
    expect(Object.fromEntries(last)).toEqual({ mode: 'check', existing: 'update', date: '2025-04-01', lang: 'hi', file: 'parties.xlsx' });
    expect(Object.fromEntries(asked[0])).toMatchObject({ existing: 'skip', lang: 'hi' });
    // The sample file follows the kind and the language.
    expect(screen.getByText('Download the sample file').closest('a')!.getAttribute('href')).toBe('/api/import/parties/template?lang=hi');
  });

  it("shows the server's sentence in place of a preview and offers no save", async () => {
    fakeServer({
      'POST /api/import/{kind}': () => ({ status: 400, body: { error: 'कोई “नाम” कॉलम नहीं मिला।' } }),
    });
    render(
      <LangContext.Provider value="hi">
        <Imports config={config()} me={owner} />
      </LangContext.Provider>,
    );
    chooseFile('a.csv', 'nothing');
    expect((await screen.findByRole('alert')).textContent).toBe('कोई “नाम” कॉलम नहीं मिला।');
    expect(screen.queryByText(/सेव करें/)).toBeNull();
  });

  it.each([
    [{ editItems: true }, ['items', 'groups']],
    [{ parties: true }, ['parties']],
    [{ accounts: true, parties: true }, ['parties', 'accounts']],
    [{ bills: true }, []],
  ])('staff with %j may import %j', (perms, kinds) => {
    expect(importKindsFor({ id: 's', name: 'S', role: 'user', perms } as User)).toEqual(kinds);
  });
});
