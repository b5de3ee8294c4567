import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { publishForTest } from '../lib/events';
import { fakeServer } from '../test/fakeServer';
import { SendOnWhatsApp, WhatsApp } from './WhatsApp';

const msg = (id: string, state: string, error = '') => ({
  id, kind: 'sale', ref: 'b1', refNo: `S-${id}`, phone: '919812345678', name: 'Ravi', body: 'Your bill', docName: '', hasDoc: false,
  state, tries: 1, error, nextAt: '', createdAt: '2025-03-01T10:00:00+05:30', sentAt: '', userName: 'Owner',
});

// A main computer whose link moves from off to a QR code, to a pairing
// code, or to online, as the routes say.
function waServer() {
  const s = { status: { state: 'off', hasQr: false } as Record<string, unknown>, msgs: [msg('1', 'failed', 'not_on_whatsapp'), msg('2', 'queued')] };
  const calls = fakeServer({
    'GET /api/whatsapp': () => ({
      body: { status: s.status, settings: { auto: { sale: true }, templates: {}, lang: '' }, defaults: { sale: 'Thank you {name}', due: 'Please pay' }, kinds: ['sale', 'due'], lang: 'en', queued: 1, failed: 1, sentToday: 3, cap: 250 },
    }),
    'GET /api/whatsapp/messages': () => ({ body: s.msgs }),
    'POST /api/whatsapp/link': ({ body }) => {
      s.status = body.phone ? { state: 'linking', hasQr: false, code: 'ABCD-EFGH' } : { state: 'linking', hasQr: true };
      return { body: s.status };
    },
    'POST /api/whatsapp/link/cancel': () => {
      s.status = { state: 'off', hasQr: false };
      return { body: s.status };
    },
    'PUT /api/whatsapp/settings': ({ body }) => ({ body }),
    'POST /api/whatsapp/messages/{id}/retry': () => ({ body: { ok: true } }),
    'POST /api/whatsapp/messages/{id}/cancel': () => ({ body: { ok: true } }),
  });
  return { s, calls };
}

describe('WhatsApp', () => {
  afterEach(cleanup);

  it('links by QR code, and follows the link to online when the main computer says so', async () => {
    const { s } = waServer();
    render(<WhatsApp />);
    fireEvent.click(await screen.findByText('Link with a QR code'));
    const img = (await screen.findByAltText('QR code for WhatsApp')) as HTMLImageElement;
    expect(img.getAttribute('src')).toMatch(/^\/api\/whatsapp\/qr\?n=\d+$/);
    const first = img.getAttribute('src');
    // A new QR text: a new image address.
    publishForTest('whatsapp');
    await waitFor(() => expect(screen.getByAltText('QR code for WhatsApp').getAttribute('src')).not.toBe(first));
    s.status = { state: 'online', hasQr: false, phone: '919800000001', name: 'Asha Stores' };
    publishForTest('whatsapp');
    await screen.findByText('Linked and online · +919800000001 · Asha Stores', { exact: false });
    expect(screen.queryByAltText('QR code for WhatsApp')).toBeNull();
  });

  it('keeps a refused link on screen, in the screen\'s language, after the reload that follows it', async () => {
    const calls = fakeServer({
      'GET /api/whatsapp': () => ({
        body: { status: { state: 'off', hasQr: false }, settings: { auto: {}, templates: {}, lang: '' }, defaults: {}, kinds: [], lang: 'en', queued: 0, failed: 0, sentToday: 0, cap: 250 },
      }),
      'GET /api/whatsapp/messages': () => ({ body: [] }),
      'POST /api/whatsapp/link': () => ({ status: 503, body: { error: 'WhatsApp cannot be linked on this computer.', code: 'unavailable' } }),
    });
    render(<WhatsApp />);
    fireEvent.click(await screen.findByText('Link with a QR code'));
    expect((await screen.findByRole('alert')).textContent).toBe('WhatsApp cannot be linked on this computer.');
    // The reload after the action has come and gone; the refusal stays.
    publishForTest('whatsapp');
    await waitFor(() => expect(calls.filter((c) => c.path === '/api/whatsapp/messages')).toHaveLength(3));
    expect(screen.getByRole('alert').textContent).toBe('WhatsApp cannot be linked on this computer.');
  });

  it('links by pairing code for the typed number, and cancels', async () => {
    const { calls } = waServer();
    render(<WhatsApp />);
    fireEvent.change(await screen.findByLabelText("The shop's WhatsApp number"), { target: { value: '98123 45678' } });
    fireEvent.click(screen.getByText('Get a pairing code'));
    expect((await screen.findByLabelText('Pairing code')).textContent).toBe('ABCD-EFGH');
    expect(calls.find((c) => c.path === '/api/whatsapp/link')!.body).toEqual({ phone: '98123 45678' });
    fireEvent.click(screen.getAllByText('Cancel')[0]);
    await screen.findByText('Link with a QR code');
  });

  it('retries a failed message, cancels a waiting one and saves the automatic messages with their words', async () => {
    const { calls } = waServer();
    render(<WhatsApp />);
    expect(await screen.findByText('This number is not on WhatsApp.', { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByText('Try again'));
    await waitFor(() => expect(calls.some((c) => c.path === '/api/whatsapp/messages/1/retry')).toBe(true));
    fireEvent.click(screen.getAllByText('Cancel')[0]);
    await waitFor(() => expect(calls.some((c) => c.path === '/api/whatsapp/messages/2/cancel')).toBe(true));

    expect((document.querySelector('textarea[name="tpl.sale"]') as HTMLTextAreaElement).placeholder).toBe('Thank you {name}');
    fireEvent.click(document.querySelector('input[name="auto.due"]')!);
    fireEvent.change(document.querySelector('textarea[name="tpl.due"]')!, { target: { value: 'Dear {name}, {amount} is due' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    expect(calls.find((c) => c.method === 'PUT')!.body).toEqual({ auto: { sale: true, due: true }, templates: { due: 'Dear {name}, {amount} is due' }, lang: '' });
  });
});

describe('SendOnWhatsApp', () => {
  afterEach(cleanup);

  it('sends the drafted bill message, changed by the user, to the typed number', async () => {
    const calls = fakeServer({
      'GET /api/whatsapp/compose': () => ({ body: { kind: 'sale', ref: 'b1', mobile: '9812345678', text: 'Bill S-9: ₹ 250', linked: true } }),
      'POST /api/whatsapp/send': () => ({ body: { message: msg('9', 'queued'), status: { state: 'online', hasQr: false } } }),
    });
    render(<SendOnWhatsApp kind="sale" refId="b1" />);
    fireEvent.click(screen.getByText('Send on WhatsApp'));
    const text = (await waitFor(() => {
      const t = document.querySelector('textarea[name=waText]') as HTMLTextAreaElement;
      expect(t.value).toBe('Bill S-9: ₹ 250');
      return t;
    }));
    fireEvent.change(text, { target: { value: 'Bill S-9: ₹ 250. Thank you!' } });
    const sends = screen.getAllByText('Send on WhatsApp');
    fireEvent.click(sends[sends.length - 1]);
    await screen.findByText('The message is on its way.');
    expect(calls.find((c) => c.path === '/api/whatsapp/send')!.body).toEqual({ kind: 'sale', ref: 'b1', mobile: '9812345678', text: 'Bill S-9: ₹ 250. Thank you!' });
  });
});
