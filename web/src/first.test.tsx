import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { firstScreenMark, pageConfig, showFirstScreen, type FirstScreen } from './lib/firstscreen';
import { takeOver } from './main';
import { setCompany } from './lib/api';
import { config, fakeServer } from './test/fakeServer';
import type { Config } from './lib/types';

// The sign-in drawn before React is in, and React taking it over.
const users = [{ id: 'u1', name: 'Owner', role: 'admin' }, { id: 'u2', name: 'Ravi', role: 'user', job: 'waiter' }];
const signedOut = (over: Partial<Config['auth']> = {}, lang?: string) =>
  config({ auth: { mode: 'all', me: null, users, canLogout: true, main: false, ...over }, ...(lang ? { company: { ...config().company, lang } } : {}) });
const signedIn = config({ auth: { mode: 'all', me: { id: 'u2', name: 'Ravi', role: 'user' }, users, canLogout: true, main: false } });

// A main computer whose PIN for Ravi is 2468 (the owner's 1357); the session
// it hands out is the one /api/config then answers for.
function shop(c: Config) {
  let session = '';
  const calls = fakeServer({
    'GET /api/config': () => ({ body: session ? { ...signedIn, auth: { ...signedIn.auth, me: users.find((u) => u.id === session) } } : c }),
    'POST /api/auth/login': (r) => {
      const right = r.body.user === 'u2' ? '2468' : '1357';
      if (r.body.pin !== right) return { status: 400, body: { error: 'Wrong PIN. Try again.', code: 'wrong_pin' } };
      session = r.body.user;
      return { body: { ok: true } };
    },
    'GET /api/items': () => ({ body: [] }),
  });
  return { calls, logins: () => calls.filter((x) => x.path === '/api/auth/login') };
}

const tap = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const dots = () => screen.getByTestId('pin-dots').textContent;

