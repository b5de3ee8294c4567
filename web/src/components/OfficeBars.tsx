import { useCallback, useEffect, useState } from 'react';
import { ApiError, OfflineError } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { useWords, type WordKey } from '../lib/i18n';
import type { RemoteInfo, UpdateStatus } from '../lib/types-office';
import './officeBars.css';

// The bars above the owner's screens: a new version or an update's outcome,
// and phones waiting to be let in from outside.

// An update refusal in the user's words where the screen has its own.
export function updateError(e: unknown, t: (k: WordKey) => string): string {
  if (e instanceof OfflineError) return t('cantReach');
  if (e instanceof ApiError) {
    if (e.code === 'main_only') return t('updMainOnly');
    if (e.code === 'busy') return t('updBusy');
    if (e.code === 'not_ready' || e.code === 'no_rollback') return t('updNotNow');
  }
  return (e as Error).message;
}

// The program switches over: the page comes back once it answers again with
// another version, or answers after a gap, or after five minutes.
export function Switching({ from, back }: { from: string; back: boolean }) {
  const { t } = useWords();
  useEffect(() => {
    const started = Date.now();
    let gap = false;
    const id = setInterval(() => {
      fetch('/api/health', { cache: 'no-store' })
        .then((r) => r.json())
        .then((h: { version?: string }) => {
          if ((h.version && h.version !== from) || gap || Date.now() - started > 300_000) window.location.reload();
        })
        .catch(() => {
          gap = true;
        });
    }, 2000);
    return () => clearInterval(id);
  }, [from]);
  return (
    <div className="card switching cover" role="status">
      <div className="spinner" aria-hidden="true" />
      <p>{t(back ? 'updGoingBack' : 'updApplying')}</p>
      <p className="hint">{t('updApplyingNote')}</p>
    </div>
  );
}

// The version put off with "Later" stays put off while this browser tab lives.
const laterKey = 'zlm.update.later';

export function UpdateBanner() {
  const { t } = useWords();
  const [st, setSt] = useState<UpdateStatus | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [asking, setAsking] = useState(false);
  const [later, setLater] = useState(() => sessionStorage.getItem(laterKey) ?? '');
  const [switching, setSwitching] = useState(false);

  const load = useCallback(async () => {
    try {
      setSt(await api('GET /api/update'));
    } catch {
      // The banner only tells what the status says; a status that cannot be
      // read (no update service, the main computer away) shows nothing here,
      // and the settings' box says why.
    }
  }, []);
  useEffect(() => {
    void load();
    const id = setInterval(() => void load(), 10 * 60_000);
    return () => clearInterval(id);
  }, [load]);
  useTopics(['update'], load);

  const act = async (route: 'POST /api/update/seen' | 'POST /api/update/apply', thenSwitch: boolean) => {
    setAsking(true);
    try {
      setSt(await api(route));
      setFailure(null);
      if (thenSwitch) setSwitching(true);
    } catch (e) {
      setFailure(e);
    } finally {
      setAsking(false);
    }
  };

  if (switching) return <Switching from={st?.version ?? ''} back={false} />;
  if (!st || !st.main) return null;
  const error = failure ? <p className="error" role="alert">{updateError(failure, t)}</p> : null;
  if (st.notice) {
    const updated = st.notice === 'updated';
    const sentence = updated ? t('updNUpdated', st.version) : st.notice === 'failed' ? t('updNFailed', st.noticeVersion ?? '') : t('updNRolledBack', st.noticeVersion ?? '');
    return (
      <div className={`officebar ${updated ? 'ok' : 'warn'}`} role="status" data-testid="updateBanner">
        <span>{updated ? '✓ ' : '⚠ '}{sentence}</span>
        <button disabled={asking} onClick={() => void act('POST /api/update/seen', false)}>{t('ok')}</button>
        {error}
      </div>
    );
  }
  const v = st.latest ?? '';
  if (st.state !== 'ready' || !v || st.skipped || v === later) return null;
  return (
    <div className="officebar" role="status" data-testid="updateBanner">
      <span>{t('updBanner', v)}</span>
      <span className="barbuttons">
        <button disabled={asking} onClick={() => {
          sessionStorage.setItem(laterKey, v);
          setLater(v);
        }}>{t('updLater')}</button>
        <button className="primary" disabled={asking} onClick={() => void act('POST /api/update/apply', true)}>{t('updBannerBtn')}</button>
      </span>
      {error}
    </div>
  );
}

// While remote access is on, the first phone waiting to come in, with the
// owner's answer at hand on every screen.
export function RemoteBar() {
  const { t } = useWords();
  const [info, setInfo] = useState<RemoteInfo | null>(null);
  const answering = useCalls();

  const load = useCallback(async () => {
    try {
      setInfo(await api('GET /api/remote'));
    } catch (e) {
      // Without remote access on this program there is nothing to show; any
      // other failure keeps what was shown, and the next round asks again.
      if (e instanceof ApiError && e.status === 404) setInfo(null);
    }
  }, []);
  useEffect(() => {
    void load();
    const id = setInterval(() => void load(), 60_000);
    return () => clearInterval(id);
  }, [load]);
  useTopics(['remote'], load);

  const answer = (f: () => Promise<RemoteInfo>) => answering.run(f, setInfo);
  const busy = answering.busy;

  if (!info || !info.enabled) return null;
  const waiting = info.devices.filter((d) => !d.approved);
  if (waiting.length === 0) return null;
  const first = waiting[0];
  const id = first.id;
  return (
    <div className="officebar" role="status" data-testid="remoteBar">
      <span>
        {t('remWants', first.user, first.device)}
        {waiting.length > 1 && <small className="hint"> {t('remMoreWaiting', waiting.length - 1)}</small>}
      </span>
      <span className="barbuttons">
        <button className="primary" disabled={busy} onClick={() => void answer(() => api('POST /api/remote/devices/{id}/approve', { params: { id } }))}>{t('remLetIn')}</button>
        <button disabled={busy} onClick={() => void answer(() => api('DELETE /api/remote/devices/{id}', { params: { id } }))}>{t('remNo')}</button>
      </span>
      <CallError calls={answering} />
    </div>
  );
}

// Both bars, for the owner; the update banner only on the main computer,
// where an update can be applied.
export function OwnerBars({ main }: { main: boolean }) {
  return (
    <>
      {main && <UpdateBanner />}
      <RemoteBar />
    </>
  );
}
