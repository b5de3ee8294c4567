import { useState } from 'react';
import { query } from '../lib/api';
import { CallError, useCalls } from '../lib/calls';
import { api } from '../lib/routes';
import { useWords } from '../lib/i18n';
import type { Item, Party } from '../lib/types';
import type { BillSheet, MatchHow } from '../lib/types-office';

interface Row {
  item: Item | null;
  how: MatchHow | 'picked';
  ok: boolean;
}

// A supplier's bill sheet: read it, see which of the shop's items each line
// is (and how that was found), put right what is wrong, and confirm, so the
// names are known the next time.
export function SupplierBill() {
  const { t, lang } = useWords();
  const [bill, setBill] = useState<BillSheet | null>(null);
  const [party, setParty] = useState<Party | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [note, setNote] = useState('');
  const calls = useCalls();
  const busy = calls.busy;
  const [picking, setPicking] = useState<number | null>(null);

  const read = async (file: File) => {
    setNote('');
    const got = await calls.run(async () => {
      const b = await api('POST /api/bills/read', { query: { file: file.name, lang }, body: file });
      const m = await api('POST /api/bills/match', {
        body: {
          supplier: { name: b.head.supplier ?? '', taxId: b.head.taxId ?? '' },
          lines: b.lines.map((l) => ({ name: l.name, code: l.code })),
        },
      });
      return { b, m };
    });
    if (!got) return setBill(null);
    const { b, m } = got;
    setBill(b);
    setParty(m.party);
    setRows(b.lines.map((_, i) => ({ item: m.items[i]?.item ?? null, how: m.items[i]?.how ?? '', ok: !!m.items[i]?.item })));
  };

  const confirm = async () => {
    if (!bill) return;
    const pairs = bill.lines.flatMap((l, i) => (rows[i]?.ok && rows[i].item?.id ? [{ name: l.name, itemId: rows[i].item!.id }] : []));
    await calls.run(
      () =>
        api('POST /api/bills/learn', {
          body: { supplier: { id: party?.id ?? '', name: bill.head.supplier ?? '', taxId: bill.head.taxId ?? '' }, pairs },
        }),
      () => setNote(t('billLearnt', pairs.length)),
    );
  };

  const setRow = (i: number, r: Partial<Row>) => setRows((all) => all.map((x, j) => (j === i ? { ...x, ...r } : x)));

  return (
    <section className="card supplierbill">
      <h2>{t('supplierBill')}</h2>
      <p className="hint">{t('supplierBillHint')}</p>
      <div className="toolbar">
        <a className="button" href={`/api/bills/template${query({ lang })}`} download>
          {t('sampleBill')}
        </a>
        <label className="button">
          {t('chooseBill')}
          <input type="file" name="billFile" accept=".xlsx,.csv" hidden
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = '';
              if (f) void read(f);
            }} />
        </label>
      </div>
      {busy && <p className="hint" aria-live="polite">{t('reading')}</p>}
      <CallError calls={calls} />
      {bill && (
        <>
          <dl className="totals billhead">
            <dt>{t('supplier')}</dt>
            <dd>{party ? `${party.name} ✓` : bill.head.supplier ?? '—'}</dd>
            {bill.head.taxId && (<><dt>{t('taxNo')}</dt><dd>{bill.head.taxId}</dd></>)}
            {bill.head.billNo && (<><dt>{t('billNo')}</dt><dd>{bill.head.billNo}</dd></>)}
            {bill.head.billDate && (<><dt>{t('date')}</dt><dd>{bill.head.billDate}</dd></>)}
          </dl>
          {!party && bill.head.supplier && <p className="warn">{t('supplierUnknown')}</p>}
          <table className="list billlines">
            <thead>
              <tr>
                <th>{t('onTheBill')}</th>
                <th className="num">{t('qty')}</th>
                <th className="num">{t('rate')}</th>
                <th>{t('ourItem')}</th>
                <th>{t('rightMatch')}</th>
              </tr>
            </thead>
            <tbody>
              {bill.lines.map((l, i) => {
                const r = rows[i];
                return (
                  <tr key={i} data-line={i}>
                    <td>
                      {l.name}
                      {l.code && <small className="hint"> {l.code}</small>}
                    </td>
                    <td className="num">{l.qty} {l.unit}</td>
                    <td className="num">{l.rate}</td>
                    <td>
                      {r?.item ? (
                        <>
                          {r.item.name}
                          {r.item.barcode && <small className="hint"> {r.item.barcode}</small>}
                          <br />
                          <small className={`how how-${r.how}`}>{t(`how.${r.how || 'none'}`)}</small>
                        </>
                      ) : (
                        <small className="how how-none">{t('how.none')}</small>
                      )}
                      <button className="link" onClick={() => setPicking(picking === i ? null : i)}>{t('changeItem')}</button>
                      {picking === i && (
                        <ItemPicker onPick={(it) => {
                          setRow(i, { item: it, how: 'picked', ok: true });
                          setPicking(null);
                        }} />
                      )}
                    </td>
                    <td>
                      <input type="checkbox" aria-label={`${t('rightMatch')} ${l.name}`} disabled={!r?.item} checked={!!r?.ok}
                        onChange={(e) => setRow(i, { ok: e.target.checked })} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {bill.rows.length > 0 && bill.lines.length === 0 && (
            <details>
              <summary>{t('billText')}</summary>
              <pre className="billrows">{bill.rows.join('\n')}</pre>
            </details>
          )}
          <button className="primary big" disabled={busy || !rows.some((r) => r.ok)} onClick={() => void confirm()}>
            {t('confirmMatches')}
          </button>
          {note && <p className="ok" role="status">{note}</p>}
        </>
      )}
    </section>
  );
}

// Finds one of the shop's items by name or code.
function ItemPicker({ onPick }: { onPick: (it: Item) => void }) {
  const { t } = useWords();
  const [q, setQ] = useState('');
  const [found, setFound] = useState<Item[]>([]);
  const calls = useCalls();
  // Only the answer to the newest text is shown.
  const search = (text: string) => {
    setQ(text);
    if (!text.trim()) {
      calls.fail('');
      return setFound([]);
    }
    void calls.run(() => api('GET /api/items', { query: { q: text, limit: 8 } }), setFound);
  };
  return (
    <div className="picker">
      <input name="pickItem" placeholder={t('scanOrSearch')} value={q} onChange={(e) => void search(e.target.value)} autoFocus />
      <CallError calls={calls} />
      <ul className="found static">
        {found.map((it) => (
          <li key={it.id} onClick={() => onPick(it)}>
            <button className="link" type="button">{it.name}</button>
            <small>{it.barcode}</small>
          </li>
        ))}
      </ul>
    </div>
  );
}
