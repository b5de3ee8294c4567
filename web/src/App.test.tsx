import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { config, fakeServer } from './test/fakeServer';
import type { Config } from './lib/types';

function serve(c: Config) {
  fakeServer({ 'GET /api/config': () => ({ body: c }), 'GET /api/items': () => ({ body: [] }) });
}

describe('App', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it.each([
    ['a shop not set up gets the setup screen', config({ configured: false }), 'Set up your shop'],
    ['nobody signed in gets the sign-in screen', config({ auth: { mode: 'all', me: null, users: [], canLogout: false, main: true } }), 'Who is billing?'],
  ])('%s', async (_, c, heading) => {
    serve(c);
    render(<App />);
    await screen.findByRole('heading', { name: heading });
  });

  it.each([
    ['the owner', 'admin', ['Counter', 'Items', 'Bills', 'Shop', 'Users']],
    ['staff', 'user', ['Counter', 'Items', 'Bills']],
  ])('%s sees the tabs of their role', async (_, role, tabs) => {
    serve(config({ auth: { mode: 'all', me: { id: 'u', name: 'Ravi', role }, users: [], canLogout: true, main: false } }));
    render(<App />);
    await screen.findByPlaceholderText('Scan or search item');
    const shown = Array.from(document.querySelectorAll('nav button')).map((b) => b.textContent);
    expect(shown).toEqual(tabs);
    expect(screen.getByText('Sign out (Ravi)')).toBeTruthy();
  });

  it('shows the shop language from its profile, right to left for Arabic', async () => {
    serve(config({ company: { ...config().company, lang: 'ar' } }));
    render(<App />);
    await screen.findByPlaceholderText('امسح أو ابحث عن صنف');
    await waitFor(() => expect(document.documentElement.dir).toBe('rtl'));
  });

  it('says the main computer cannot be reached when the first call gets no answer', async () => {
    fakeServer({ 'GET /api/config': () => 'offline' });
    render(<App />);
    await screen.findByText(/main computer cannot be reached/);
  });
});
