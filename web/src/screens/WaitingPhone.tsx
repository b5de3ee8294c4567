import { useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import '../components/officeBars.css';

// A phone signed in from outside by someone other than the owner waits until
// the owner lets it in. The sign-in information is asked for again every few
// seconds, so the page goes on by itself once the owner says yes.
export function WaitingPhone({ name, onCheck }: { name: string; onCheck: () => Promise<void> }) {
  const { t } = useWords();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const id = setInterval(() => void onCheck(), 4000);
    return () => clearInterval(id);
  }, [onCheck]);
  const signOut = async () => {
    setBusy(true);
    try {
      await api('POST /api/auth/logout');
      await onCheck();
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <main className="screen narrow waitingphone">
      <h1 className="big">{t('remWaitTitle', name)}</h1>
      <p>{t('remWaitNote')}</p>
      {error && <p className="error" role="alert">{error}</p>}
      <button disabled={busy} onClick={() => void signOut()}>{t('signOut')}</button>
    </main>
  );
}
