import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeServer, type FakeRoutes, type Handler } from '../test/fakeServer';
import { CallError, useCalls, type Calls } from './calls';
import { LangContext } from './i18n';
import { api } from './routes';

// A screen with one call: it shows the answer's shop name, whether it is
// busy, and the failure with its retry.
let calls: Calls | null = null;
function Probe() {
  const c = useCalls();
  calls = c;
  const [shop, setShop] = useState('');
  return (
    <div>
      <button onClick={() => void c.run(() => api('GET /api/config'), (a) => setShop(a.company.name))}>load</button>
      <p data-testid="shop">{shop}</p>
      <p data-testid="busy">{c.busy ? 'busy' : 'idle'}</p>
      <CallError calls={c} />
    </div>
  );
}

// Answers held until the test lets them go, in any order.
function held() {
  const waiting: ((a: { status?: number; body?: unknown }) => void)[] = [];
  const handler: Handler<'GET /api/config'> = () => new Promise((r) => waiting.push(r as (a: { status?: number; body?: unknown }) => void));
  return { handler, answer: (i: number, a: { status?: number; body?: unknown }) => act(async () => waiting[i](a)) };
}

const shopNamed = (name: string) => ({ body: { company: { name } } });

describe('useCalls', () => {
  afterEach(() => {
    cleanup();
    calls = null;
  });

  it('is busy while a call runs and shows its answer after', async () => {
    const h = held();
    fakeServer({ 'GET /api/config': h.handler });
    render(<Probe />);
    expect(screen.getByTestId('busy').textContent).toBe('idle');
    fireEvent.click(screen.getByText('load'));
    await waitFor(() => expect(screen.getByTestId('busy').textContent).toBe('busy'));
    await h.answer(0, shopNamed('Asha Stores'));
    await waitFor(() => expect(screen.getByTestId('busy').textContent).toBe('idle'));
    expect(screen.getByTestId('shop').textContent).toBe('Asha Stores');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['en', { status: 403, body: { error: 'Staff cannot do this.', code: 'not_allowed' } }, 'You are not allowed to do this. Ask the owner.'],
    ['ar', { status: 403, body: { error: 'Staff cannot do this.', code: 'not_allowed' } }, 'غير مسموح لك بهذا. اسأل المالك.'],
    ['en', { status: 500, body: { error: 'The disk is full.' } }, 'The disk is full.'],
  ] as const)('in %s shows a refusal %j as %s, and a retry asks again', async (lang, refusal, text) => {
    let n = 0;
    const routes: FakeRoutes = { 'GET /api/config': () => (n++ === 0 ? refusal : shopNamed('Asha Stores')) };
    fakeServer(routes);
    render(
      <LangContext.Provider value={lang}>
        <Probe />
      </LangContext.Provider>,
    );
    fireEvent.click(screen.getByText('load'));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Try again' : 'أعد المحاولة' }));
    await waitFor(() => expect(screen.getByTestId('shop').textContent).toBe('Asha Stores'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('never shows an older answer or failure over a newer call', async () => {
    const h = held();
    fakeServer({ 'GET /api/config': h.handler });
    render(<Probe />);
    fireEvent.click(screen.getByText('load'));
    fireEvent.click(screen.getByText('load'));
    // The newer call answers first; the older one then fails, then answers late.
    await waitFor(() => expect(calls?.busy).toBe(true));
    await h.answer(1, shopNamed('Newer'));
    await h.answer(0, { status: 500, body: { error: 'Old failure.' } });
    await waitFor(() => expect(screen.getByTestId('busy').textContent).toBe('idle'));
    expect(screen.getByTestId('shop').textContent).toBe('Newer');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps a newer failure on screen when an older call answers after it', async () => {
    const h = held();
    fakeServer({ 'GET /api/config': h.handler });
    render(<Probe />);
    fireEvent.click(screen.getByText('load'));
    fireEvent.click(screen.getByText('load'));
    await waitFor(() => expect(calls?.busy).toBe(true));
    await h.answer(1, { status: 500, body: { error: 'The disk is full.' } });
    await h.answer(0, shopNamed('Older'));
    expect((await screen.findByRole('alert')).textContent).toBe('The disk is full.');
    expect(screen.getByTestId('shop').textContent).toBe('');
  });

  it('shows a failure found before any call, and a new call clears it', async () => {
    fakeServer({ 'GET /api/config': () => shopNamed('Asha Stores') });
    render(<Probe />);
    act(() => calls?.fail('Type a name first.'));
    expect((await screen.findByRole('alert')).textContent).toBe('Type a name first.');
    fireEvent.click(screen.getByText('load'));
    await waitFor(() => expect(screen.getByTestId('shop').textContent).toBe('Asha Stores'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the typed fakes', () => {
  it('take only what their route answers', () => {
    // The type checker reads these lines (the build checks the tests); they
    // are never called.
    const typed = () => {
      fakeServer({
        // A fake may leave fields out, and may refuse with any status.
        'GET /api/update': () => ({ body: { enabled: true, state: 'ready' } }),
        'GET /api/remote': () => ({ status: 404, body: { error: 'Not found' } }),
        // @ts-expect-error: "enabled" is a yes or no, not a text
        'POST /api/update/check': () => ({ body: { enabled: 'yes' } }),
      });
      fakeServer({
        // @ts-expect-error: the version is a text, not a number
        'GET /api/update': () => ({ body: { version: 2 } }),
      });
      fakeServer({
        // @ts-expect-error: a route the map does not have
        'GET /api/updates': () => ({ body: {} }),
      });
      fakeServer({
        // @ts-expect-error: a restore's state is one of its four words
        'GET /api/backup/restore': () => ({ body: { state: 'waiting' } }),
      });
      fakeServer({
        // The handler reads the route's body: a backup to a drive names its drive.
        // @ts-expect-error: the body has no "path"
        'POST /api/backup/drive': ({ body }) => ({ body: { path: body.path } }),
      });
    };
    expect(typeof typed).toBe('function');
  });
});
