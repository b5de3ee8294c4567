import { useCallback, useEffect, useState } from 'react';
import { ApiError } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, useWords } from '../lib/i18n';
import type { Config } from '../lib/types';
import type { RemoteInfo, SupportList, SupportTicket, UpdateStatus } from '../lib/types-office';
import { timeText } from './Backups';
import { Switching, updateError } from '../components/OfficeBars';

// The software itself: its version and updates, opening the shop from
// outside, and questions to the maker.
export function Software({ config }: { config: Config }) {
  return (
    <main className="screen narrow office">
      <UpdateBox product={config.product} />
      <RemoteBox />
      <SupportBox config={config} />
    </main>
  );
}

export function UpdateBox({ product }: { product: Config['product'] }) {
  const { t, lang } = useWords();
  const [st, setSt] = useState<UpdateStatus | null>(null);
  const [noService, setNoService] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const [asking, setAsking] = useState(false);
  const [back, setBack] = useState(false);
  const [switching, setSwitching] = useState<'' | 'apply' | 'back'>('');
  const error = failure ? updateError(failure, t) : '';
  const setError = (e: unknown) => setFailure(e || null);

  const load = useCallback(async () => {
    try {
      setSt(await api('GET /api/update'));
    } catch (e) {
      // Without an update service the version is still shown, with why nothing updates.
      if (e instanceof ApiError && e.status === 404) setNoService(true);
      else setFailure(e);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['update'], load);
  // While a check or a download runs, its progress is asked for.
  const moving = st?.state === 'checking' || st?.state === 'downloading';
  useEffect(() => {
    if (!moving) return;
    const id = setInterval(() => void load(), 1500);
    return () => clearInterval(id);
  }, [moving, load]);

  const act = async (route: UpdateStep, after: '' | 'apply' | 'back' = '') => {
    setAsking(true);
    try {
      setSt(await api(route));
      setError('');
      if (after) setSwitching(after);
    } catch (e) {
      setError(e);
    } finally {
      setAsking(false);
      setBack(false);
    }
  };

  if (switching) return <Switching from={st?.version ?? ''} back={switching === 'back'} />;
  const edition = product.edition ? t('updEdition', product.edition) : '';
  if (!st || (!st.enabled && !st.notice && !st.previous)) {
    return (
      <section className="card updatebox">
        <h2>{t('updTitle')}</h2>
        <p>{t('updCurrent', st?.version || product.version)}</p>
        {edition && <p>{edition}</p>}
        {(noService || st) && <p className="hint">{t('updNoService')}</p>}
        {error && <p className="error" role="alert">{error}</p>}
      </section>
    );
  }
  const ready = st.state === 'ready' && !!st.latest;
  const pct = st.size ? Math.min(100, Math.round(((st.done ?? 0) * 100) / st.size)) : 0;
  const errText = st.state === 'error' && st.error ? t(st.error === 'bad_file' ? 'updErrBadFile' : st.error === 'disk' ? 'updErrDisk' : 'updErrOffline') : '';
  const notice = st.notice === 'updated' ? t('updNUpdated', st.version) : st.notice === 'failed' ? t('updNFailed', st.noticeVersion ?? '') : st.notice === 'rolledback' ? t('updNRolledBack', st.noticeVersion ?? '') : '';
  return (
    <section className="card updatebox">
      <h2>{t('updTitle')}</h2>
      <p>{t('updCurrent', st.version)}</p>
      {edition && <p>{edition}</p>}
      {notice && (
        <p className={st.notice === 'updated' ? 'ok' : 'warn'} role="status">
          {st.notice === 'updated' ? '✓ ' : '⚠ '}
          {notice}{' '}
          <button className="link" onClick={() => void act('POST /api/update/seen')}>{t('ok')}</button>
        </p>
      )}
      {st.state === 'checking' && <p className="hint" aria-live="polite">{t('updChecking')}</p>}
      {st.state === 'downloading' && <p className="hint" aria-live="polite">{t('updDownloading', st.latest ?? '', pct)}</p>}
      {errText && <p className="warn">{errText}</p>}
      {ready && (
        <>
          <p>{t('updReady', st.latest ?? '')}</p>
          <p className="hint">{t('updReadyNote')}</p>
        </>
      )}
      {st.enabled && !ready && (st.state === '' || st.state === 'error') && st.checked && !st.latest && <p className="ok">✓ {t('updNewest')}</p>}
      {st.checked && <p className="hint">{t('updChecked', timeText(st.checked, lang))}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      <div className="toolbar">
        {ready && st.main && (
          <button className="primary" disabled={asking} onClick={() => void act('POST /api/update/apply', 'apply')}>
            {st.skipped ? t('updTryAgain', st.latest ?? '') : t('updNow')}
          </button>
        )}
        {st.enabled && !ready && !moving && (
          <button disabled={asking} onClick={() => void act('POST /api/update/check')}>{t('updCheck')}</button>
        )}
        {st.previous && st.main && <button disabled={asking} onClick={() => setBack(true)}>↩ {t('updBack', st.previous)}</button>}
      </div>
      {!st.main && (ready || st.previous) && <p className="hint">{t('updMainOnly')}</p>}
      {back && st.previous && (
        <div role="dialog" aria-label={t('updBack', st.previous)} className="card inner">
          <h3>{t('updBack', st.previous)}</h3>
          <p>{t('updBackHelp')}</p>
          <p className={st.losesWork ? 'warn' : ''}>{st.losesWork ? t('updBackLoses') : t('updBackKeep')}</p>
          <div className="toolbar">
            <button onClick={() => setBack(false)}>{t('cancel')}</button>
            <button className="danger" disabled={asking} onClick={() => void act('POST /api/update/rollback', 'back')}>{t('updBackYes')}</button>
          </div>
        </div>
      )}
    </section>
  );
}

const remoteEvents = ['on', 'off', 'login', 'asked', 'wrong_pin', 'locked', 'not_allowed', 'approved', 'removed', 'refused'];

export function RemoteBox() {
  const { t, lang } = useWords();
  const [info, setInfo] = useState<RemoteInfo | null>(null);
  // The rounds that read the state and the owner's answers fail apart: a
  // round coming back never hides why an answer failed.
  const reading = useCalls();
  const acting = useCalls();
  const busy = acting.busy;
  const [copied, setCopied] = useState(false);

  const { run } = reading;
  const load = useCallback(() => void run(() => api('GET /api/remote'), setInfo), [run]);
  useEffect(() => {
    void load();
    const id = setInterval(() => void load(), 10_000);
    const focus = () => void load();
    window.addEventListener('focus', focus);
    return () => {
      clearInterval(id);
      window.removeEventListener('focus', focus);
    };
  }, [load]);
  useTopics(['remote'], load);

  const act = (f: () => Promise<RemoteInfo>) => acting.run(f, setInfo);
  const failed = acting.error ? acting : reading;
  if (!info) return <CallError calls={reading} />;
  if (!info.possible) {
    return (
      <section className="card remote">
        <h2>{t('remTitle')}</h2>
        <p data-state="off">{t('remOff')}</p>
        <p className="hint">{t('remImpossible')}</p>
      </section>
    );
  }
  const st = info.status;
  const state = !info.enabled ? t('remOff') : st.online ? t('remOnline') : st.error ? (st.error === 'offline' ? t('remNoInternet') : t('remServer')) : t('remJoining');
  const waiting = info.devices.filter((d) => !d.approved);
  const approved = info.devices.filter((d) => d.approved);
  return (
    <section className="card remote">
      <h2>{t('remTitle')}</h2>
      <label className="choice">
        <input type="checkbox" name="remoteOn" checked={info.enabled} disabled={busy || (!info.enabled && !info.main)}
          onChange={(e) => void act(() => api('PUT /api/remote', { body: { on: e.target.checked } }))} />
        {t('remSwitch')}
      </label>
      {!info.enabled && !info.main && <p className="hint">{t('remMainOnly')}</p>}
      <p data-state={st.online ? 'online' : info.enabled ? 'on' : 'off'}>{state}</p>
      <CallError calls={failed} />
      {info.enabled && st.url && (
        <p className="row">
          <code className="remoteurl">{st.url}</code>
          <button onClick={() => void navigator.clipboard?.writeText(st.url ?? '').then(() => setCopied(true))}>{copied ? t('copied') : t('copy')}</button>
        </p>
      )}
      {waiting.length > 0 && <h3>{t('remWaiting')}</h3>}
      <ul className="plain">
        {waiting.map((d) => (
          <li key={d.id} className="row">
            <span>{t('remWants', d.user, d.device)} <small className="hint">{d.ip}</small></span>
            <span>
              <button className="primary" disabled={busy} onClick={() => void act(() => api('POST /api/remote/devices/{id}/approve', { params: { id: d.id } }))}>{t('remLetIn')}</button>{' '}
              <button disabled={busy} onClick={() => void act(() => fetchDelete(d.id))}>{t('remNo')}</button>
            </span>
          </li>
        ))}
      </ul>
      {approved.length > 0 && <h3>{t('remDevices')}</h3>}
      <ul className="plain">
        {approved.map((d) => (
          <li key={d.id} className="row">
            <span>{d.user} · {d.device} <small className="hint">{timeText(d.seen || d.since, lang)}</small></span>
            <button disabled={busy} onClick={() => void act(() => fetchDelete(d.id))}>{t('remLogOut')}</button>
          </li>
        ))}
      </ul>
      {info.log.length > 0 && (
        <details>
          <summary>{t('remDiary')}</summary>
          <table className="list">
            <tbody>
              {info.log.map((e, i) => (
                <tr key={i}>
                  <td>{timeText(e.at, lang)}</td>
                  <td>{remoteEvents.includes(e.event) && isWordKey(`remEv.${e.event}`) ? t(`remEv.${e.event}` as 'remEv.on') : e.event}</td>
                  <td>{[e.user, e.device, e.ip].filter(Boolean).join(' · ')}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
    </section>
  );
}

const fetchDelete = (id: string) => api('DELETE /api/remote/devices/{id}', { params: { id } });

type UpdateStep = 'POST /api/update/seen' | 'POST /api/update/apply' | 'POST /api/update/check' | 'POST /api/update/rollback';

const topics = ['problem', 'question', 'idea'] as const;

export function SupportBox({ config }: { config: Config }) {
  const { t, lang, say } = useWords();
  const [list, setList] = useState<SupportList | null>(null);
  const [open, setOpen] = useState<SupportTicket | null>(null);
  const [busy, setBusy] = useState(false);
  const [topic, setTopic] = useState<(typeof topics)[number]>('problem');
  const [body, setBody] = useState('');
  const [reply, setReply] = useState('');
  const [phone, setPhone] = useState((config.company.phone ?? '').replace(/\D/g, '').slice(-10));
  const [agreed, setAgreed] = useState(false);
  const [gone, setGone] = useState(false);

  // Kept as it came, so a change of language rewords it.
  const [failure, setFailure] = useState<unknown>(null);
  const load = useCallback(async () => {
    try {
      setList(await api('GET /api/support'));
      setFailure(null);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404 && !e.code) setGone(true);
      else setFailure(e);
    }
  }, []);
  useEffect(() => {
    void load();
    const id = setInterval(() => void load(), 60_000);
    return () => clearInterval(id);
  }, [load]);
  useTopics(['support'], load);
  // A booked call waits for its payment: the ticket is asked again until the call is set.
  const waitingCall = !!open?.payAsked && !open.callback;
  useEffect(() => {
    if (!waitingCall || !open) return;
    const id = setInterval(() => void openTicket(open.id), 5000);
    return () => clearInterval(id);
  }, [waitingCall, open?.id]);

  const openTicket = async (id: number) => {
    try {
      const r = await api('GET /api/support/{id}', { params: { id: String(id) } });
      setOpen((o) => ({ ...r.ticket, payAsked: o?.id === id ? o.payAsked : false }));
      setFailure(null);
    } catch (e) {
      setFailure(e);
    }
  };
  const act = async (f: () => Promise<void>) => {
    setBusy(true);
    try {
      await f();
      setFailure(null);
    } catch (e) {
      setFailure(e);
    } finally {
      setBusy(false);
    }
  };
  const ask = () => act(async () => {
    const r = await api('POST /api/support', { body: { topic, body: body.trim() } });
    setBody('');
    setOpen(r.ticket);
    await load();
  });
  const answer = () => open && act(async () => {
    const r = await api('POST /api/support/{id}/reply', { params: { id: String(open.id) }, body: { body: reply.trim() } });
    setReply('');
    setOpen(r.ticket);
  });
  const close = () => open && act(async () => {
    const r = await api('POST /api/support/{id}/close', { params: { id: String(open.id) } });
    setOpen(r.ticket);
    await load();
  });
  const book = () => open && act(async () => {
    const r = await api('POST /api/support/{id}/callback', { params: { id: String(open.id) }, body: { phone } });
    if (r.payUrl) window.open(r.payUrl, '_blank', 'noopener');
    setOpen((o) => (r.ticket ? { ...r.ticket, payAsked: true } : o && { ...o, payAsked: true }));
  });

  if (gone) {
    return (
      <section className="card support">
        <h2>{t('supTitle')}</h2>
        <p className="hint">{t('supNoServer')}</p>
      </section>
    );
  }
  const shownError = (failure ? (failure instanceof ApiError && failure.code === 'offline' ? t('supOffline') : say(failure)) : '');
  const fee = ((list?.callbackFee ?? open?.callbackFee ?? 0) / 100).toFixed(2);
  return (
    <section className="card support">
      <h2>{t('supTitle')}{list && list.unread > 0 ? ` (${list.unread})` : ''}</h2>
      {shownError && <p className="error" role="alert">{shownError}</p>}
      {list && (
        <ul className="plain">
          {list.tickets.map((k) => (
            <li key={k.id} className="row">
              <button className="link" onClick={() => void openTicket(k.id)}>
                #{k.id} {k.subject} {k.unread > 0 && <strong>({k.unread})</strong>}
              </button>
              <small className="hint">{isWordKey(`supSt.${k.status}`) ? t(`supSt.${k.status}` as 'supSt.open') : k.status} · {timeText(k.updated, lang)}</small>
            </li>
          ))}
        </ul>
      )}
      {open ? (
        <div className="card inner ticket">
          <h3>#{open.id} {open.subject}</h3>
          {open.messages.map((m) => (
            <div key={m.id} className={m.byShop ? 'msg mine' : 'msg theirs'}>
              <small className="hint">{m.byShop ? t('supYou') : t('supTeam')} · {timeText(m.at, lang)}</small>
              <p className="wabody">{m.body}</p>
            </div>
          ))}
          {open.status !== 'closed' && (
            <>
              <label>
                {t('supReply')}
                <textarea name="supReply" rows={3} maxLength={2000} value={reply} onChange={(e) => setReply(e.target.value)} />
              </label>
              <div className="toolbar">
                <button className="primary" disabled={busy || reply.trim().length < 5} onClick={() => void answer()}>{t('supSend')}</button>
                <button disabled={busy} onClick={() => void close()}>{t('supClose')}</button>
              </div>
              {open.callback ? (
                <p className="ok">{t('supCallBooked', open.phone ?? '')}</p>
              ) : (
                <fieldset>
                  <legend>{t('supCall')}</legend>
                  <label>
                    {t('mobileNo')}
                    <input name="supPhone" inputMode="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
                  </label>
                  <label className="choice">
                    <input type="checkbox" name="feeAgreed" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
                    {t('supFee', fee)}
                  </label>
                  <button disabled={busy || !agreed || !/^\d{10}$/.test(phone)} onClick={() => void book()}>{t('supBook')}</button>
                </fieldset>
              )}
            </>
          )}
          <button className="link" onClick={() => setOpen(null)}>{t('close')}</button>
        </div>
      ) : (
        <div className="newticket">
          <label>
            {t('supTopic')}
            <select name="supTopic" value={topic} onChange={(e) => setTopic(e.target.value as (typeof topics)[number])}>
              {topics.map((x) => (
                <option key={x} value={x}>{t(`supTopic.${x}`)}</option>
              ))}
            </select>
          </label>
          <label>
            {t('supQuestion')}
            <textarea name="supBody" rows={4} maxLength={2000} value={body} onChange={(e) => setBody(e.target.value)} />
          </label>
          <button className="primary" disabled={busy || body.trim().length < 5} onClick={() => void ask()}>{t('supSend')}</button>
        </div>
      )}
    </section>
  );
}
