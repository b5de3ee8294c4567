import { useEffect, useState } from 'react';
import { query } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { asLang, useWords, type Lang } from '../lib/i18n';
import { permsOf } from '../lib/rights';
import type { Config, User } from '../lib/types';
import type { ImportAnswer, ImportKind } from '../lib/types-office';
import { SupplierBill } from './SupplierBill';

const kinds: ImportKind[] = ['items', 'groups', 'parties', 'accounts'];

// The kinds a user may import: the route's own rule.
export function importKindsFor(u: User): ImportKind[] {
  if (u.role === 'admin') return kinds;
  const p = permsOf(u);
  return kinds.filter((k) => (k === 'parties' ? p.flags.parties : k === 'accounts' ? p.flags.accounts : p.flags.editItems));
}

// Whether a user may read supplier bills: any purchase voucher.
export function buysFor(u: User): boolean {
  if (u.role === 'admin') return true;
  const v = permsOf(u).vouchers;
  return v.includes('purchase') || v.includes('purchase_challan') || v.includes('purchase_order');
}

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

interface Options {
  kind: ImportKind;
  lang: Lang;
  existing: 'skip' | 'update';
  date: string;
}

function importCall(o: Options, file: File, save: boolean) {
  return api('POST /api/import/{kind}', {
    params: { kind: o.kind },
    query: { mode: save ? 'save' : 'check', existing: o.existing, date: o.date, lang: o.lang, file: file.name },
    body: file,
  });
}

// Lists from a spreadsheet: choose the kind, take the sample file, choose
// the filled file; the preview shows what a save would do, with each row's
// problems at its row, and Save stores it.
export function Imports({ config, me }: { config: Config; me: User }) {
  const { t } = useWords();
  const allowed = importKindsFor(me);
  const [opts, setOpts] = useState<Options>({ kind: allowed[0] ?? 'items', lang: asLang(config.company.lang), existing: 'skip', date: today() });
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<ImportAnswer | null>(null);
  const [done, setDone] = useState<ImportAnswer | null>(null);
  const calls = useCalls();
  const { run, busy } = calls;

  // A new preview whenever the file or a choice changes; only the newest
  // answer is shown.
  useEffect(() => {
    if (!file) return;
    setDone(null);
    setPreview(null);
    void run(() => importCall(opts, file, false), setPreview);
  }, [file, opts, run]);

  const save = () =>
    file &&
    run(
      () => importCall(opts, file, true),
      (a) => {
        setDone(a);
        setPreview(null);
      },
    );

  const set = (o: Partial<Options>) => setOpts((p) => ({ ...p, ...o }));
  const shown = done ?? preview;

  return (
    <main className="screen narrow office">
      {allowed.length > 0 && (
        <section className="card">
          <h2>{t('importTitle')}</h2>
          <label>
            {t('importKind')}
            <select name="importKind" value={opts.kind} onChange={(e) => set({ kind: e.target.value as ImportKind })}>
              {allowed.map((k) => (
                <option key={k} value={k}>{t(`imp.${k}`)}</option>
              ))}
            </select>
          </label>
          <label>
            {t('fileLanguage')}
            <select name="importLang" value={opts.lang} onChange={(e) => set({ lang: asLang(e.target.value) })}>
              <option value="en">English</option>
              <option value="hi">हिन्दी</option>
              <option value="ar">العربية</option>
            </select>
          </label>
          <a className="button" href={`/api/import/${opts.kind}/template${query({ lang: opts.lang })}`} download>
            {t('sampleFile')}
          </a>
          <fieldset>
            <legend>{t('alreadyThere')}</legend>
            <label className="choice">
              <input type="radio" name="existing" checked={opts.existing === 'skip'} onChange={() => set({ existing: 'skip' })} />
              {t('leaveAlone')}
            </label>
            <label className="choice">
              <input type="radio" name="existing" checked={opts.existing === 'update'} onChange={() => set({ existing: 'update' })} />
              {t('updateThem')}
            </label>
          </fieldset>
          {(opts.kind === 'items' || opts.kind === 'parties' || opts.kind === 'accounts') && (
            <label>
              {t('openingDate')}
              <input type="date" name="openingDate" value={opts.date} onChange={(e) => set({ date: e.target.value })} />
            </label>
          )}
          <label className="button">
            {t('chooseFile')}
            <input type="file" name="importFile" accept=".xlsx,.csv" hidden
              onChange={(e) => {
                setFile(e.target.files?.[0] ?? null);
                e.target.value = '';
              }} />
          </label>
          {file && <p className="hint">{file.name}</p>}
          {busy && <p className="hint" aria-live="polite">{t('reading')}</p>}
          <CallError calls={calls} />
          {shown && <ImportResult a={shown} />}
          {preview && !done && (
            <button className="primary big" disabled={busy || preview.created + preview.updated === 0} onClick={() => void save()}>
              {t('importSave', preview.created + preview.updated)}
            </button>
          )}
        </section>
      )}
      {buysFor(me) && <SupplierBill />}
    </main>
  );
}

function ImportResult({ a }: { a: ImportAnswer }) {
  const { t } = useWords();
  return (
    <div className="importresult">
      <p className={a.saved ? 'ok' : ''} role="status">
        {a.saved ? t('importDone', a.created, a.updated) : t('importWillDo', a.created + a.updated)}
      </p>
      <dl className="totals">
        <dt>{t('rowsFound')}</dt>
        <dd>{a.rows}</dd>
        <dt>{t('newOnes')}</dt>
        <dd>{a.created}</dd>
        <dt>{t('updatedOnes')}</dt>
        <dd>{a.updated}</dd>
        <dt>{t('skippedOnes')}</dt>
        <dd>{a.skipped}</dd>
        <dt>{t('exampleRows')}</dt>
        <dd>{a.examples}</dd>
      </dl>
      {a.columns.length > 0 && (
        <>
          <h3>{t('columnsRead')}</h3>
          <ul className="colmatch">
            {a.columns.map((c) => (
              <li key={c.label}>
                {c.header} → <strong>{c.label}</strong>
              </li>
            ))}
          </ul>
        </>
      )}
      {a.ignored.length > 0 && (
        <p className="warn">{t('columnsIgnored', a.ignored.join(', '))}</p>
      )}
      {a.errors.length > 0 && (
        <>
          <h3>{t('rowProblems')}</h3>
          <table className="list rowerrors">
            <thead>
              <tr>
                <th>{t('rowNo')}</th>
                <th>{t('problem')}</th>
              </tr>
            </thead>
            <tbody>
              {a.errors.map((e, i) => (
                <tr key={i} data-row={e.row}>
                  <td className="num">{e.row}</td>
                  <td>{e.msg}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {a.moreErrors > 0 && <p className="hint">{t('moreProblems', a.moreErrors)}</p>}
        </>
      )}
    </div>
  );
}
