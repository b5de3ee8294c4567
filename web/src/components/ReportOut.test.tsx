import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, type Handler } from '../test/fakeServer';
import { SendReportOnWhatsApp } from './ReportOut';

function setup(pageCount: number, answer: Handler<'POST /api/whatsapp/doc'> = () => ({ body: { message: { id: '1', kind: 'doc' }, status: { state: 'online' } } })) {
  const calls = fakeServer({ 'POST /api/whatsapp/doc': answer });
  const target = createRef<HTMLElement>();
  const drawn: HTMLElement[] = [];
  const draw = async (el: HTMLElement) => {
    drawn.push(el);
    return Array.from({ length: pageCount }, (_, i) => btoa(`page ${i + 1}`));
  };
  render(
    <section ref={target}>
      <p>Ledger rows</p>
      <SendReportOnWhatsApp title="Ledger: Ravi" target={target} mobile="98123 45678" name="Ravi" draw={draw} />
    </section>,
  );
  return { calls, drawn, target };
}

// The dialog's own send button (the opening one has gone by then).
const lastSend = () => screen.getAllByRole('button', { name: 'Send on WhatsApp' }).slice(-1)[0];

describe('SendReportOnWhatsApp', () => {
  afterEach(cleanup);

  it('draws the report, shows what goes and to whom, and sends the pages as they were drawn with the words as changed', async () => {
    const { calls, drawn, target } = setup(2);
    fireEvent.click(screen.getByRole('button', { name: 'Send on WhatsApp' }));
    expect((await screen.findByTestId('reportPages')).textContent).toBe('Ledger: Ravi: 2 pages');
    expect(drawn).toEqual([target.current]);
    expect((screen.getByLabelText('Mobile') as HTMLInputElement).value).toBe('98123 45678');
    // Nothing goes before the user says so.
    expect(calls).toHaveLength(0);
    fireEvent.change(screen.getByLabelText('Message'), { target: { value: 'Your statement, Ravi' } });
    fireEvent.change(screen.getByLabelText('Mobile'), { target: { value: '9800000001' } });
    fireEvent.click(lastSend());
    await screen.findByText('The message is on its way.');
    expect(calls).toHaveLength(1);
    expect(calls[0].body).toEqual({ mobile: '9800000001', name: 'Ravi', text: 'Your statement, Ravi', title: 'Ledger: Ravi', pages: [btoa('page 1'), btoa('page 2')] });
    // Sent once: the send button is gone.
    expect(screen.queryAllByRole('button', { name: 'Send on WhatsApp' })).toHaveLength(0);
  });

  it.each([
    ['not linked', { status: 400, body: { error: 'Link WhatsApp first.', code: 'not_linked' } }, 'Link WhatsApp first.'],
    ['no number', { status: 400, body: { error: 'There is no mobile number to send this to.', code: 'no_mobile' } }, 'There is no mobile number to send this to.'],
  ])('a refusal (%s) is shown in the server\'s words and nothing is said to be sent', async (_, answer, sentence) => {
    setup(1, () => answer);
    fireEvent.click(screen.getByRole('button', { name: 'Send on WhatsApp' }));
    await screen.findByTestId('reportPages');
    fireEvent.click(lastSend());
    expect((await screen.findByRole('alert')).textContent).toBe(sentence);
    expect(screen.queryByText('The message is on its way.')).toBeNull();
  });

  it.each([
    [15, false],
    [16, true],
  ])('a report of %s pages goes to the print dialog: %s', async (n, printed) => {
    const calls = setup(n).calls;
    const print = vi.spyOn(window, 'print').mockImplementation(() => undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Send on WhatsApp' }));
    await screen.findByTestId('reportPages');
    if (printed) {
      screen.getByText('This report has more than 15 pages, too many for one message. Print it instead.');
      expect(screen.queryAllByRole('button', { name: 'Send on WhatsApp' })).toHaveLength(0);
      fireEvent.click(screen.getByRole('button', { name: 'Print' }));
      expect(print).toHaveBeenCalledTimes(1);
    } else {
      expect(screen.queryByRole('button', { name: 'Print' })).toBeNull();
      expect(screen.getAllByRole('button', { name: 'Send on WhatsApp' })).toHaveLength(1);
    }
    expect(calls).toHaveLength(0);
    print.mockRestore();
  });

  it('a report that cannot be drawn says so and offers no send', async () => {
    fakeServer({});
    const target = createRef<HTMLElement>();
    render(
      <section ref={target}>
        <SendReportOnWhatsApp title="Ledger" target={target} draw={() => Promise.reject(new Error('boom'))} />
      </section>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Send on WhatsApp' }));
    expect((await screen.findByRole('alert')).textContent).toBe('boom');
    expect(screen.queryAllByRole('button', { name: 'Send on WhatsApp' })).toHaveLength(0);
  });
});
