import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { defaultPrintSettings } from '../lib/printing';
import type { PrintSettings as Settings } from '../lib/types-counter';
import { fakeServer } from '../test/fakeServer';
import { PrintSettings } from './PrintSettings';

const stored = (over: Partial<Settings> = {}): Settings => ({ ...defaultPrintSettings(), ...over });
const input = (name: string) => document.querySelector(`[name="${name}"]`) as HTMLInputElement;
const printerList = { supported: true, printers: [{ name: 'Laser', kind: 'page' }, { name: 'TM-T82', kind: 'thermal', dots: 576 }], auto: {} };
// Each PUT is answered with what it sent, as the main computer stores it.
const echo = ({ body }: { body: Settings }) => ({ body });

describe('PrintSettings', () => {
  afterEach(cleanup);

  it('shows what is stored and stores the whole object after the changes', async () => {
    const calls = fakeServer({
      'GET /api/print/settings': () => ({ body: stored({ layout: 'a5', printers: { thermal: 'TM-T82' } }) }),
      'GET /api/printers': () => ({ body: printerList }),
      'PUT /api/print/settings': echo,
    });
    render(<PrintSettings />);
    await waitFor(() => expect(input('layout').value).toBe('a5'));
    expect(input('printer.thermal').value).toBe('TM-T82');
    expect(input('logo').checked).toBe(true);
    expect(input('terms').checked).toBe(false);
    fireEvent.click(input('logo'));
    fireEvent.click(input('landscape'));
    fireEvent.change(input('lang'), { target: { value: 'hi' } });
    fireEvent.change(input('printer.a4'), { target: { value: 'Laser' } });
    await screen.findByText('Saved', undefined, { timeout: 5000 });
    const puts = calls.filter((c) => c.method === 'PUT');
    expect(puts[puts.length - 1].body).toEqual(
      stored({ layout: 'a5', landscape: true, logo: false, lang: 'hi', printers: { thermal: 'TM-T82', a4: 'Laser' } }),
    );
  });

  it('shows the object as stored, tidied by the main computer', async () => {
    fakeServer({
      'GET /api/print/settings': () => ({ body: stored() }),
      'GET /api/printers': () => ({ body: { supported: false, printers: [], auto: {} } }),
      'PUT /api/print/settings': ({ body }) => ({ body: { ...body, termsText: body.termsText.trim().slice(0, 11) } }),
    });
    render(<PrintSettings />);
    await waitFor(() => expect(input('termsText').value).toContain('Goods once sold'));
    fireEvent.change(input('termsText'), { target: { value: '  No exchange after 7 days  ' } });
    await waitFor(() => expect(input('termsText').value).toBe('No exchange'), { timeout: 5000 });
  });

  it('a printer stored earlier stays offered when the main computer no longer lists it; the usual printer drops the entry', async () => {
    const calls = fakeServer({
      'GET /api/print/settings': () => ({ body: stored({ printers: { a4: 'Old Laser' }, kotPrinter: 'Kitchen 1' }) }),
      'GET /api/printers': () => ({ body: printerList }),
      'PUT /api/print/settings': echo,
    });
    render(<PrintSettings />);
    await waitFor(() => expect(input('printer.a4').value).toBe('Old Laser'));
    expect(input('kotPrinter').value).toBe('Kitchen 1');
    fireEvent.change(input('printer.a4'), { target: { value: '' } });
    await screen.findByText('Saved', undefined, { timeout: 5000 });
    expect(calls.filter((c) => c.method === 'PUT').pop()!.body.printers).toEqual({});
  });

  it("a refused save shows the server's sentence", async () => {
    fakeServer({
      'GET /api/print/settings': () => ({ body: stored() }),
      'GET /api/printers': () => ({ body: printerList }),
      'PUT /api/print/settings': () => ({ status: 403, body: { error: 'You are not allowed to do this. Ask the owner.', code: 'not_allowed' } }),
    });
    render(<PrintSettings />);
    await waitFor(() => expect(input('due').checked).toBe(true));
    fireEvent.click(input('due'));
    await screen.findByText('You are not allowed to do this. Ask the owner.', undefined, { timeout: 5000 });
  });
});
