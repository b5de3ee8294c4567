import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import type { RestoreReply } from '../lib/types-office';
import { Backups } from './Backups';
import { Restore } from './Restore';

const info = { shop: 'Asha Stores', sector: 'general', bills: 41, lastBill: '2025-03-01', parties: 7, items: 120 };
const created = '2025-03-01T14:05:09+05:30';

// A main computer that keeps the restore conversation the way the real one
// does: a source chosen, a key given, staged, confirmed or cancelled.
function restoreServer(start: 'none' | 'key' | 'ready') {
  const s = { state: start as RestoreReply['state'], restores: 0 };
  const reply = (): RestoreReply => (s.state === 'none' ? { state: 'none' } : s.state === 'ready' ? { state: 'ready', info, created } : { state: 'key', created });
  const calls = fakeServer({
    'GET /api/backup/restore': () => ({ body: reply() }),
    'GET /api/backup/found': () => ({ body: { drives: [{ path: '/media/PEN/Zelmora Backups/a.zlmbak', drive: 'PEN', name: 'a.zlmbak', created, product: '', size: 2 << 20 }], folders: [] } }),
    'POST /api/backup/restore/upload': () => {
      s.state = 'key';
      return { body: { state: 'key', created, reason: 'no_key' } };
    },
    'POST /api/backup/restore/pick': () => {
      s.state = 'ready';
      return { body: reply() };
    },
    'POST /api/backup/restore/key': ({ body }) => {
      if (!String(body.text).includes('ZLM')) return { status: 400, body: { error: 'This is not a Recovery Key. Check the code, or choose the Recovery Key file.', code: 'bad_key' } };
      s.state = 'ready';
      return { body: reply() };
    },
    'POST /api/backup/restore/confirm': () => {
      if (s.state !== 'ready') return { status: 400, body: { error: 'Please choose the backup again.', code: 'no_restore' } };
      s.state = 'none';
      s.restores++;
      return { body: { ok: true, info } };
    },
    'POST /api/backup/restore/cancel': () => {
      s.state = 'none';
      return { body: { ok: true } };
    },
  });
  return { s, calls };
}

describe('Restore', () => {
  afterEach(cleanup);

  it('a reloaded screen opens at the step the main computer is on', async () => {
    restoreServer('ready');
    render(<Restore />);
    await screen.findByText('Yes, bring this data back');
    expect(screen.getByText('Asha Stores')).toBeTruthy();
    expect(screen.getByText('41')).toBeTruthy();
    cleanup();
    // Chosen but without a key: the key is asked for again.
    restoreServer('key');
    render(<Restore />);
    await screen.findByText('Open with this key');
    expect(screen.queryByText('Yes, bring this data back')).toBeNull();
  });

  it('an uploaded backup without its key opens with the Recovery Key, then is brought back on the yes', async () => {
    const { s, calls } = restoreServer('none');
    render(<Restore />);
    await screen.findByText('Choose a backup file');
    fireEvent.change(document.querySelector('input[name=backupFile]')!, { target: { files: [new File(['bak'], 'shop.zlmbak')] } });
    await screen.findByText('The key of this backup was never kept online. Give its Recovery Key.');
    // A text without a key: the server's sentence, the step stays.
    fireEvent.change(document.querySelector('textarea[name=recoveryText]')!, { target: { value: 'hello' } });
    fireEvent.click(screen.getByText('Open with this key'));
    expect((await screen.findByRole('alert')).textContent).toBe('This is not a Recovery Key. Check the code, or choose the Recovery Key file.');
    fireEvent.change(document.querySelector('textarea[name=recoveryText]')!, { target: { value: 'ZLM-AAAAA' } });
    fireEvent.click(screen.getByText('Open with this key'));
    fireEvent.click(await screen.findByText('Yes, bring this data back'));
    await screen.findByText('The data of Asha Stores is back.');
    expect(s.restores).toBe(1);
    expect(calls.find((c) => c.path === '/api/backup/restore/key' && c.body.text === 'ZLM-AAAAA')).toBeTruthy();
  });

  it('a backup on a pen drive is picked by its path; cancelling ends the conversation', async () => {
    const { s, calls } = restoreServer('none');
    render(<Restore />);
    fireEvent.click(await screen.findByText('Use this'));
    await screen.findByText('Yes, bring this data back');
    expect(calls.find((c) => c.path === '/api/backup/restore/pick')!.body).toEqual({ path: '/media/PEN/Zelmora Backups/a.zlmbak' });
    fireEvent.click(screen.getByText('Cancel'));
    await screen.findByText('Choose a backup file');
    expect(s.state).toBe('none');
    expect(s.restores).toBe(0);
  });
});

describe('Backups', () => {
  afterEach(cleanup);

  const status = {
    last: { name: 'manual-20250301-140509.zlmbak', kind: 'manual', created, size: 3 << 20, customer: 0, product: '' },
    outsideAt: '',
    drives: [{ path: '/media/PEN/', label: 'PEN', free: 4 << 30, size: 8 << 30, known: true }],
    backups: [{ name: 'manual-20250301-140509.zlmbak', kind: 'manual', created, size: 3 << 20, customer: 0, product: '' }],
    protected: false,
    recoverySavedAt: '',
    cloud: { available: true, connected: false, keySaved: false, busy: false, folder: 'Zelmora Backup', errCode: 'gd_denied' },
  };

  it('lists the backups with their downloads, makes one now and saves one on a pen drive', async () => {
    const calls = fakeServer({
      'GET /api/backup': () => ({ body: status }),
      'GET /api/backup/restore': () => ({ body: { state: 'none' } }),
      'GET /api/backup/found': () => ({ body: { drives: [], folders: [] } }),
      'POST /api/backup/make': () => ({ body: { ...status.last, name: 'manual-20250302-090000.zlmbak' } }),
      'POST /api/backup/drive': ({ body }) => ({ body: { path: `${body.drive}Zelmora Backups/Asha.zlmbak` } }),
    });
    render(<Backups />);
    const link = await screen.findByLabelText('Download manual-20250301-140509.zlmbak');
    expect(link.getAttribute('href')).toBe('/api/backup/file/manual-20250301-140509.zlmbak');
    expect(screen.getByText('3.0 MB')).toBeTruthy();
    expect(screen.getByText('Google sign-in was not completed.')).toBeTruthy();
    expect(screen.getByText(/Anyone who has this key and a backup file/)).toBeTruthy();
    expect(screen.getByText('Download the Recovery Key file').getAttribute('href')).toBe('/api/backup/recovery');
    fireEvent.click(screen.getByText('Back up now'));
    await screen.findByText('Backup manual-20250302-090000.zlmbak made.');
    fireEvent.click(screen.getByText('Save a backup on it'));
    await screen.findByText('Backup saved: /media/PEN/Zelmora Backups/Asha.zlmbak');
    expect(calls.find((c) => c.path === '/api/backup/drive')!.body).toEqual({ drive: '/media/PEN/' });
  });

  it("a phone is told the server's sentence", async () => {
    fakeServer({
      'GET /api/backup': () => ({ status: 403, body: { error: 'Backups can be taken and brought back only on the main computer.', code: 'main_only' } }),
      'GET /api/backup/restore': () => ({ status: 403, body: { error: 'Backups can be taken and brought back only on the main computer.', code: 'main_only' } }),
    });
    render(<Backups />);
    await waitFor(() => expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain('Backups can be taken and brought back only on the main computer.'));
    expect(screen.queryByText('Back up now')).toBeNull();
  });
});
