import { useState, type RefObject } from 'react';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import { drawReportPages, kMostPages } from '../lib/reportpages';
import './officeBars.css';

// Sending a report on WhatsApp as a PDF document: the report on screen is
// drawn as A4 pages, the number and the words are shown to be checked or
// changed, and only then is it queued. A report too long for a message goes
// to the browser's print dialog instead.
export function SendReportOnWhatsApp({ title, target, mobile = '', name = '', draw = drawReportPages }: {
  title: string;
  target: RefObject<HTMLElement>;
  mobile?: string;
  name?: string;
  // The drawing, handed in where there is no real browser to draw with.
  draw?: (el: HTMLElement) => Promise<string[]>;
}) {
  const { t, say } = useWords();
  const [open, setOpen] = useState(false);
  const [pages, setPages] = useState<string[] | null>(null);
  const [to, setTo] = useState(mobile);
  const [text, setText] = useState(title);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);

  const start = async () => {
    setOpen(true);
    setPages(null);
    setNote('');
    setError('');
    setTo(mobile);
    setText(title);
    if (!target.current) return;
    setBusy(true);
    try {
      setPages(await draw(target.current));
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };
  const send = async () => {
    if (!pages) return;
    setBusy(true);
    try {
      await api('POST /api/whatsapp/doc', { body: { mobile: to, name, text, title, pages } });
      setNote(t('waQueued'));
      setError('');
    } catch (e) {
      setError(say(e));
    } finally {
      setBusy(false);
    }
  };

  if (!open) return <button onClick={() => void start()}>{t('waSend')}</button>;
  const tooLong = !!pages && pages.length > kMostPages;
  return (
    <div className="card inner wasend" role="dialog" aria-label={t('waSend')} data-noreport>
      {busy && !pages && !error && <p className="hint" aria-live="polite">{t('repDrawing')}</p>}
      {pages && <p data-testid="reportPages">{t('repPages', title, pages.length)}</p>}
      {pages && !tooLong && (
        <>
          <img className="reportthumb" src={`data:image/png;base64,${pages[0]}`} alt={t('repFirstPage')} />
          <label>
            {t('mobileNo')}
            <input name="waMobile" inputMode="tel" value={to} onChange={(e) => setTo(e.target.value)} />
          </label>
          <label>
            {t('waMessage')}
            <textarea name="waText" rows={3} value={text} onChange={(e) => setText(e.target.value)} />
          </label>
        </>
      )}
      {tooLong && <p className="warn">{t('repTooLong', kMostPages)}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      {note && <p className="ok" role="status">{note}</p>}
      <div className="toolbar">
        {pages && !tooLong && !note && <button className="primary" disabled={busy} onClick={() => void send()}>{t('waSend')}</button>}
        {tooLong && <button className="primary" onClick={() => window.print()}>{t('print')}</button>}
        <button onClick={() => setOpen(false)}>{t('close')}</button>
      </div>
    </div>
  );
}
