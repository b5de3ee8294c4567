import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { publishForTest } from '../lib/events';
import { word } from '../lib/i18n';
import type { Audit, AuditHit, AuditRow } from '../lib/types-stock';
import { config, fakeServer } from '../test/fakeServer';
import { Audits, hitText, showsFor } from './Audits';

const owner = { id: 'u1', name: 'Owner', role: 'admin' };
const staff = { id: 'u2', name: 'Sita', role: 'staff', perms: { items: true } };

const audit = (over: Record<string, unknown> = {}) => ({
  id: 'a1', no: 3, name: 'Soap shelf', scope: { groups: ['g1'], locations: [] }, where: ['Soaps'], blind: false, status: 'open' as Audit['status'],
  missing: '', date: '', saleId: '', saleNo: '', startedAt: '2026-12-15T09:00:00+05:30', startedBy: 'Owner', doneAt: '', doneBy: '', note: '',
  items: 2, counted: 0, matched: 0, short: 0, extra: 0, zeroed: 0, pieces: 0, shortQty: 0, extraQty: 0, shortValue: 0, extraValue: 0, ...over,
});
const arow = (id: string, name: string, over: Partial<AuditRow> = {}): AuditRow => ({
  itemId: id, name, group: 'Soaps', location: 'R1', unit: 'PCS', barcode: `89${id}`, track: '', cost: 3000,
  done: false, counted: 0, book: 12, diff: 0, ...over,
});
const t = (k: Parameters<typeof word>[1], ...a: (string | number)[]) => word('en', k, ...a);

// A small stand-in for the audit routes: counts kept here, as the main
// computer would keep them for every counter.
function auditServer(opts: { blind?: boolean; seesBook?: boolean; serial?: boolean } = {}) {
  const seesBook = opts.seesBook ?? true;
  const counts = new Map<string, { counted: number; serials?: string[] }>();
  const items = [arow('i1', 'Neem soap', opts.serial ? { track: 'serial', barcode: '89i1' } : {}), arow('i2', 'Rose soap', { book: 4 })];
  const head = () => audit({ blind: !!opts.blind, counted: counts.size, pieces: [...counts.values()].reduce((s, c) => s + c.counted, 0) });
  const rowOf = (r: AuditRow): AuditRow => {
    const c = counts.get(r.itemId);
    const out = c ? { ...r, done: true, counted: c.counted, diff: c.counted - r.book, serials: c.serials, by: 'Sita' } : { ...r };
    return seesBook ? out : { ...out, book: 0, diff: 0 };
  };
  const asked: URLSearchParams[] = [];
  const calls = fakeServer({
    'GET /api/audits': () => ({ body: { audits: [head()], locations: ['R1'] } }),
    'GET /api/audits/{id}': ({ query: q }) => {
      asked.push(q);
      const show = q.get('show');
      const rows = items.map(rowOf).filter((r) => show !== 'counted' || r.done);
      return { body: { audit: head(), rows, total: rows.length, seesBook } };
    },
    'POST /api/audits/{id}/scan': ({ body }) => {
      const it = items.find((i) => i.barcode === body.code);
      if (!it) return { body: { change: 0, again: false, notInBook: false, problem: 'unknown', name: '', code: body.code } };
      if (it.track === 'serial') return { body: { row: rowOf(it), change: 0, again: false, notInBook: false, problem: 'serials', name: it.name, code: body.code } };
      const add = body.qty || 1;
      counts.set(it.itemId, { counted: (counts.get(it.itemId)?.counted ?? 0) + add });
      return { body: { row: rowOf(it), change: add, again: false, notInBook: false, name: it.name, code: body.code } };
    },
    'PUT /api/audits/{id}/items/{item}': ({ path, body }) => {
      const it = items.find((i) => path.endsWith(`/${i.itemId}`))!;
      if (body.serials) counts.set(it.itemId, { counted: body.serials.length, serials: body.serials });
      else if (body.set !== undefined) counts.set(it.itemId, { counted: body.set });
      return { body: { row: rowOf(it), change: 1, again: false, notInBook: false, name: it.name } };
    },
    'POST /api/audits/{id}/undo': () => ({ status: 400, body: { error: 'Nothing to undo' } }),
    'GET /api/item-groups': () => ({ body: [{ id: 'g1', name: 'Soaps' }] }),
  });
  return { calls, counts, asked };
}

