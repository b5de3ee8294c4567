import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import { today } from '../lib/counter';
import { config, fakeServer } from '../test/fakeServer';
import { Counter } from '../screens/Counter';
import { DaySummary } from './DaySummary';

const day = (date: string, side: string) =>
  side === 'purchase'
    ? { date, bills: 2, total: 5000000, paid: 1000000, due: 4000000, returns: 0 }
    : { date, bills: 14, total: 1234567, paid: 1200000, due: 34567, returns: 25050 };

const shown = (k: string) => screen.getByTestId(`day.${k}`).textContent;

describe('DaySummary', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it("shows the main computer's figures for today, then for a date picked, and again when a bill is saved elsewhere", async () => {
    const calls = fakeServer({ 'GET /api/sales/day': ({ query }) => ({ body: day(query.get('date') ?? '', query.get('side') ?? 'sale') }) });
    render(<DaySummary currency="INR" purchases={false} />);
    await waitFor(() => expect(shown('bills')).toBe('14'));
    expect([shown('total'), shown('paid'), shown('due'), shown('returns')]).toEqual(['12,345.67', '12,000.00', '345.67', '250.50']);
    const asked = () => calls.filter((c) => c.path === '/api/sales/day');
    expect(asked()).toHaveLength(1);
    // Without the see-cost right there is no purchase side to pick.
    expect(document.querySelector('select[name=daySide]')).toBeNull();
    fireEvent.change(document.querySelector('input[name=dayDate]')!, { target: { value: '2026-03-31' } });
    await waitFor(() => expect(asked()).toHaveLength(2));
    act(() => publishForTest('sales'));
    await waitFor(() => expect(asked()).toHaveLength(3));
  });

  it('asks for the date shown and the purchase side when picked', async () => {
    const urls: string[] = [];
    fakeServer({
      'GET /api/sales/day': ({ query }) => {
        urls.push(query.toString());
        return { body: day(query.get('date') ?? '', query.get('side') ?? 'sale') };
      },
    });
    render(<DaySummary currency="INR" purchases />);
    await waitFor(() => expect(shown('bills')).toBe('14'));
    expect(urls[0]).toBe(`date=${today()}`);
    fireEvent.change(document.querySelector('select[name=daySide]')!, { target: { value: 'purchase' } });
    await waitFor(() => expect(shown('bills')).toBe('2'));
    expect(urls[urls.length - 1]).toBe(`date=${today()}&side=purchase`);
    expect(shown('due')).toBe('40,000.00');
  });

  it("shows the server's sentence when it refuses", async () => {
    fakeServer({ 'GET /api/sales/day': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }) });
    render(<DaySummary currency="INR" purchases />);
    await screen.findByText('You are not allowed to do this. Ask the owner.');
  });

  it.each([
    ['the owner', { id: 'u1', name: 'Owner', role: 'admin' }, true],
    ['a cashier with the today right', { id: 'u2', name: 'Ravi', role: 'staff', perms: { vouchers: ['sale'], today: true } }, true],
    ['a cashier without it', { id: 'u3', name: 'Mina', role: 'staff', perms: { vouchers: ['sale'], bills: true } }, false],
  ])('the counter offers the summary to %s', async (_who, me, offered) => {
    fakeServer({ 'GET /api/sales/day': ({ query }) => ({ body: day(query.get('date') ?? '', 'sale') }) });
    const c = config();
    render(<Counter config={{ ...c, auth: { ...c.auth, me } }} />);
    const button = screen.queryByRole('button', { name: "The day's summary" });
    expect(!!button).toBe(offered);
    if (button) {
      fireEvent.click(button);
      await waitFor(() => expect(shown('bills')).toBe('14'));
    }
  });
});
