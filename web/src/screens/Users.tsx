import { useCallback, useEffect, useState } from 'react';
import { get, post, put } from '../lib/api';
import { useTopics } from '../lib/events';
import { useWords } from '../lib/i18n';
import type { Config, User } from '../lib/types';

// The rights a staff user may be given, as the server names them.
const rights = ['bills', 'items', 'parties', 'accounts', 'today', 'backdate', 'seeCost', 'export', 'discount', 'editPrice', 'editBills', 'editItems', 'newItems'];

// Users with their PINs and rights, and the sign-in mode.
export function Users({ config, onChanged }: { config: Config; onChanged: () => void }) {
  const { t } = useWords();
  const [users, setUsers] = useState<User[]>([]);
  const [error, setError] = useState('');
  const [editing, setEditing] = useState<{ id?: string; name: string; pin: string; perms: Record<string, unknown> } | null>(null);

  const load = useCallback(async () => {
    try {
      setUsers(await get<User[]>('/api/users'));
    } catch (e) {
      setError((e as Error).message);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['users'], load);

  const act = async (f: () => Promise<unknown>) => {
    try {
      await f();
      setError('');
      await load();
      onChanged();
      return true;
    } catch (e) {
      setError((e as Error).message);
      return false;
    }
  };
  const setMode = (mode: string) => act(() => put('/api/auth/mode', { mode }));
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!editing) return;
    const body = { name: editing.name, pin: editing.pin, perms: editing.perms };
    const ok = await act(() => (editing.id ? put(`/api/users/${editing.id}`, body) : post('/api/users', body)));
    if (ok) setEditing(null);
  };

  return (
    <main className="screen narrow">
      <fieldset>
        <legend>{t('loginMode')}</legend>
        {(['off', 'phones', 'all'] as const).map((m) => (
          <label key={m} className="choice">
            <input type="radio" name="mode" checked={config.auth.mode === m} onChange={() => void setMode(m)} />
            {t(m === 'off' ? 'modeOff' : m === 'phones' ? 'modePhones' : 'modeAll')}
          </label>
        ))}
      </fieldset>
      {error && <p className="error" role="alert">{error}</p>}
      <table className="list">
        <tbody>
          {users.map((u) => (
            <tr key={u.id}>
              <td>{u.name}</td>
              <td>{u.role === 'admin' ? '★' : ''}</td>
              <td>{u.hasPin ? '●●●●' : '—'}</td>
              <td>
                <button onClick={() => setEditing({ id: u.id, name: u.name, pin: '', perms: { ...(u.perms ?? {}) } })}>✎</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <button onClick={() => setEditing({ name: '', pin: '', perms: {} })}>+ {t('add')}</button>
      {editing && (
        <form onSubmit={save} className="card">
          <label>
            {t('name')}
            <input name="userName" value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} />
          </label>
          <label>
            {t('pin')}
            <input name="userPin" inputMode="numeric" maxLength={4} value={editing.pin} onChange={(e) => setEditing({ ...editing, pin: e.target.value.replace(/\D/g, '') })} />
          </label>
          <fieldset>
            <legend>{t('rights')}</legend>
            {rights.map((r) => (
              <label key={r} className="choice">
                <input
                  type="checkbox"
                  checked={Boolean(editing.perms[r])}
                  onChange={(e) => setEditing({ ...editing, perms: { ...editing.perms, [r]: e.target.checked } })}
                />
                {r}
              </label>
            ))}
          </fieldset>
          <button type="submit" className="primary">{t('save')}</button>
          <button type="button" onClick={() => setEditing(null)}>{t('cancel')}</button>
        </form>
      )}
    </main>
  );
}
