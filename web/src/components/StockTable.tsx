import type { ReactNode } from 'react';
import { useWords, type WordKey } from '../lib/i18n';

// One column of a stock report: its heading, its cell, and whether it holds
// a figure (figures line up at the end).
export interface Col<R> {
  head: WordKey;
  cell: (r: R) => ReactNode;
  num?: boolean;
  hide?: boolean;
}

// A report's table; rows open their history when onOpen is given. The foot
// row (totals) uses the same columns.
export function StockTable<R>({ cols, rows, rowKey, onOpen, foot, label }: {
  cols: Col<R>[];
  rows: R[];
  rowKey: (r: R, i: number) => string;
  onOpen?: (r: R) => void;
  foot?: R | null;
  label: string;
}) {
  const { t } = useWords();
  const shown = cols.filter((c) => !c.hide);
  return (
    <div className="lines-wrap">
      <table className="list stocktable" aria-label={label}>
        <thead>
          <tr>{shown.map((c, i) => <th key={i} className={c.num ? 'num' : undefined}>{t(c.head)}</th>)}</tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={rowKey(r, i)} className={onOpen ? 'clickable' : undefined} onClick={onOpen ? () => onOpen(r) : undefined}>
              {shown.map((c, i) => <td key={i} className={c.num ? 'num' : undefined} data-head={t(c.head)}>{c.cell(r)}</td>)}
            </tr>
          ))}
        </tbody>
        {foot && (
          <tfoot>
            <tr>{shown.map((c, i) => <th key={i} className={c.num ? 'num' : undefined} data-head={t(c.head)}>{c.cell(foot)}</th>)}</tr>
          </tfoot>
        )}
      </table>
    </div>
  );
}

// The "more" button of a paged report, and the error line.
export function MoreButton({ more }: { more: (() => void) | null }) {
  const { t } = useWords();
  if (!more) return null;
  return <button onClick={more}>{t('more')}</button>;
}

export function ErrorLine({ error }: { error: string }) {
  if (!error) return null;
  return <p className="error" role="alert">{error}</p>;
}