describe('the first screen, before React', () => {
  let root: HTMLElement;
  let first: FirstScreen | null = null;
  let react: Root | null = null;
  beforeAll(async () => {
    configure({ asyncUtilTimeout: 10000 });
    // The counter comes as its own script: compiled up front here.
    await import('./screens/Counter');
  }, 120000);
  beforeEach(() => {
    localStorage.clear();
    performance.clearMarks(firstScreenMark);
    root = document.createElement('div');
    root.id = 'root';
    document.body.replaceChildren(root);
  });
  afterEach(() => {
    first?.stop();
    first = null;
    if (react) act(() => react!.unmount());
    react = null;
    document.documentElement.dir = 'ltr';
    document.documentElement.lang = 'en';
  });

  it('takes the settings the page carries once, as the program escapes them, and none from an empty slot', () => {
    const slot = (text: string) => {
      const s = Object.assign(document.createElement('script'), { type: 'application/json', id: 'zlm-config', text });
      document.head.append(s);
    };
    const carried = signedOut({}, 'ar');
    carried.auth.users = [...users, { id: 'u3', name: 'Ravi </script><b>', role: 'user' }];
    // As the program writes it: "<", ">" and "&" as \u escapes.
    slot(JSON.stringify(carried).replace(/[<>&]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`));
    expect(document.getElementById('zlm-config')?.textContent).not.toContain('<');
    expect(pageConfig()).toEqual(carried);
    expect(document.getElementById('zlm-config')).toBeNull();
    expect(pageConfig()).toBeNull();
    // Drawn from it at once, with no call to the main computer.
    const calls = fakeServer({});
    first = showFirstScreen(root, carried);
    expect(screen.getByRole('button', { name: 'Ravi </script><b>' })).toBeTruthy();
    expect(calls).toEqual([]);
    // The development server's page (and a signed-in browser's) leaves the slot empty.
    slot('');
    expect(pageConfig()).toBeNull();
    expect(document.getElementById('zlm-config')).toBeNull();
  });

  it('signs the chosen user in from the pad, and says the counter is on its way', async () => {
    const { logins } = shop(signedOut());
    first = showFirstScreen(root, signedOut());
    expect(screen.getByRole('heading', { name: 'Who is billing?' })).toBeTruthy();
    expect(document.querySelector('.pad')).toBeNull();
    tap(/Ravi/);
    expect(document.querySelector('.user.on')?.textContent).toBe('RaviWaiter');
    for (const d of '2468') tap(d);
    let needed = false;
    void first.needed().then(() => (needed = true));
    await first.settled();
    expect(logins().map((c) => c.body)).toEqual([expect.objectContaining({ user: 'u2', pin: '2468' })]);
    expect(first.state()?.signedIn).toBe(true);
    expect(needed).toBe(true);
    expect(screen.queryByRole('heading', { name: 'Who is billing?' })).toBeNull();
    expect(root.textContent).toBe('…');
  });

  it("takes the PIN from the keyboard, shows the server's sentence for a wrong one, and the lock-out's wait", async () => {
    let locked = false;
    const calls = fakeServer({
      'POST /api/auth/login': () =>
        locked
          ? { status: 429, body: { error: 'Too many wrong PINs.', code: 'pin_locked', wait: 30 } }
          : { status: 400, body: { error: 'Wrong PIN. Try again.', code: 'wrong_pin' } },
    });
    first = showFirstScreen(root, signedOut());
    tap(/Owner/);
    for (const k of ['1', '2', 'Backspace', '3', '4', '5']) fireEvent.keyDown(window, { key: k });
    await first.settled();
    expect(calls.map((c) => c.body.pin)).toEqual(['1345']);
    expect(screen.getByRole('alert').textContent).toBe('Wrong PIN. Try again.');
    expect(dots()).toBe('○○○○');
    locked = true;
    for (const d of '0000') tap(d);
    await first.settled();
    expect(screen.getByRole('alert').textContent).toMatch(/^Too many wrong PINs\. Try again in (30|29) s\.$/);
    expect((screen.getByRole('button', { name: '5' }) as HTMLButtonElement).disabled).toBe(true);
    tap('5');
    expect(calls).toHaveLength(2);
    expect(dots()).toBe('○○○○');
  });

  it('speaks the shop language, right to left for Arabic', () => {
    shop(signedOut({}, 'ar'));
    first = showFirstScreen(root, signedOut({}, 'ar'));
    expect(screen.getByRole('heading').textContent).toBe('من يصدر الفاتورة؟');
    expect(document.documentElement.dir).toBe('rtl');
    expect(localStorage.getItem('zlm.shopLang')).toBe('ar');
  });

  it('names the users made at setup and the jobs in the shop language', () => {
    const made = signedOut({ users: [{ id: 'admin', name: 'Admin', role: 'admin' }, { id: 'u3', name: 'Salma', role: 'user', job: 'waiter' }] }, 'ar');
    shop(made);
    first = showFirstScreen(root, made);
    const names = Array.from(root.querySelectorAll('button.user')).map((b) => b.textContent);
    expect(names).toEqual(['المالك', 'Salmaنادل']);
  });

  it('marks the moment the names answer a tap, once, when they are drawn and wired', () => {
    const marks = () => performance.getEntriesByName(firstScreenMark, 'mark');
    shop(signedOut());
    const before = performance.now();
    first = showFirstScreen(root, signedOut());
    expect(marks()).toHaveLength(1);
    const at = marks()[0].startTime;
    expect(at).toBeGreaterThanOrEqual(before);
    expect(at).toBeLessThanOrEqual(performance.now());
    // Marked with the names on screen and their taps answered.
    tap(/Ravi/);
    expect(document.querySelector('.pad')).not.toBeNull();
    // A second screen (React's, or the first one drawn again) leaves the first moment as it was.
    first.stop();
    first = showFirstScreen(root, signedOut());
    expect(marks().map((m) => m.startTime)).toEqual([at]);
  });

  it.each([
    ['someone is signed in', signedIn],
    ['the shop is not set up', config({ configured: false })],
    ['a phone waits for the owner', signedOut({ waiting: 'Ravi' })],
  ])('leaves the screen to the application when %s', (_, c) => {
    root.textContent = 'Zelmora is starting…';
    first = showFirstScreen(root, c);
    expect(first.state()).toBeNull();
    expect(root.textContent).toBe('Zelmora is starting…');
    expect(performance.getEntriesByName(firstScreenMark)).toHaveLength(0);
  });

  it('hands the name and the digits typed to React, which signs in with all four', async () => {
    const { logins } = shop(signedOut());
    first = showFirstScreen(root, signedOut());
    tap(/Ravi/);
    tap('2');
    tap('4');
    const heading = screen.getByRole('heading');
    // The application comes with its own copy of the modules, which has
    // not heard of the company the first screen showed.
    setCompany('');
    react = await takeOver(first);
    // React's own screen now, showing what was typed on the first one.
    expect(screen.getByRole('heading', { name: 'Who is billing?' })).not.toBe(heading);
    expect(document.querySelector('.user.on')?.textContent).toBe('RaviWaiter');
    expect(dots()).toBe('●●○○');
    // The first screen no longer answers keys: one digit goes in, not two.
    fireEvent.keyDown(window, { key: '6' });
    expect(dots()).toBe('●●●○');
    tap('8');
    await screen.findByPlaceholderText('Scan or search item');
    expect(logins().map((c) => c.body.pin)).toEqual(['2468']);
    expect(logins()[0].headers['X-Company']).toBe(signedOut().companyId);
  });

  it('keeps the session signed in on the first screen when React takes over', async () => {
    const { calls, logins } = shop(signedOut());
    first = showFirstScreen(root, signedOut());
    tap(/Ravi/);
    for (const d of '246') tap(d);
    fireEvent.keyDown(window, { key: '8' });
    // React takes over while the PIN is on its way: it waits for the answer.
    react = await takeOver(first);
    expect(logins()).toHaveLength(1);
    await screen.findByPlaceholderText('Scan or search item');
    expect(screen.getByText('Sign out (Ravi)')).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Who is billing?' })).toBeNull();
    expect(logins()).toHaveLength(1);
    expect(calls.filter((c) => c.path === '/api/config').length).toBeGreaterThan(0);
  });

  it('with sign-in off, starts the application on the counter from the settings the page asked for, asking for none again', async () => {
    const { calls } = shop(signedIn);
    first = showFirstScreen(root, signedIn);
    expect(first.state()).toBeNull();
    setCompany('');
    react = await takeOver(first, signedIn);
    // Drawn in the one go, the counter's script fetched ahead of it.
    expect(screen.getByPlaceholderText('Scan or search item')).toBeTruthy();
    expect(screen.getByText('Sign out (Ravi)')).toBeTruthy();
    await new Promise((done) => setTimeout(done, 300));
    expect(calls.filter((c) => c.path === '/api/config')).toEqual([]);
    // Its calls name the company of those settings.
    fireEvent.change(screen.getByPlaceholderText('Scan or search item'), { target: { value: 'So' } });
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/items')).toHaveLength(1));
    expect(calls.find((c) => c.path === '/api/items')?.headers['X-Company']).toBe(signedIn.companyId);
  });

  it("takes the owner's ask for a PIN reset to React's reset form", async () => {
    shop(signedOut({ main: true }));
    first = showFirstScreen(root, signedOut({ main: true }));
    let needed = false;
    void first.needed().then(() => (needed = true));
    tap('Forgot the owner PIN?');
    await Promise.resolve();
    expect(needed).toBe(true);
    expect(root.textContent).toBe('…');
    react = await takeOver(first);
    expect(screen.getByText('Recovery Key')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reset PIN' })).toBeTruthy();
  });

  it('goes on in the language of the first screen, with its lock-out still counted down', async () => {
    const calls = fakeServer({
      'GET /api/config': () => ({ body: signedOut({}, 'ar') }),
      'POST /api/auth/login': () => ({ status: 429, body: { error: 'Too many wrong PINs.', code: 'pin_locked', wait: 30 } }),
    });
    first = showFirstScreen(root, signedOut({}, 'ar'));
    tap(/Owner/);
    for (const d of '1111') tap(d);
    await first.settled();
    react = await takeOver(first);
    expect(screen.getByRole('heading').textContent).toBe('من يصدر الفاتورة؟');
    await waitFor(() => expect(document.documentElement.dir).toBe('rtl'));
    expect(screen.getByRole('alert').textContent).toMatch(/^رموز خاطئة كثيرة\. حاول بعد (30|29) ث\.$/);
    expect((screen.getByRole('button', { name: '5' }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls.filter((c) => c.path === '/api/auth/login')).toHaveLength(1);
  });
});
