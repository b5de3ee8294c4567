import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LangContext, type Lang } from '../lib/i18n';
import { publishForTest } from '../lib/events';
import type { RemoteDevice, UpdateStatus } from '../lib/types-office';
import { fakeServer } from '../test/fakeServer';
import { RemoteBar, UpdateBanner } from './OfficeBars';

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({ enabled: true, version: '1.4.0', state: '', main: true, ...over });

function inLang(lang: Lang, el: JSX.Element) {
  return render(<LangContext.Provider value={lang}>{el}</LangContext.Provider>);
}

describe('UpdateBanner', () => {
  beforeEach(() => sessionStorage.clear());
  afterEach(cleanup);

  it.each([
    ['a ready version', status({ state: 'ready', latest: '1.5.0' }), '', true],
    ['a version skipped after a failed start', status({ state: 'ready', latest: '1.5.0', skipped: true }), '', false],
    ['a download still running', status({ state: 'downloading', latest: '1.5.0', done: 10, size: 100 }), '', false],
    ['another computer of the shop', status({ state: 'ready', latest: '1.5.0', main: false }), '', false],
    ['the version put off in this tab', status({ state: 'ready', latest: '1.5.0' }), '1.5.0', false],
    ['a newer version than the one put off', status({ state: 'ready', latest: '1.6.0' }), '1.5.0', true],
  ])('%s: offered %s', async (_, st, later, offered) => {
    if (later) sessionStorage.setItem('zlm.update.later', later);
    // First a version nobody put off, then the case: the banner follows it.
    let now = status({ state: 'ready', latest: '1.4.9' });
    fakeServer({ 'GET /api/update': () => ({ body: now }) });
    render(<UpdateBanner />);
    expect((await screen.findByTestId('updateBanner')).textContent).toContain('New version 1.4.9 is ready.');
    now = st;
    publishForTest('update');
    if (offered) {
      await waitFor(() => expect(screen.getByTestId('updateBanner').textContent).toContain(`New version ${st.latest} is ready.`));
    } else {
      await waitFor(() => expect(screen.queryByTestId('updateBanner')).toBeNull());
    }
  });

  it('"Later" hides the version for this tab and remembers it', async () => {
    fakeServer({ 'GET /api/update': () => ({ body: status({ state: 'ready', latest: '1.5.0' }) }) });
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByText('Later'));
    await waitFor(() => expect(screen.queryByTestId('updateBanner')).toBeNull());
    expect(sessionStorage.getItem('zlm.update.later')).toBe('1.5.0');
  });

  it('"Update now" applies and covers the page while the program switches', async () => {
    const calls = fakeServer({
      'GET /api/update': () => ({ body: status({ state: 'ready', latest: '1.5.0' }) }),
      'POST /api/update/apply': () => ({ body: status({ state: 'applying', latest: '1.5.0' }) }),
    });
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByText('Update now'));
    await screen.findByText('Updating…');
    screen.getByText('Do not close this window. It takes about a minute.');
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/update/apply']);
  });

  it.each([
    ['busy', { status: 409, body: { error: 'an update is already under way', code: 'busy' } }, 'en', 'An update is already on. Please wait a moment.'],
    ['not ready', { status: 409, body: { error: 'the new version is not downloaded yet', code: 'not_ready' } }, 'en', 'This cannot be done right now. Please open this screen again.'],
    ['main only, in Hindi', { status: 403, body: { error: 'The software can be updated only on the main computer.', code: 'main_only' } }, 'hi', 'अपडेट मुख्य कंप्यूटर पर होता है।'],
    ['another refusal, in the server\'s words', { status: 409, body: { error: 'this program is for another business type', code: 'wrong_product' } }, 'en', 'this program is for another business type'],
    ['nobody answered', 'offline' as const, 'en', 'Cannot reach the billing computer'],
  ])('a refused apply (%s) is told in the banner', async (_, answer, lang, sentence) => {
    fakeServer({
      'GET /api/update': () => ({ body: status({ state: 'ready', latest: '1.5.0' }) }),
      'POST /api/update/apply': () => answer,
    });
    inLang(lang as Lang, <UpdateBanner />);
    fireEvent.click(await screen.findByText(lang === 'hi' ? 'अभी अपडेट करें' : 'Update now'));
    expect((await screen.findByRole('alert')).textContent).toBe(sentence);
    expect(screen.queryByText('Updating…')).toBeNull();
  });

  it.each([
    ['updated', status({ notice: 'updated', version: '1.5.0' }), '✓ Updated to version 1.5.0. Everything is as before.'],
    ['failed', status({ notice: 'failed', noticeVersion: '1.5.0' }), '⚠ Version 1.5.0 did not start on this computer, so the old version came back by itself. Your data is safe.'],
  ])('a notice (%s) shows until OK is pressed', async (_, st, sentence) => {
    let seen = false;
    const calls = fakeServer({
      'GET /api/update': () => ({ body: seen ? status() : st }),
      'POST /api/update/seen': () => {
        seen = true;
        return { body: status() };
      },
    });
    render(<UpdateBanner />);
    expect((await screen.findByTestId('updateBanner')).textContent).toContain(sentence);
    fireEvent.click(screen.getByText('OK'));
    await waitFor(() => expect(screen.queryByTestId('updateBanner')).toBeNull());
    expect(calls.some((c) => c.method === 'POST' && c.path === '/api/update/seen')).toBe(true);
  });
});

