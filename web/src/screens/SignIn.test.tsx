import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { LangContext } from '../lib/i18n';
import { SignIn } from './SignIn';

const signedOut = config({
  auth: { mode: 'all', me: null, users: [{ id: 'u1', name: 'Owner', role: 'admin' }, { id: 'u2', name: 'Ravi', role: 'user', job: 'waiter' }], canLogout: false, main: false },
});
const typePIN = (pin: string) => {
  for (const d of pin) fireEvent.click(screen.getByRole('button', { name: d }));
};

describe('SignIn', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('signs the chosen user in with the four digits typed on the pad', async () => {
    const calls = fakeServer({ 'POST /api/auth/login': () => ({ body: { ok: true } }) });
    const done = vi.fn();
    render(<SignIn config={signedOut} onSignedIn={done} />);
    fireEvent.click(screen.getByRole('button', { name: /Ravi/ }));
    typePIN('1234');
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(calls[0].body).toMatchObject({ user: 'u2', pin: '1234' });
  });

  it('an Arabic screen names the users made at setup and the jobs in Arabic; a name given by the shop stays', () => {
    const setUp = config({
      auth: {
        mode: 'all', me: null, canLogout: false, main: false,
        users: [{ id: 'admin', name: 'Admin', role: 'admin' }, { id: 'staff', name: 'Staff', role: 'user', job: 'waiter' }, { id: 'u3', name: 'Salma', role: 'user', job: 'kitchen' }],
      },
    });
    render(<LangContext.Provider value="ar"><SignIn config={setUp} onSignedIn={() => undefined} /></LangContext.Provider>);
    const names = screen.getAllByRole('button').filter((b) => b.classList.contains('user')).map((b) => b.textContent);
    expect(names).toEqual(['المالك', 'الموظفنادل', 'Salmaالمطبخ']);
  });

  it('shows a wrong PIN, then counts down the lock-out and keeps the pad shut meanwhile', async () => {
    let locked = false;
    const calls = fakeServer({
      'POST /api/auth/login': () =>
        locked
          ? { status: 429, body: { error: 'Too many wrong PINs. Try again in a minute.', code: 'pin_locked', wait: 3 } }
          : { status: 400, body: { error: 'Wrong PIN. Try again.', code: 'wrong_pin' } },
    });
    render(<SignIn config={signedOut} onSignedIn={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: /Owner/ }));
    typePIN('0000');
    await screen.findByText('Wrong PIN. Try again.');
    locked = true;
    vi.useFakeTimers();
    typePIN('0000');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText('Too many wrong PINs. Try again in 3 s.')).toBeTruthy();
    expect((screen.getByRole('button', { name: '5' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(screen.getByText('Too many wrong PINs. Try again in 2 s.')).toBeTruthy();
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    expect(screen.queryByText(/Too many wrong PINs/)).toBeNull();
    expect((screen.getByRole('button', { name: '5' }) as HTMLButtonElement).disabled).toBe(false);
    expect(calls).toHaveLength(2);
  });

  it('offers the owner PIN reset only on the main computer', () => {
    fakeServer({});
    render(<SignIn config={signedOut} onSignedIn={() => undefined} />);
    expect(screen.queryByText('Forgot the owner PIN?')).toBeNull();
    cleanup();
    render(<SignIn config={{ ...signedOut, auth: { ...signedOut.auth, main: true } }} onSignedIn={() => undefined} />);
    expect(screen.getByText('Forgot the owner PIN?')).toBeTruthy();
  });
});

describe('SignIn from the keyboard', () => {
  afterEach(cleanup);

  it('takes the PIN typed anywhere on the page', async () => {
    const calls = fakeServer({ 'POST /api/auth/login': () => ({ body: { ok: true } }) });
    const done = vi.fn();
    render(<SignIn config={signedOut} onSignedIn={done} />);
    fireEvent.click(screen.getByRole('button', { name: /Owner/ }));
    for (const key of ['9', '8', 'Backspace', '7', '6', '5']) fireEvent.keyDown(document.body, { key });
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(calls[0].body).toMatchObject({ user: 'u1', pin: '9765' });
  });
});
