import { useCallback, useEffect, useState } from 'react';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, useWords, type Lang } from '../lib/i18n';
import type { BackupStatus } from '../lib/types-office';
import { Restore } from './Restore';

// A size in bytes as people read it.
export function sizeText(n: number): string {
  if (n >= 1 << 30) return `${(n / (1 << 30)).toFixed(1)} GB`;
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

// A stored time in the screen's language; empty stays empty.
export function timeText(s: string | undefined, lang: Lang): string {
  if (!s) return '';
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? s : d.toLocaleString(lang === 'en' ? 'en-IN' : lang);
}

// The company's backups: the list with downloads, a backup now, pen
// drives, the Recovery Key file, Google Drive, and bringing a backup back.
export function Backups() {
  const { t, lang } = useWords();
  const [st, setSt] = useState<BackupStatus | null>(null);
  const [note, setNote] = useState('');
  const reading = useCalls();
  const acting = useCalls();
  const busy = acting.busy;

  const { run } = reading;
  const load = useCallback(() => run(() => api('GET /api/backup'), setSt), [run]);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['backup'], load);

  const act = async (f: () => Promise<string>) => {
    setNote('');
    await acting.run(f, setNote);
    await load();
  };
  const makeNow = () => act(async () => {
    const e = await api('POST /api/backup/make');
    return t('backupMade', e.name);
  });
  const toDrive = (drive: string) => act(async () => {
    const r = await api('POST /api/backup/drive', { body: { drive } });
    return t('backupOnDrive', r.path);
  });
  const linkDrive = () => act(async () => {
    const r = await api('POST /api/backup/gdrive/start');
    window.open(r.url, '_blank', 'noopener');
    return t('gdriveOpened');
  });
  const cloudNow = () => act(async () => {
    await api('POST /api/backup/gdrive/now');
    return t('gdriveCopying');
  });
  const cloudOff = () => act(async () => {
    await api('POST /api/backup/gdrive/off');
    return t('gdriveOffDone');
  });

  const cloud = st?.cloud;
  const cloudErr = cloud?.errCode && isWordKey(`gd.${cloud.errCode}`) ? t(`gd.${cloud.errCode}` as 'gd.gd_failed') : '';

  return (
    <main className="screen narrow office">
      <CallError calls={acting.error ? acting : reading} />
      {note && <p className="ok" role="status">{note}</p>}
      {st && (
        <>
          <section className="card">
            <h2>{t('backupsTitle')}</h2>
            <p>{st.last ? t('lastBackup', timeText(st.last.created, lang)) : t('noBackupYet')}</p>
            <button className="primary" disabled={busy} onClick={() => void makeNow()}>{t('backupNow')}</button>
            <table className="list backups">
              <thead>
                <tr>
                  <th>{t('made')}</th>
                  <th>{t('backupKind')}</th>
                  <th className="num">{t('size')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {st.backups.map((b) => (
                  <tr key={b.name}>
                    <td>{timeText(b.created, lang)}</td>
                    <td>{isWordKey(`bk.${b.kind}`) ? t(`bk.${b.kind}` as 'bk.manual') : b.kind}</td>
                    <td className="num">{sizeText(b.size)}</td>
                    <td>
                      <a className="button" href={`/api/backup/file/${encodeURIComponent(b.name)}`} download aria-label={`${t('downloadFile')} ${b.name}`}>
                        ⭳
                      </a>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>

          <section className="card">
            <h2>{t('penDrives')}</h2>
            <p className="hint">{st.outsideAt ? t('lastOnDrive', timeText(st.outsideAt, lang)) : t('neverOnDrive')}</p>
            {st.drives.length === 0 && <p>{t('noDrive')}</p>}
            <ul className="plain">
              {st.drives.map((d) => (
                <li key={d.path} className="row">
                  <span>
                    {d.label} <small className="hint">{t('freeOf', sizeText(d.free), sizeText(d.size))}</small>
                  </span>
                  <button disabled={busy} onClick={() => void toDrive(d.path)}>{t('saveOnDrive')}</button>
                </li>
              ))}
            </ul>
          </section>

          <section className="card">
            <h2>{t('recoveryKey')}</h2>
            <p>{st.protected ? t('keyProtected') : t('keyNotProtected')}</p>
            <p className="hint">{st.recoverySavedAt ? t('keySavedAt', timeText(st.recoverySavedAt, lang)) : t('keyNeverSaved')}</p>
            <div className="advice">
              <p>{t('keyAdvice1')}</p>
              <p>{t('keyAdvice2')}</p>
              <p><strong>{t('keyAdvice3')}</strong></p>
            </div>
            <a className="button" href="/api/backup/recovery" download>
              {t('downloadKey')}
            </a>
          </section>

          {cloud && (
            <section className="card">
              <h2>{t('gdrive')}</h2>
              {!cloud.available && <p>{t('gd.gd_unset')}</p>}
              {cloud.available && !cloud.connected && (
                <>
                  <p>{t('gdriveWhy', cloud.folder)}</p>
                  <button className="primary" disabled={busy} onClick={() => void linkDrive()}>{t('gdriveLink')}</button>
                </>
              )}
              {cloud.connected && (
                <>
                  <p>{t('gdriveLinked', cloud.email ?? '', cloud.folder)}</p>
                  <p className="hint">{cloud.lastAt ? t('gdriveLast', timeText(cloud.lastAt, lang)) : t('gdriveNever')}</p>
                  {cloud.busy && <p className="hint">{t('gdriveCopying')}</p>}
                  <div className="toolbar">
                    <button disabled={busy || cloud.busy} onClick={() => void cloudNow()}>{t('gdriveNow')}</button>
                    <button disabled={busy} onClick={() => void cloudOff()}>{t('gdriveOff')}</button>
                  </div>
                </>
              )}
              {cloudErr && <p className="error">{cloudErr}{cloud.errAt ? ` (${timeText(cloud.errAt, lang)})` : ''}</p>}
            </section>
          )}
        </>
      )}
      <Restore />
    </main>
  );
}
