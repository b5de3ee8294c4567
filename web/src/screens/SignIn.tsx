import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { personName, useWords } from '../lib/i18n';
import type { Config, LoginUser } from '../lib/types';
import type { FirstState } from '../lib/firstscreen';

// Who is at the counter: pick a name, type the four-digit PIN on the pad or
// the keyboard. After five wrong PINs the server locks the name for a while;
// the wait is counted down here. from: the first screen's sign-in, drawn
// before React came, carried on with its name, digits, message and wait.
export function SignIn({ config, onSignedIn, from = null }: { config: Config; onSignedIn: () => void; from?: FirstState | null }) {
  const { t, lang, say } = useWords();
  const users = config.auth.users;
  const [user, setUser] = useState<LoginUser | null>(() =>
    from ? users.find((u) => u.id === from.user) ?? null : users.length === 1 ? users[0] : null);
  const [pin, setPin] = useState(from?.pin ?? '');
  const [error, setError] = useState(from?.error ?? '');
  const [wait, setWait] = useState(() => (from ? Math.max(0, Math.ceil((from.lockedUntil - Date.now()) / 1000)) : 0));
  const [reset, setReset] = useState(from?.reset ?? false);

  useEffect(() => {
    if (wait <= 0) return;
    const id = setTimeout(() => setWait(wait - 1), 1000);
    return () => clearTimeout(id);
  }, [wait]);

  const send = async (p: string) => {
    if (!user) return;
    try {
      await api('POST /api/auth/login', { body: { user: user.id, pin: p, device: navigator.userAgent.slice(0, 60) } });
      onSignedIn();
    } catch (e) {
      setPin('');
      if (e instanceof ApiError && e.code === 'pin_locked') {
        setWait(Number(e.body.wait) || 60);
        setError('');
      } else {
        setError(say(e));
      }
    }
  };
  const press = (d: string) => {
    if (wait > 0) return;
    const p = (pin + d).slice(0, 4);
    setPin(p);
    if (p.length === 4) void send(p);
  };
  // Digits typed anywhere on the page go to the PIN.
  const onKey = useRef<(e: KeyboardEvent) => void>(() => undefined);
  onKey.current = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
    if (/^\d$/.test(e.key)) press(e.key);
    else if (e.key === 'Backspace') setPin(pin.slice(0, -1));
  };
  useEffect(() => {
    const f = (e: KeyboardEvent) => onKey.current(e);
    window.addEventListener('keydown', f);
    return () => window.removeEventListener('keydown', f);
  }, []);

  if (reset) return <ResetPIN onDone={onSignedIn} onBack={() => setReset(false)} />;

  return (
    <main className="screen narrow signin">
      <h1>{t('whoAreYou')}</h1>
      <div className="users">
        {users.map((u) => (
          <button key={u.id} className={user?.id === u.id ? 'user on' : 'user'} onClick={() => { setUser(u); setPin(''); setError(''); }}>
            {personName(lang, u)}
            {(u.job === 'waiter' || u.job === 'kitchen') && <small>{t(`job.${u.job}`)}</small>}
          </button>
        ))}
      </div>
      {user && (
        <>
          <p className="pindots" aria-label={t('pin')} data-testid="pin-dots">
            {'●'.repeat(pin.length)}
            {'○'.repeat(4 - pin.length)}
          </p>
          <div className="pad">
            {['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', '⌫'].map((d, i) =>
              d === '' ? (
                <span key={i} />
              ) : (
                <button key={i} type="button" disabled={wait > 0} onClick={() => (d === '⌫' ? setPin(pin.slice(0, -1)) : press(d))}>
                  {d}
                </button>
              ),
            )}
          </div>
        </>
      )}
      {wait > 0 && <p className="error" role="alert">{t('wait', wait)}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      {config.auth.main && (
        <button className="link" onClick={() => setReset(true)}>
          {t('forgotPin')}
        </button>
      )}
    </main>
  );
}

// The owner's forgotten PIN, with the shop's Recovery Key (main computer only).
function ResetPIN({ onDone, onBack }: { onDone: () => void; onBack: () => void }) {
  const { t } = useWords();
  const [text, setText] = useState('');
  const [pin, setPin] = useState('');
  const calls = useCalls();
  const readFile = async (f: File | undefined) => {
    if (f) setText(await f.text());
  };
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    await calls.run(() => api('POST /api/auth/reset', { body: { text, pin } }), onDone);
  };
  return (
    <main className="screen narrow">
      <form onSubmit={submit}>
        <label>
          {t('recoveryKey')}
          <textarea name="recovery" value={text} onChange={(e) => setText(e.target.value)} rows={3} />
        </label>
        <input type="file" accept=".txt,text/plain" onChange={(e) => void readFile(e.target.files?.[0])} />
        <label>
          {t('newPin')}
          <input name="newPin" inputMode="numeric" maxLength={4} value={pin} onChange={(e) => setPin(e.target.value.replace(/\D/g, ''))} />
        </label>
        <CallError calls={calls} />
        <button type="submit" className="primary">{t('resetPin')}</button>
        <button type="button" className="link" onClick={onBack}>{t('cancel')}</button>
      </form>
    </main>
  );
}
