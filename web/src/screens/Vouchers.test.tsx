import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import type { Entry, EntrySummary } from '../lib/types-books';
import { config, fakeServer } from '../test/fakeServer';
import { Vouchers } from './Vouchers';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = (perms: Record<string, unknown>) => ({ id: 'u2', name: 'Sita', role: 'staff', perms });

const chart = {
  groups: [
    { id: 'cash_in_hand', name: 'Cash in hand', parentId: '', nature: 'asset', direct: false, system: true },
    { id: 'bank_accounts', name: 'Bank accounts', parentId: '', nature: 'asset', direct: false, system: true },
    { id: 'indirect_income', name: 'Income', parentId: '', nature: 'income', direct: false, system: true },
  ],
  accounts: [
    { id: 'cash', name: 'Cash', groupId: 'cash_in_hand', opening: 0, openingDate: '', system: true, balance: 0, taxBp: null, rcm: false, payTo: '' },
    { id: 'sbi', name: 'SBI current', groupId: 'bank_accounts', opening: 0, openingDate: '', system: false, balance: 0, taxBp: null, rcm: false, payTo: '' },
    { id: 'commission', name: 'Commission received', groupId: 'indirect_income', opening: 0, openingDate: '', system: false, balance: 0, taxBp: 1800, rcm: false, payTo: '' },
  ],
};

const summary = (over: Partial<EntrySummary> = {}): EntrySummary => ({
  id: 'e1', kind: 'receipt', series: 'RV', no: 4, date: '2026-12-02', money: 'cash', moneyName: 'Cash', head: 'Commission received', headId: 'commission',
  heads: 2, partyName: 'Ravi', ref: 'R/9', narration: 'December', total: 118000, tax: 18000, createdAt: '', editedAt: '', ...over,
});

const stored = (over: Partial<Entry> = {}): Entry => ({
  id: 'e1', kind: 'receipt', series: 'RV', no: 4, date: '2026-12-02', money: 'sbi', moneyName: 'SBI current', partyId: '', partyName: '', ref: 'R/9',
  narration: 'December', priceMode: 'inclusive', total: 118000, tax: 18000, gstSplit: 1, tds: 1000, createdAt: '2026-12-02T10:00:00+05:30', editedAt: '',
  lines: [
    { ln: 0, account: 'sbi', name: 'SBI current', groupId: 'bank_accounts', amount: 117000, taxBp: 0, tax: 0, noCredit: false, note: '', rcm: false },
    { ln: 1, account: 'commission', name: 'Commission received', groupId: 'indirect_income', amount: -100000, taxBp: 1800, tax: -18000, noCredit: false, note: 'Q3', rcm: false },
    { ln: 99, account: 'tds_receivable', name: 'TDS Receivable', groupId: 'current_assets', amount: 1000, taxBp: 0, tax: 0, noCredit: false, note: '', rcm: false },
  ],
  bills: [], userName: 'Owner', words: 'Rupees One Thousand One Hundred Seventy Only', advBp: 0, advValue: 0, advTax: 0, advUsed: 0, ...over,
});

