import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import type { RemoteDevice } from '../lib/types-office';
import { RemoteBox, Software, SupportBox, UpdateBox } from './Software';

const product = { name: 'Zelmora', edition: '', version: '1.3.0' };

describe('UpdateBox', () => {
  afterEach(cleanup);

  it.each([
    [{ state: 'downloading', latest: '1.4.0', done: 512, size: 1024 }, 'New version 1.4.0 is downloading… 50%'],
    [{ state: 'error', error: 'disk' }, 'The new version could not be saved. Is the disk full?'],
    [{ state: 'error', error: 'offline' }, 'Could not look for a new version — no internet. It tries again by itself.'],
    [{ state: '', checked: '2025-03-01T10:00:00Z' }, '✓ You have the newest version.'],
    [{ state: 'ready', latest: '1.4.0', notice: 'failed', noticeVersion: '1.3.9' }, '⚠ Version 1.3.9 did not start on this computer, so the old version came back by itself. Your data is safe.'],
  ])('status %j reads %s', async (st, text) => {
    fakeServer({ 'GET /api/update': () => ({ body: { enabled: true, version: '1.3.0', main: true, ...st } }) });
    render(<UpdateBox product={product} />);
    await screen.findByText((_, el) => el?.tagName === 'P' && (el.textContent ?? '').startsWith(text));
  });

  it('a ready update is applied on the main computer only, with its refusals in the screen\'s words', async () => {
    let main = false;
    const calls = fakeServer({
      'GET /api/update': () => ({ body: { enabled: true, version: '1.3.0', main, state: 'ready', latest: '1.4.0' } }),
      'POST /api/update/apply': () => ({ status: 409, body: { error: 'an update is already under way', code: 'busy' } }),
    });
    render(<UpdateBox product={product} />);
    await screen.findByText('Updating is done on the main computer.');
    expect(screen.queryByText('Update now (about 1 minute)')).toBeNull();
    cleanup();
    main = true;
    render(<UpdateBox product={product} />);
    fireEvent.click(await screen.findByText('Update now (about 1 minute)'));
    expect((await screen.findByRole('alert')).textContent).toBe('An update is already on. Please wait a moment.');
    expect(calls.filter((c) => c.path === '/api/update/apply')).toHaveLength(1);
  });

  it('going back asks first and says whether work after the update is set aside', async () => {
    const calls = fakeServer({
      'GET /api/update': () => ({ body: { enabled: true, version: '1.4.0', main: true, state: '', previous: '1.3.0', losesWork: true } }),
      'POST /api/update/rollback': () => ({ body: { enabled: true, version: '1.4.0', main: true, state: 'applying', previous: '1.3.0' } }),
    });
    render(<UpdateBox product={product} />);
    fireEvent.click(await screen.findByText('↩ Go back to version 1.3.0'));
    expect(screen.getByRole('dialog').textContent).toContain('Entries made after the update are kept aside safely but will not show.');
    expect(calls.some((c) => c.path === '/api/update/rollback')).toBe(false);
    fireEvent.click(screen.getByText('Yes, go back'));
    await screen.findByText('Going back to the old version…');
  });

  it('a program with no outside services still shows its version and says what is missing', async () => {
    fakeServer({
      'GET /api/update': () => ({ status: 404, body: { error: 'Not found' } }),
      'GET /api/remote': () => ({ body: { possible: false, enabled: false, main: true, status: { on: false, online: false }, devices: [], log: [] } }),
      'GET /api/support': () => ({ status: 404, body: { error: 'Not found' } }),
    });
    render(<Software config={config({ product: { name: 'Zelmora', edition: 'Gulf', version: '2.0.1' } })} />);
    await screen.findByText('This computer runs version 2.0.1.');
    expect(screen.getByText('Edition: Gulf')).toBeTruthy();
    await screen.findByText('This copy has no update service: new versions come from where you got it.');
    await screen.findByText('This copy cannot be opened from outside: it has no link to our server.');
    expect(screen.getByText('Off')).toBeTruthy();
    await screen.findByText('Questions to us need our account server, and this copy has none. Ask where you got it.');
  });
});

describe('RemoteBox', () => {
  afterEach(cleanup);

  const info = (devices: RemoteDevice[]) => ({
    possible: true, enabled: true, main: true, status: { on: true, online: true, url: 'https://r.example/s/abc' },
    devices, log: [{ at: '2025-03-01T10:00:00Z', event: 'asked', user: 'Meena', device: 'Redmi', ip: '1.2.3.4' }],
  });
  const waiting = { id: 'd1', userId: 'u2', user: 'Meena', device: 'Redmi', ip: '1.2.3.4', since: '', seen: '', approved: false };

  it('lets a waiting phone in and logs an approved one out', async () => {
    const calls = fakeServer({
      'GET /api/remote': () => ({ body: info([waiting]) }),
      'POST /api/remote/devices/{id}/approve': () => ({ body: info([{ ...waiting, approved: true }]) }),
      'DELETE /api/remote/devices/{id}': () => ({ body: info([]) }),
    });
    render(<RemoteBox />);
    await screen.findByText('Meena (Redmi) wants to open the shop from outside.', { exact: false });
    expect(screen.getByText('On: phones can come in')).toBeTruthy();
    expect(screen.getByText('Asked to come in')).toBeTruthy();
    fireEvent.click(screen.getByText('Let in'));
    fireEvent.click(await screen.findByText('Log out'));
    await waitFor(() => expect(screen.queryByText('Log out')).toBeNull());
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(expect.arrayContaining(['POST /api/remote/devices/d1/approve', 'DELETE /api/remote/devices/d1']));
  });

  it('cannot be switched on away from the main computer', async () => {
    fakeServer({ 'GET /api/remote': () => ({ body: { ...info([]), enabled: false, main: false, status: { on: false, online: false } } }) });
    render(<RemoteBox />);
    await screen.findByText("Switch this on at the shop's main computer.");
    expect((document.querySelector('input[name=remoteOn]') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('SupportBox', () => {
  afterEach(cleanup);

  it('asks a question of at least five letters under its topic and shows the answer thread', async () => {
    const ticket = { id: 7, topic: 'question', subject: 'GST on returns', status: 'open', messages: [{ id: 1, byShop: true, body: 'How do I add GST on returns?', at: '' }] };
    const calls = fakeServer({
      'GET /api/support': () => ({ body: { tickets: [], unread: 0, callbackFee: 19900 } }),
      'POST /api/support': () => ({ body: { ticket } }),
    });
    render(<SupportBox config={config()} />);
    const box = await waitFor(() => {
      const b = document.querySelector('textarea[name=supBody]') as HTMLTextAreaElement;
      expect(b).toBeTruthy();
      return b;
    });
    fireEvent.change(box, { target: { value: 'GST?' } });
    expect((screen.getByText('Send') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: 'How do I add GST on returns?' } });
    fireEvent.change(document.querySelector('select[name=supTopic]')!, { target: { value: 'question' } });
    fireEvent.click(screen.getByText('Send'));
    await screen.findByText('#7 GST on returns');
    expect(calls.find((c) => c.method === 'POST')!.body).toEqual({ topic: 'question', body: 'How do I add GST on returns?' });
    expect(screen.getByText('I agree to pay 199.00 for the call')).toBeTruthy();
  });

  it('says that questions need the internet when the account server cannot be reached', async () => {
    fakeServer({ 'GET /api/support': () => ({ status: 503, body: { error: 'Could not reach the server.', code: 'offline' } }) });
    render(<SupportBox config={config()} />);
    expect((await screen.findByRole('alert')).textContent).toBe('No internet. Questions need the internet; billing works without it.');
  });
});
