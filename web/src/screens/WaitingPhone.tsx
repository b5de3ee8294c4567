import { useEffect } from 'react';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import '../components/officeBars.css';

// A phone signed in from outside by someone other than the owner waits until
// the owner lets it in. The sign-in information is asked for again every few
// seconds, so the page goes on by itself once the owner says yes.
export function WaitingPhone({ name, onCheck }: { name: string; onCheck: () => Promise<void> }) {
  const { t } = useWords();
  const calls = useCalls();
  const { busy } = calls;
  useEffect(() => {
    const id = setInterval(() => void onCheck(), 4000);
    return () => clearInterval(id);
  }, [onCheck]);
  const signOut = () =>
    calls.run(async () => {
      await api('POST /api/auth/logout');
      await onCheck();
    });
  return (
    <main className="screen narrow waitingphone">
      <h1 className="big">{t('remWaitTitle', name)}</h1>
      <p>{t('remWaitNote')}</p>
      <CallError calls={calls} />
      <button disabled={busy} onClick={() => void signOut()}>{t('signOut')}</button>
    </main>
  );
}