describe('Vouchers', () => {
  afterEach(cleanup);

  it('types a receipt with a taxed line and TDS, sends it as typed and shows the voucher as the server stored it', async () => {
    let list: EntrySummary[] = [];
    const calls = fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/parties': () => ({ body: { rows: [], total: 0 } }),
      'GET /api/entries': () => ({ body: list }),
      'POST /api/entries': ({ body }) => {
        list = [summary({ id: body.id })];
        return { body: stored({ id: body.id }) };
      },
      'GET /api/entries/{id}': ({ path }) => ({ body: stored({ id: path.split('/').pop() }) }),
    });
    render(<Vouchers config={config()} me={owner} />);
    await waitFor(() => expect(calls.some((c) => c.path === '/api/entries')).toBe(true));
    fireEvent.click(screen.getByText('New Receipt'));
    const form = await screen.findByRole('form', { name: 'Receipt' });
    // The money side offers only cash and bank accounts.
    const money = form.querySelector('select[name=entryMoney]') as HTMLSelectElement;
    await waitFor(() => expect(Array.from(money.options).map((o) => o.value)).toEqual(['cash', 'sbi']));
    fireEvent.change(money, { target: { value: 'sbi' } });
    const account = form.querySelector('input[name=lineAccount0]') as HTMLInputElement;
    fireEvent.focus(account);
    fireEvent.change(account, { target: { value: 'commis' } });
    fireEvent.click(await within(form).findByRole('option', { name: /Commission received/ }));
    // The account's last rate comes with it.
    expect((form.querySelector('input[name=lineRate0]') as HTMLInputElement).value).toBe('18');
    expect(form.querySelector('input[name=lineRcm0]')).toBeNull();
    fireEvent.change(form.querySelector('input[name=lineAmount0]')!, { target: { value: '1180' } });
    fireEvent.change(form.querySelector('input[name=lineNote0]')!, { target: { value: 'Q3' } });
    fireEvent.change(form.querySelector('input[name=entryTds]')!, { target: { value: '10' } });
    fireEvent.change(form.querySelector('input[name=entryRef]')!, { target: { value: 'R/9' } });
    fireEvent.click(within(form).getByText('Save'));

    const view = await screen.findByRole('dialog', { name: 'Receipt RV-4' });
    const post = calls.find((c) => c.method === 'POST')!;
    expect(post.body).toMatchObject({
      kind: 'receipt', money: 'sbi', ref: 'R/9', priceMode: 'inclusive', tds: 1000, advBp: 0,
      lines: [{ account: 'commission', amount: 118000, taxBp: 1800, note: 'Q3' }],
    });
    expect(post.body.id).toHaveLength(32);
    expect(screen.getByRole('status').textContent).toBe('Voucher RV-4 saved');
    // Every figure is the server's: the tax it worked out, the money line, TDS, the words.
    const facts = within(view).getByTestId('entryFacts').textContent!;
    for (const s of ['SBI current', 'Within the state (CGST + SGST)', 'Tax180.00', 'TDS10.00', 'Total1,180.00', 'Rupees One Thousand One Hundred Seventy Only']) expect(facts).toContain(s);
    const rows = within(view).getByTestId('entryLines').querySelectorAll('tbody tr');
    expect(rows[0].textContent).toBe('SBI current · Cash / bank1,170.00');
    expect(rows[1].textContent).toBe('Commission received1,000.0018%-180.00Q3');
    expect(rows[2].textContent).toContain('TDS Receivable · TDS10.00');
    const listed = await screen.findByText('Commission received (+1)');
    expect(listed.closest('tr')!.textContent).toContain('1,180.00');
  });

  it('shows the server sentence when a voucher is refused, and checks typed amounts first', async () => {
    const calls = fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/entries': () => ({ body: [] }),
      'POST /api/entries': () => ({ status: 400, body: { error: 'Debit (1000.00) and credit (999.00) must be equal' } }),
    });
    render(<Vouchers config={config()} me={owner} />);
    fireEvent.click(screen.getByText('New Journal'));
    const form = await screen.findByRole('form', { name: 'Journal' });
    expect(form.querySelector('select[name=entryMoney]')).toBeNull();
    fireEvent.change(form.querySelector('input[name=lineAmount0]')!, { target: { value: '10.505' } });
    fireEvent.click(within(form).getByText('Save'));
    expect((await within(form).findByRole('alert')).textContent).toBe('Amount: type an amount such as 1250.50');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    fireEvent.change(form.querySelector('input[name=lineAmount0]')!, { target: { value: '1000' } });
    fireEvent.change(form.querySelector('input[name=lineAmount1]')!, { target: { value: '999' } });
    fireEvent.click(within(form).getByText('Save'));
    await within(form).findByText('Debit (1000.00) and credit (999.00) must be equal');
    expect(calls.find((c) => c.method === 'POST')!.body.lines.map((l: { amount: number }) => l.amount)).toEqual([100000, -99900]);
  });

  it('changes a stored voucher with the amounts as typed, and cancels one after asking', async () => {
    let gone = false;
    const calls = fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/entries': () => ({ body: gone ? [] : [summary()] }),
      'GET /api/entries/{id}': () => ({ body: stored() }),
      'PUT /api/entries/{id}': ({ body }) => ({ body: stored({ narration: body.narration }) }),
      'DELETE /api/entries/{id}': () => {
        gone = true;
        return { body: { ok: true } };
      },
    });
    render(<Vouchers config={config()} me={owner} />);
    fireEvent.click(await screen.findByText('Commission received (+1)'));
    const view = await screen.findByRole('dialog', { name: 'Receipt RV-4' });
    fireEvent.click(within(view).getByText('Edit'));
    const form = await screen.findByRole('form', { name: 'Change voucher' });
    expect((form.querySelector('input[name=lineAmount0]') as HTMLInputElement).value).toBe('1180.00');
    expect((form.querySelector('input[name=entryTds]') as HTMLInputElement).value).toBe('10.00');
    fireEvent.change(form.querySelector('textarea[name=entryNarration]')!, { target: { value: 'December, late' } });
    fireEvent.click(within(form).getByText('Save'));
    await screen.findByRole('dialog', { name: 'Receipt RV-4' });
    const put = calls.find((c) => c.method === 'PUT')!;
    expect(put.path).toBe('/api/entries/e1');
    expect(put.body).toMatchObject({ id: 'e1', kind: 'receipt', money: 'sbi', tds: 1000, narration: 'December, late', lines: [{ account: 'commission', amount: 118000, taxBp: 1800, note: 'Q3' }] });
    expect(put.body).not.toHaveProperty('bills');

    const again = screen.getByRole('dialog', { name: 'Receipt RV-4' });
    fireEvent.click(within(again).getByText('Cancel voucher'));
    expect(calls.some((c) => c.method === 'DELETE')).toBe(false);
    fireEvent.click(within(within(again).getByRole('alert')).getByText('Cancel voucher'));
    await screen.findByText('Voucher cancelled');
    expect(calls.find((c) => c.method === 'DELETE')!.path).toBe('/api/entries/e1');
    await waitFor(() => expect(screen.queryByText('Commission received (+1)')).toBeNull());
  });

  it('gives a staff user only the kinds they may make, no workbook without export, and no change without the edit right', async () => {
    const calls = fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/entries': ({ query: q }) => ({ body: q.get('kind') === 'receipt' ? [summary()] : [] }),
      'GET /api/entries/{id}': () => ({ body: stored() }),
    });
    render(<Vouchers config={config()} me={staff({ vouchers: ['sale', 'receipt'] })} />);
    await screen.findByText('Commission received (+1)');
    expect(screen.getByText('New Receipt')).toBeTruthy();
    expect(screen.queryByText('New Payment')).toBeNull();
    const kinds = Array.from((document.querySelector('select[name=entryKind]') as HTMLSelectElement).options).map((o) => o.value);
    expect(kinds).toEqual(['receipt']);
    expect(calls.filter((c) => c.path === '/api/entries').length).toBeGreaterThan(0);
    expect(screen.queryByText('Download workbook')).toBeNull();
    fireEvent.click(screen.getByText('Commission received (+1)'));
    const view = await screen.findByRole('dialog', { name: 'Receipt RV-4' });
    expect(within(view).queryByText('Edit')).toBeNull();
    expect(within(view).queryByText('Cancel voucher')).toBeNull();
  });

  it('staff with the accounts right see all vouchers at once, their own kinds to make', async () => {
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/entries': ({ query: q }) => ({ body: q.get('kind') ? [] : [summary()] }),
    });
    render(<Vouchers config={config()} me={staff({ vouchers: ['payment'], accounts: true, seeCost: true })} />);
    await screen.findByText('Commission received (+1)');
    const kinds = Array.from((document.querySelector('select[name=entryKind]') as HTMLSelectElement).options).map((o) => o.textContent);
    expect(kinds[0]).toBe('All vouchers');
    expect(kinds).toContain('Payment');
    expect(screen.getByText('New Payment')).toBeTruthy();
    expect(screen.queryByText('New Receipt')).toBeNull();
  });

  it('filters the list, reloads on a live change and offers the filtered workbook in the screen language', async () => {
    let n = 1;
    const asked: string[] = [];
    fakeServer({
      'GET /api/accounts': () => ({ body: chart }),
      'GET /api/entries': ({ query: q }) => {
        asked.push(q.toString());
        return { body: Array.from({ length: n }, (_, i) => summary({ id: `e${i}`, no: i + 1, head: `Head ${i}`, heads: 1 })) };
      },
    });
    render(<Vouchers config={config()} me={owner} />);
    await screen.findByText('Head 0');
    fireEvent.change(document.querySelector('select[name=entryKind]')!, { target: { value: 'payment' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Search' }), { target: { value: 'rent' } });
    await waitFor(() => expect(asked[asked.length - 1]).toBe('kind=payment&q=rent&limit=60'));
    expect(screen.getByText('Download workbook').getAttribute('href')).toBe('/api/entries?kind=payment&q=rent&format=xlsx&lang=en');
    n = 2;
    publishForTest('entries');
    await screen.findByText('Head 1');
  });
});