describe('Stock audits', () => {
  afterEach(cleanup);

  it.each<[string, AuditHit, boolean, string]>([
    ['an unknown code', { change: 0, again: false, notInBook: false, problem: 'unknown', name: '', code: 'X9' }, false, 'No item has the code X9'],
    ['a service', { change: 0, again: false, notInBook: false, problem: 'service', name: 'Repair', code: '1' }, false, 'Repair is a service; it has no stock to count'],
    ['a parent of sizes', { change: 0, again: false, notInBook: false, problem: 'sizes', name: 'Kurta', code: '2' }, false, 'Kurta comes in sizes or colours; count each one'],
    ['an item outside', { change: 0, again: false, notInBook: false, problem: 'outside', name: 'Rice', code: '3' }, false, 'Rice is not part of this audit'],
    ['a repeated serial', { change: 0, again: true, notInBook: false, serial: 'SN1', name: 'Phone' }, false, 'Phone: serial SN1 is counted already'],
    ['a serial not in the books', { row: arow('p', 'Phone', { done: true, counted: 2 }), change: 1, again: false, notInBook: true, serial: 'SN2', name: 'Phone' }, false, 'Phone: SN2 counted, now 2. Serial SN2 is not in stock in the books'],
    ['a count', { row: arow('s', 'Soap', { done: true, counted: 3.5 }), change: 1.5, again: false, notInBook: false, name: 'Soap' }, false, 'Soap: 1.5 counted, now 3.5'],
    ['an undo', { change: -2, again: false, notInBook: false, name: 'Soap' }, true, 'Undone: Soap -2'],
  ])('%s reads as the counter needs it', (_, h, undo, want) => {
    expect(hitText(h, t, undo)).toBe(want);
  });

  it('keeps the differences away from a list that must not show the books', () => {
    expect(showsFor(false)).toEqual(['', 'todo', 'counted']);
    expect(showsFor(true)).toContain('diff');
  });

  it('counts scans from the scanner box with this tab as the device, and follows the counts of others live', async () => {
    const { calls, counts } = auditServer();
    render(<Audits config={config()} me={staff} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    const box = await screen.findByPlaceholderText('Scan or type a code');
    // A staff counter neither finishes nor discards.
    expect(screen.queryByRole('button', { name: 'Finish and update the stock' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Discard' })).toBeNull();
    fireEvent.change(box, { target: { value: ' 89i1 ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect((await screen.findByTestId('auditSaid')).textContent).toBe('Neem soap: 1 counted, now 1');
    const scans = calls.filter((c) => c.path === '/api/audits/a1/scan');
    expect(scans).toHaveLength(1);
    expect(scans[0].body.code).toBe('89i1');
    expect(scans[0].body.qty).toBe(0);
    expect(scans[0].body.device).toMatch(/^(phone|screen)-[0-9a-f]{8}$/);
    expect((box as HTMLInputElement).value).toBe('');
    // Another counter counts Rose soap: the live topic brings it here.
    counts.set('i2', { counted: 4 });
    publishForTest('audits');
    await waitFor(() => expect(screen.getByTestId('auditCounts').textContent).toBe('2 of 2 items counted · 5 pieces'));
    const rose = screen.getByRole('button', { name: 'Rose soap' });
    expect(within(rose).getByTestId('rowCounted').textContent).toBe('4');
    expect(rose.textContent).toContain('In books 4');
    // An undo the main computer refuses shows its sentence.
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Nothing to undo');
    expect(calls.find((c) => c.path === '/api/audits/a1/undo')?.body.device).toBe(scans[0].body.device);
  });

  it('a quantity that does not read is refused with its item in the count form', async () => {
    const { calls } = auditServer();
    render(<Audits config={config()} me={staff} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Neem soap' }));
    const form = await screen.findByRole('form', { name: 'Count Neem soap' });
    fireEvent.change(within(form).getByRole('textbox', { name: 'Qty' }), { target: { value: 'abc' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Set' }));
    expect(within(form).getByRole('alert').textContent).toBe('Neem soap: the quantity must be a number above 0, with at most 3 decimals.');
    expect(calls.some((c) => c.method === 'PUT')).toBe(false);
  });

  it('shows a blind count without book figures or differences', async () => {
    auditServer({ blind: true, seesBook: false });
    render(<Audits config={config()} me={staff} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    await screen.findByRole('button', { name: 'Neem soap' });
    expect(screen.queryByText(/In books/)).toBeNull();
    expect(screen.queryByTestId('auditDiffs')).toBeNull();
    const show = screen.getByRole('combobox', { name: 'Show' });
    expect(within(show).getAllByRole('option').map((o) => o.textContent)).toEqual(['Everything', 'Not counted yet', 'Counted']);
  });

  it('counts a serial-tracked item by its list after its own code is scanned', async () => {
    const { calls } = auditServer({ serial: true });
    render(<Audits config={config()} me={staff} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    const box = await screen.findByPlaceholderText('Scan or type a code');
    fireEvent.change(box, { target: { value: '89i1' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect((await screen.findByTestId('auditSaid')).textContent).toBe('Neem soap is counted by serial number: scan each piece');
    const form = await screen.findByRole('form', { name: 'Count Neem soap' });
    fireEvent.change(within(form).getByRole('textbox'), { target: { value: 'SN1\n SN2 \n\n' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Set' }));
    await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    const sent = calls.find((c) => c.method === 'PUT')!;
    expect(sent.path).toBe('/api/audits/a1/items/i1');
    expect(sent.body).toMatchObject({ serials: ['SN1', 'SN2'] });
  });

  it('lets the owner start a blind audit of chosen groups and racks, with the refusal in the server words', async () => {
    const starts: Record<string, unknown>[] = [];
    fakeServer({
      'GET /api/audits': () => ({ body: { audits: [], locations: ['R1', 'R2'] } }),
      'GET /api/item-groups': () => ({ body: [{ id: 'g1', name: 'Soaps' }, { id: 'g2', name: 'Oils' }] }),
      'POST /api/audits': ({ body }) => {
        starts.push(body);
        if (body.name.length > 60) return { status: 400, body: { error: 'Audit name is too long' } };
        return { body: audit({ id: 'a9', no: 9 }) };
      },
      'GET /api/audits/{id}': () => ({ body: { audit: audit({ id: 'a9', no: 9 }), rows: [], total: 0, seesBook: true } }),
    });
    render(<Audits config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Start an audit' }));
    const form = await screen.findByRole('form', { name: 'Start an audit' });
    fireEvent.click(await within(form).findByRole('checkbox', { name: 'Oils' }));
    fireEvent.click(await within(form).findByRole('checkbox', { name: 'R2' }));
    fireEvent.click(within(form).getByRole('checkbox', { name: /Blind count/ }));
    const name = within(form).getByRole('textbox', { name: 'Name of the count' });
    fireEvent.change(name, { target: { value: 'x'.repeat(61) } });
    fireEvent.click(within(form).getByRole('button', { name: 'Start an audit' }));
    expect((await within(form).findByRole('alert')).textContent).toBe('Audit name is too long');
    fireEvent.change(name, { target: { value: ' Oils rack ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Start an audit' }));
    await screen.findByText(/Audit 9/);
    expect(starts[1]).toEqual({ name: 'Oils rack', blind: true, scope: { groups: ['g2'], locations: ['R2'] } });
  });

  it('finishes for the owner and then shows the differences; a finished audit can be undone', async () => {
    let state: 'open' | 'done' = 'open';
    const asked: URLSearchParams[] = [];
    const posted: { path: string; body: unknown }[] = [];
    const done = { status: 'done' as const, saleNo: 'audit-3', date: '2026-12-15', counted: 2, matched: 1, short: 1, shortQty: 2, shortValue: 6000 };
    fakeServer({
      'GET /api/audits': () => ({ body: { audits: [audit()], locations: [] } }),
      'GET /api/item-groups': () => ({ body: [] }),
      'GET /api/audits/{id}': ({ query: q }) => {
        asked.push(q);
        const rows = [arow('i1', 'Neem soap', { done: true, counted: 10, diff: -2 })];
        return { body: { audit: audit(state === 'done' ? done : { counted: 2 }), rows, total: 1, seesBook: true } };
      },
      'POST /api/audits/{id}/finish': ({ path, body }) => {
        posted.push({ path, body });
        state = 'done';
        return { body: audit(done) };
      },
      'POST /api/audits/{id}/reopen': ({ path, body }) => {
        posted.push({ path, body });
        state = 'open';
        return { body: audit() };
      },
    });
    render(<Audits config={config()} me={owner} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Finish and update the stock' }));
    const form = await screen.findByRole('form', { name: 'Finish and update the stock' });
    fireEvent.click(within(form).getByRole('radio', { name: 'Items not counted have none' }));
    fireEvent.change(within(form).getByLabelText('Note'), { target: { value: 'Year end' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Finish and update the stock' }));
    await waitFor(() => expect(posted).toHaveLength(1));
    expect(posted[0]).toEqual({ path: '/api/audits/a1/finish', body: { missing: 'zero', date: '', note: 'Year end' } });
    // The finish is heard live, and the list turns to the differences.
    publishForTest('audits');
    await waitFor(() => expect(asked[asked.length - 1].get('show')).toBe('diff'));
    expect((await screen.findByTestId('auditDiffs')).textContent).toContain('Short: 1 items, 2 pieces (60.00)');
    expect(screen.getByText(/Stock adjusted on voucher audit-3/)).toBeTruthy();
    expect(screen.queryByPlaceholderText('Scan or type a code')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Undo the finish and count again' }));
    await waitFor(() => expect(posted).toHaveLength(2));
    expect(posted[1].path).toBe('/api/audits/a1/reopen');
  });

  it('offers the camera only where the browser reads barcodes, and posts what it reads as a scan', async () => {
    const { calls } = auditServer();
    const { unmount } = render(<Audits config={config()} me={staff} />);
    fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
    await screen.findByPlaceholderText('Scan or type a code');
    expect(screen.queryByRole('button', { name: 'Camera' })).toBeNull();
    unmount();

    let frames = 0;
    const stopped: string[] = [];
    vi.stubGlobal('BarcodeDetector', class {
      async detect() {
        frames++;
        return frames === 2 ? [{ rawValue: '89i2' }] : [];
      }
    });
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia: async () => ({ getTracks: () => [{ stop: () => stopped.push('track') }] }) },
    });
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    try {
      render(<Audits config={config()} me={staff} />);
      fireEvent.click(await screen.findByRole('button', { name: /Audit 3/ }));
      fireEvent.click(await screen.findByRole('button', { name: 'Camera' }));
      expect((await screen.findByTestId('auditSaid', {}, { timeout: 10000 })).textContent).toBe('Rose soap: 1 counted, now 1');
      expect(calls.filter((c) => c.path === '/api/audits/a1/scan').map((c) => c.body.code)).toEqual(['89i2']);
      fireEvent.click(screen.getByRole('button', { name: 'Stop camera' }));
      await waitFor(() => expect(stopped).toEqual(['track']));
    } finally {
      play.mockRestore();
      vi.unstubAllGlobals();
      Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: undefined });
    }
  });
});
