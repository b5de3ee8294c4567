import { useCallback, useEffect, useState } from 'react';
import { ApiError } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useTopics } from '../lib/events';
import { isWordKey, useWords } from '../lib/i18n';
import type { WAInfo, WAMessage, WASettings } from '../lib/types-office';
import { timeText } from './Backups';

// WhatsApp on the shop's phone: linking by QR code or pairing code, the
// link's state, the messages sent by themselves and their words, and the
// outbox with retry and cancel.
export function WhatsApp() {
  const { t, lang, say } = useWords();
  const [info, setInfo] = useState<WAInfo | null>(null);
  const [msgs, setMsgs] = useState<WAMessage[]>([]);
  const reading = useCalls();
  // A refused action stays on screen until the user acts again: the reload
  // that follows every action must not clear it.
  const [refusal, setRefusal] = useState<unknown>(null);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [phone, setPhone] = useState('');
  const [draft, setDraft] = useState<WASettings | null>(null);
  // Each QR text is a new image: the counter makes the browser fetch it.
  const [qrN, setQrN] = useState(0);

  const { run } = reading;
  const load = useCallback(
    () =>
      run(
        () => Promise.all([api('GET /api/whatsapp'), api('GET /api/whatsapp/messages', { query: { limit: 100 } })]),
        ([i, m]) => {
          setQrN((n) => n + 1);
          setInfo(i);
          setMsgs(m);
          setDraft((d) => d ?? i.settings);
        },
      ),
    [run],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['whatsapp'], load);

  const act = async (f: () => Promise<unknown>, done = '') => {
    setBusy(true);
    setRefusal(null);
    try {
      await f();
      setNote(done);
    } catch (e) {
      setNote('');
      setRefusal(e);
    } finally {
      setBusy(false);
      await load();
    }
  };
  const link = (byCode: boolean) => act(() => api('POST /api/whatsapp/link', { body: { phone: byCode ? phone : '' } }));
  const saveSettings = () => draft && act(() => api('PUT /api/whatsapp/settings', { body: draft }), t('saved'));

  if (!info) return <main className="screen narrow office"><CallError calls={reading} /></main>;
  const refused = refusal ? (refusal instanceof ApiError && refusal.code === 'unavailable' ? t('waErr.unavailable') : say(refusal)) : '';
  const st = info.status;
  const stateWord = isWordKey(`wa.${st.state}`) ? t(`wa.${st.state}` as 'wa.off') : st.state;
  const errWord = st.error ? (isWordKey(`waErr.${st.error}`) ? t(`waErr.${st.error}` as 'waErr.error') : t('waErr.error')) : '';

  return (
    <main className="screen narrow office">
      <CallError calls={reading} />
      {refused && <p className="error" role="alert">{refused}</p>}
      {note && <p className="ok" role="status">{note}</p>}
      <section className="card walink">
        <h2>{t('waTitle')}</h2>
        <p className={`wastate wa-${st.state}`} data-state={st.state}>
          {stateWord}
          {st.phone && ` · +${st.phone}`}
          {st.name && ` · ${st.name}`}
        </p>
        {st.since && <p className="hint">{t('waSince', timeText(st.since, lang))}</p>}
        {errWord && <p className="error">{errWord}</p>}
        {st.state === 'off' && (
          <>
            <p className="hint">{t('waLinkHow')}</p>
            <button className="primary" disabled={busy} onClick={() => void link(false)}>{t('waLinkQr')}</button>
            <label>
              {t('waPhone')}
              <input name="waPhone" inputMode="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
            </label>
            <button disabled={busy || !phone.trim()} onClick={() => void link(true)}>{t('waLinkCode')}</button>
          </>
        )}
        {st.state === 'linking' && (
          <>
            {st.code ? (
              <>
                <p>{t('waCodeHow')}</p>
                <p className="pairing" aria-label={t('waPairingCode')}>{st.code}</p>
              </>
            ) : st.hasQr ? (
              <>
                <p>{t('waQrHow')}</p>
                <img className="qr" alt={t('waQr')} src={`/api/whatsapp/qr?n=${qrN}`} width={264} height={264} />
              </>
            ) : (
              <p className="hint">{t('reading')}</p>
            )}
            <button disabled={busy} onClick={() => void act(() => api('POST /api/whatsapp/link/cancel'))}>{t('cancel')}</button>
          </>
        )}
        {st.state !== 'off' && st.state !== 'linking' && (
          <div className="toolbar">
            <button disabled={busy || st.state !== 'online'} onClick={() => void act(() => api('POST /api/whatsapp/test'), t('waTestQueued'))}>{t('waTest')}</button>
            <button className="danger" disabled={busy} onClick={() => window.confirm(t('waUnlinkSure')) && void act(() => api('POST /api/whatsapp/unlink'))}>{t('waUnlink')}</button>
          </div>
        )}
        <p className="hint">{t('waCounts', info.sentToday, info.cap, info.queued, info.failed)}</p>
      </section>

      {draft && (
        <section className="card wasettings">
          <h2>{t('waAutoTitle')}</h2>
          <label>
            {t('waLang')}
            <select name="waLang" value={draft.lang} onChange={(e) => setDraft({ ...draft, lang: e.target.value })}>
              <option value="">{t('waLangShop')}</option>
              <option value="en">English</option>
              <option value="hi">हिन्दी</option>
              <option value="ar">العربية</option>
            </select>
          </label>
          {info.kinds.map((k) => (
            <fieldset key={k}>
              <legend>{isWordKey(`waKind.${k}`) ? t(`waKind.${k}` as 'waKind.sale') : k}</legend>
              <label className="choice">
                <input type="checkbox" name={`auto.${k}`} checked={!!draft.auto[k]} onChange={(e) => setDraft({ ...draft, auto: { ...draft.auto, [k]: e.target.checked } })} />
                {t('waAutoSend')}
              </label>
              <label>
                {t('waWords')}
                <textarea name={`tpl.${k}`} rows={4} value={draft.templates[k] ?? ''} placeholder={info.defaults[k] ?? ''}
                  onChange={(e) => setDraft({ ...draft, templates: { ...draft.templates, [k]: e.target.value } })} />
              </label>
            </fieldset>
          ))}
          <p className="hint">{t('waWordsHint')}</p>
          <button className="primary" disabled={busy} onClick={() => void saveSettings()}>{t('save')}</button>
        </section>
      )}

      <section className="card waoutbox">
        <h2>{t('waOutbox')}</h2>
        {msgs.length === 0 && <p className="hint">{t('waNoMessages')}</p>}
        <table className="list">
          <tbody>
            {msgs.map((m) => (
              <tr key={m.id} data-state={m.state}>
                <td>
                  <strong>{m.name || `+${m.phone}`}</strong> {m.refNo && <small>{m.refNo}</small>}
                  <br />
                  <small className="hint">{timeText(m.sentAt || m.createdAt, lang)}{m.userName && ` · ${m.userName}`}{m.docName && ` · ${m.docName}`}</small>
                  <details>
                    <summary>{t('waMessage')}</summary>
                    <p className="wabody">{m.body}</p>
                  </details>
                </td>
                <td>
                  {isWordKey(`waMsg.${m.state}`) ? t(`waMsg.${m.state}` as 'waMsg.sent') : m.state}
                  {m.error && <small className="error"> {isWordKey(`waErr.${m.error}`) ? t(`waErr.${m.error}` as 'waErr.error') : m.error}</small>}
                </td>
                <td>
                  {m.state === 'failed' && <button disabled={busy} onClick={() => void act(() => api('POST /api/whatsapp/messages/{id}/retry', { params: { id: m.id } }))}>{t('retry')}</button>}
                  {m.state === 'queued' && <button disabled={busy} onClick={() => void act(() => api('POST /api/whatsapp/messages/{id}/cancel', { params: { id: m.id } }))}>{t('cancel')}</button>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </main>
  );
}

// Sending one bill (or another record) on WhatsApp from its own screen: the
// message as the main computer writes it, changed if wanted, then queued.
export function SendOnWhatsApp({ kind, refId }: { kind: string; refId: string }) {
  const { t } = useWords();
  const [open, setOpen] = useState(false);
  const [mobile, setMobile] = useState('');
  const [text, setText] = useState('');
  const [note, setNote] = useState('');
  const calls = useCalls();
  const busy = calls.busy;

  const start = () => {
    setOpen(true);
    void calls.run(
      () => api('GET /api/whatsapp/compose', { query: { kind, ref: refId } }),
      (d) => {
        setMobile(d.mobile);
        setText(d.text);
        if (!d.linked) calls.fail(t('waNotLinked'));
      },
    );
  };
  const send = () =>
    calls.run(
      () => api('POST /api/whatsapp/send', { body: { kind, ref: refId, mobile, text } }),
      (r) => setNote(r.skipped === 'sent_before' ? t('waSentBefore') : t('waQueued')),
    );
  if (!open) return <button onClick={() => void start()}>{t('waSend')}</button>;
  return (
    <div className="card inner wasend">
      <label>
        {t('mobileNo')}
        <input name="waMobile" inputMode="tel" value={mobile} onChange={(e) => setMobile(e.target.value)} />
      </label>
      <label>
        {t('waMessage')}
        <textarea name="waText" rows={5} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <CallError calls={calls} />
      {note && <p className="ok" role="status">{note}</p>}
      <div className="toolbar">
        <button className="primary" disabled={busy} onClick={() => void send()}>{t('waSend')}</button>
        <button onClick={() => setOpen(false)}>{t('close')}</button>
      </div>
    </div>
  );
}