const device = (id: string, user: string, approved: boolean): RemoteDevice => ({
  id, userId: `u-${id}`, user, device: 'Android phone', ip: '10.0.0.5', since: '2026-12-01T10:00:00Z', seen: '', approved,
});

function remoteServer(devices: RemoteDevice[], enabled = true) {
  const s = { devices, enabled };
  const info = () => ({ body: { possible: true, enabled: s.enabled, main: true, status: { on: s.enabled, online: true }, devices: s.devices, log: [] } });
  const calls = fakeServer({
    'GET /api/remote': info,
    'POST /api/remote/devices/{id}/approve': ({ path }) => {
      const id = decodeURIComponent(path.split('/')[4]);
      s.devices = s.devices.map((d) => (d.id === id ? { ...d, approved: true } : d));
      return info();
    },
    'DELETE /api/remote/devices/{id}': ({ path }) => {
      const id = decodeURIComponent(path.split('/')[4]);
      if (id === 'gone') return { status: 404, body: { error: 'Not found' } };
      s.devices = s.devices.filter((d) => d.id !== id);
      return info();
    },
  });
  return { s, calls };
}

describe('RemoteBar', () => {
  afterEach(cleanup);

  it('names the first waiting phone and how many more wait; "Let in" lets that one in and the next one shows', async () => {
    const { calls } = remoteServer([device('a1', 'Meena', false), device('b/2', 'Ravi', false), device('c3', 'Asha', true), device('d4', 'Kiran', false)]);
    render(<RemoteBar />);
    const bar = await screen.findByTestId('remoteBar');
    expect(bar.textContent).toContain('Meena (Android phone) wants to open the shop from outside.');
    expect(bar.textContent).toContain('2 more waiting');
    fireEvent.click(screen.getByText('Let in'));
    await waitFor(() => expect(screen.getByTestId('remoteBar').textContent).toContain('Ravi (Android phone) wants'));
    expect(screen.getByTestId('remoteBar').textContent).toContain('1 more waiting');
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/remote/devices/a1/approve']);
    // "No" refuses the next one, whose id is sent as one path segment.
    fireEvent.click(screen.getByText('No'));
    await waitFor(() => expect(screen.getByTestId('remoteBar').textContent).toContain('Kiran (Android phone) wants'));
    expect(calls.filter((c) => c.method === 'DELETE').map((c) => c.path)).toEqual(['/api/remote/devices/b%2F2']);
    expect(screen.getByTestId('remoteBar').textContent).not.toContain('more waiting');
  });

  it('goes when remote access is switched off, and comes back as soon as the main computer tells', async () => {
    const { s } = remoteServer([device('a1', 'Meena', false)]);
    render(<RemoteBar />);
    await screen.findByTestId('remoteBar');
    s.enabled = false;
    publishForTest('remote');
    await waitFor(() => expect(screen.queryByTestId('remoteBar')).toBeNull());
    s.enabled = true;
    publishForTest('remote');
    await screen.findByTestId('remoteBar');
  });

  it('a refused answer is shown with the server\'s sentence, in Arabic around it', async () => {
    remoteServer([device('gone', 'Meena', false)]);
    inLang('ar', <RemoteBar />);
    await screen.findByText('Meena (Android phone) يريد فتح المتجر من الخارج.');
    fireEvent.click(screen.getByText('لا'));
    expect((await screen.findByRole('alert')).textContent).toBe('Not found');
  });
});
