import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { config, fakeServer } from '../test/fakeServer';
import { Setup } from './Setup';

const fresh = config({
  configured: false,
  masks: [
    { sector: 'general', icon: '🛒', name: { en: 'Any business (shop / service)' }, tagline: { en: 'Goods and services' } },
    {
      sector: 'pharmacy', icon: '💊', name: { en: 'Medical Store / Pharmacy' }, tagline: { en: 'Batch, expiry' },
      shopFields: [{ key: 'drugLicence', label: { en: 'Drug licence no.' } }],
    },
  ],
});

describe('Setup', () => {
  afterEach(cleanup);

  it('posts the answers with the chosen business type and its shop details', async () => {
    const calls = fakeServer({ 'POST /api/setup': () => ({ body: { ...fresh, configured: true } }) });
    const done = vi.fn();
    render(<Setup config={fresh} onDone={done} onLang={() => undefined} />);
    fireEvent.change(document.querySelector('input[name=shopName]')!, { target: { value: 'Asha Medicals' } });
    expect(document.querySelector('input[name="attr.drugLicence"]')).toBeNull();
    fireEvent.click(screen.getByLabelText(/Pharmacy/));
    fireEvent.change(screen.getByLabelText('Drug licence no.'), { target: { value: 'DL-20B-1234' } });
    fireEvent.change(document.querySelector('select[name=currency]')!, { target: { value: 'AED' } });
    fireEvent.change(document.querySelector('select[name=taxSystem]')!, { target: { value: 'vat' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start billing' }));
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(calls[0].body).toEqual({
      shopName: 'Asha Medicals', sector: 'pharmacy', currency: 'AED', taxSystem: 'vat', lang: 'en',
      attrs: { drugLicence: 'DL-20B-1234' },
    });
  });

  it('shows the refusal at the field it is about', async () => {
    fakeServer({ 'POST /api/setup': () => ({ status: 400, body: { error: 'Please choose your business type' } }) });
    render(<Setup config={fresh} onDone={() => undefined} onLang={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start billing' }));
    const msg = await screen.findByRole('alert');
    expect(msg.textContent).toBe('Please choose your business type');
    // Right under the business types.
    expect(msg.previousElementSibling?.tagName).toBe('FIELDSET');
  });
});
