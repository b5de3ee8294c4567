import { useCallback, useEffect, useState } from 'react';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, useWords } from '../lib/i18n';
import type { FoundBackups, RestoreReply, ShopInfo } from '../lib/types-office';
import { sizeText, timeText } from './Backups';

// Bringing data back from a backup, one step at a time: choose the backup,
// give its key when this computer lacks it, see what it holds, say yes.
// Each step is where the main computer says the conversation stands, so a
// reload (or a second window) goes on at the same step.
export function Restore() {
  const { t, lang } = useWords();
  const [reply, setReply] = useState<RestoreReply | null>(null);
  const [found, setFound] = useState<FoundBackups | null>(null);
  const reading = useCalls();
  const acting = useCalls();
  const busy = acting.busy;
  const [keyText, setKeyText] = useState('');
  const [code, setCode] = useState('');
  const [restored, setRestored] = useState<ShopInfo | null>(null);

  const { run } = reading;
  const load = useCallback(
    () =>
      run(async () => {
        const r = await api('GET /api/backup/restore');
        // An e-mailed code is not kept by the main computer: while this
        // screen knows one was sent, it keeps asking for it.
        setReply((old) => (r.state === 'key' && old?.state === 'code' ? old : r));
        if (r.state === 'none') setFound(await api('GET /api/backup/found'));
      }),
    [run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['backup'], load);

  const step = (f: () => Promise<RestoreReply>) => acting.run(f, setReply);
  const uploadFile = (file: File) => step(() => api('POST /api/backup/restore/upload', { body: file }));
  const pick = (body: { path?: string; folder?: string }) => step(() => api('POST /api/backup/restore/pick', { body }));
  const giveKey = () => step(() => api('POST /api/backup/restore/key', { body: { text: keyText } }));
  const askCode = () => step(() => api('POST /api/backup/restore/code'));
  const giveCode = () => step(() => api('POST /api/backup/restore/verify', { body: { code: code.trim() } }));
  const cancel = () =>
    acting.run(
      () => api('POST /api/backup/restore/cancel'),
      () => {
        setKeyText('');
        setCode('');
        setReply(null);
        void load();
      },
    );
  const confirm = async () => {
    const r = await acting.run(() => api('POST /api/backup/restore/confirm'), (a) => setRestored(a.info));
    // A refused restore may have moved the conversation on.
    if (!r) await load();
  };

  // The key file chosen instead of typed: its text carries the key.
  const keyFile = async (f: File) => setKeyText(await f.text());

  const reason = reply?.reason && isWordKey(`rk.${reply.reason}`) ? t(`rk.${reply.reason}` as 'rk.no_key') : reply?.reason ? t('rk.server') : '';

  return (
    <section className="card restore">
      <h2>{t('restoreTitle')}</h2>
      <CallError calls={acting.error ? acting : reading} />
      {restored && (
        <div role="status">
          <p className="ok">{t('restoredDone', restored.shop ?? '')}</p>
          <button className="primary" onClick={() => window.location.reload()}>{t('openRestored')}</button>
        </div>
      )}
      {!restored && reply?.state === 'none' && (
        <>
          <p className="hint">{t('restoreWhy')}</p>
          {found && found.drives.length + found.folders.length > 0 && (
            <ul className="plain">
              {found.drives.map((d) => (
                <li key={d.path} className="row">
                  <span>{d.drive}: {d.name} <small className="hint">{timeText(d.created, lang)} · {sizeText(d.size)}</small></span>
                  <button disabled={busy} onClick={() => void pick({ path: d.path })}>{t('useThis')}</button>
                </li>
              ))}
              {found.folders.map((f) => (
                <li key={f.name} className="row">
                  <span>{t('setAside', timeText(f.created, lang))} <small className="hint">{sizeText(f.size)}</small></span>
                  <button disabled={busy} onClick={() => void pick({ folder: f.name })}>{t('useThis')}</button>
                </li>
              ))}
            </ul>
          )}
          <label className="button">
            {t('chooseBackup')}
            <input type="file" name="backupFile" hidden
              onChange={(e) => {
                const f = e.target.files?.[0];
                e.target.value = '';
                if (f) void uploadFile(f);
              }} />
          </label>
        </>
      )}
      {!restored && (reply?.state === 'key' || reply?.state === 'code') && (
        <div className="steps">
          <p>{t('restoreOf', timeText(reply.created, lang))}</p>
          {reply.state === 'code' ? (
            <>
              <p>{t('codeSent', reply.email ?? '')}</p>
              <label>
                {t('emailCode')}
                <input name="restoreCode" inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
              </label>
              <div className="toolbar">
                <button className="primary" disabled={busy || !code.trim()} onClick={() => void giveCode()}>{t('checkCode')}</button>
                <button disabled={busy} onClick={() => void askCode()}>{t('sendCodeAgain')}</button>
              </div>
            </>
          ) : (
            <>
              {reason && <p className="warn">{reason}</p>}
              {(reply.reason === 'offline' || reply.reason === 'server' || !reply.reason) && (
                <button disabled={busy} onClick={() => void askCode()}>{t('sendCode')}</button>
              )}
            </>
          )}
          <h3>{t('orRecoveryKey')}</h3>
          <label>
            {t('recoveryKey')}
            <textarea name="recoveryText" rows={3} value={keyText} onChange={(e) => setKeyText(e.target.value)} placeholder="ZLM-XXXXX-…" />
          </label>
          <div className="toolbar">
            <label className="button">
              {t('chooseKeyFile')}
              <input type="file" name="keyFile" accept=".txt,text/plain" hidden
                onChange={(e) => {
                  const f = e.target.files?.[0];
                  e.target.value = '';
                  if (f) void keyFile(f);
                }} />
            </label>
            <button className="primary" disabled={busy || !keyText.trim()} onClick={() => void giveKey()}>{t('openWithKey')}</button>
          </div>
          <button className="link" disabled={busy} onClick={() => void cancel()}>{t('cancel')}</button>
        </div>
      )}
      {!restored && reply?.state === 'ready' && (
        <div className="steps">
          <p>{t('restoreOf', timeText(reply.created, lang))}</p>
          <dl className="totals shopinfo">
            <dt>{t('shopName')}</dt>
            <dd>{reply.info?.shop ?? ''}</dd>
            <dt>{t('bills')}</dt>
            <dd>{reply.info?.bills ?? 0}</dd>
            <dt>{t('lastBillOn')}</dt>
            <dd>{reply.info?.lastBill ?? '—'}</dd>
            <dt>{t('items')}</dt>
            <dd>{reply.info?.items ?? 0}</dd>
            <dt>{t('parties')}</dt>
            <dd>{reply.info?.parties ?? 0}</dd>
          </dl>
          <p className="warn">{t('restoreWarn')}</p>
          <div className="toolbar">
            <button className="danger" disabled={busy} onClick={() => void confirm()}>{t('restoreYes')}</button>
            <button disabled={busy} onClick={() => void cancel()}>{t('cancel')}</button>
          </div>
        </div>
      )}
    </section>
  );
}
