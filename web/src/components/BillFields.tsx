import { useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { useCalls } from '../lib/calls';
import {
  asText, asWords, pickName, quickChoices, shown, sumOf, tagChoices, toggleWord,
  type AttrValue, type Attrs, type EyeRows,
} from '../lib/billfields';
import { gridCols, gridRows, hasCell, readCell, setCell, visionOf } from '../lib/eyegrid';
import { textIn, useWords } from '../lib/i18n';
import { useBadField } from '../lib/badfields';
import type { MaskField, Person } from '../lib/types';

// The business type's bill fields at the counter: every field type of the
// masks, the eye grid with the fields shown inside its box.
export function BillFields({ fields, values, onChange }: {
  fields: MaskField[]; values: Attrs; onChange: (key: string, v: AttrValue) => void;
}) {
  const outside = fields.filter((f) => !f.inGrid && shown(f, values));
  const one = (f: MaskField) =>
    f.type === 'eyeGrid' ? (
      <EyeGrid key={f.key} field={f} inside={fields.filter((x) => x.inGrid === f.key)} values={values} onChange={onChange} />
    ) : (
      <FieldInput key={f.key} field={f} values={values} onChange={(v) => onChange(f.key, v)} />
    );
  return (
    <>
      {packs(outside).map((group) =>
        group.length > 1 ? (
          <div className="row pack" key={group[0].key}>
            {group.map(one)}
          </div>
        ) : (
          one(group[0])
        ),
      )}
    </>
  );
}

// Fields next to each other with the same pack name share one line.
export function packs(fields: MaskField[]): MaskField[][] {
  const out: MaskField[][] = [];
  for (const f of fields) {
    const last = out[out.length - 1];
    if (last && f.pack && last[0].pack === f.pack) last.push(f);
    else out.push([f]);
  }
  return out;
}

function FieldInput({ field, values, onChange }: { field: MaskField; values: Attrs; onChange: (v: AttrValue) => void }) {
  const { lang } = useWords();
  const label = textIn(field.label, lang);
  const value = values[field.key];
  if (field.type === 'choice') {
    return (
      <label>
        {label}
        <select name={`attr.${field.key}`} value={asText(value) || field.default || ''} onChange={(e) => onChange(e.target.value)}>
          <option value="" />
          {(field.options ?? []).map((o) => (
            <option key={o.value} value={o.value}>
              {textIn(o.label, lang)}
            </option>
          ))}
        </select>
      </label>
    );
  }
  if (field.type === 'tags') return <TagsInput field={field} value={asWords(value)} onChange={onChange} />;
  if (field.type === 'pick') return <PickInput field={field} value={asText(value)} onChange={onChange} />;
  const summed = field.sumOf?.length ? sumOf(field, values) : '';
  return (
    <label>
      {label}
      <input
        name={`attr.${field.key}`}
        type={field.type === 'date' ? 'date' : 'text'}
        inputMode={field.type === 'number' ? 'decimal' : undefined}
        placeholder={summed || textIn(field.hint, lang)}
        value={asText(value)}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

// Words picked from the field's options and the words the shop typed on
// earlier bills, or typed new; a quick field shows the next ones as buttons.
function TagsInput({ field, value, onChange }: { field: MaskField; value: string[]; onChange: (v: string[]) => void }) {
  const { t, lang } = useWords();
  const [learnt, setLearnt] = useState<Record<string, number>>({});
  const [typed, setTyped] = useState('');
  useEffect(() => {
    let live = true;
    api('GET /api/tags/{field}', { params: { field: field.key } })
      .then((l) => live && setLearnt(l && typeof l === 'object' ? l : {}))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [field.key]);
  const choices = tagChoices(field, learnt);
  const labelOf = (w: string) => {
    const o = field.options?.find((x) => x.value === w);
    return o ? textIn(o.label, lang) : w;
  };
  const listId = `tags-${field.key}`;
  const add = () => {
    if (!typed.trim()) return;
    // A typed option's label counts as the option.
    const o = field.options?.find((x) => textIn(x.label, lang).toLowerCase() === typed.trim().toLowerCase());
    onChange(toggleWord(value, o ? o.value : typed));
    setTyped('');
  };
  return (
    <fieldset className="tags" data-field={field.key}>
      <legend>{textIn(field.label, lang)}</legend>
      <div className="chips">
        {value.map((w) => (
          <button type="button" key={w} className="chip on" aria-label={`${t('remove')} ${labelOf(w)}`} onClick={() => onChange(toggleWord(value, w))}>
            {labelOf(w)} ✕
          </button>
        ))}
      </div>
      {field.quick && (
        <div className="chips">
          {quickChoices(choices, value).map((w) => (
            <button type="button" key={w} className="chip" onClick={() => onChange(toggleWord(value, w))}>
              + {labelOf(w)}
            </button>
          ))}
        </div>
      )}
      <div className="row">
        <input
          name={`attr.${field.key}`}
          list={listId}
          value={typed}
          placeholder={textIn(field.hint, lang) || t('typeTag')}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" onClick={add}>{t('addTag')}</button>
      </div>
      <datalist id={listId}>
        {choices.filter((c) => !value.includes(c)).map((c) => (
          <option key={c} value={labelOf(c)} />
        ))}
      </datalist>
    </fieldset>
  );
}

// A name from one of the shop's people lists (tailors, doctors, order
// sources); a new name typed is added to the list.
function PickInput({ field, value, onChange }: { field: MaskField; value: string; onChange: (v: string) => void }) {
  const { t, lang } = useWords();
  const [people, setPeople] = useState<Person[]>([]);
  const calls = useCalls();
  const { error, fail } = calls;
  const kind = field.list ?? '';
  useEffect(() => {
    let live = true;
    if (kind)
      api('GET /api/people/{kind}', { params: { kind } })
        .then((l) => live && setPeople(Array.isArray(l) ? l : []))
        // The name can still be typed; the screen says why none is offered.
        .catch((e) => live && fail(e));
    return () => {
      live = false;
    };
  }, [kind, fail]);
  const names = people.filter((p) => p.active).map((p) => p.name);
  const isNew = value.trim() !== '' && !names.some((n) => n.toLowerCase() === value.trim().toLowerCase());
  const addName = () =>
    calls.run(
      () => api('POST /api/people/{kind}', { params: { kind }, body: { name: value.trim() } }),
      (p) => {
        setPeople((l) => [...l, p]);
        onChange(p.name);
      },
    );
  const listId = `pick-${field.key}`;
  return (
    <label>
      {textIn(field.label, lang)}
      <input
        name={`attr.${field.key}`}
        list={listId}
        value={value}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
        onBlur={(e) => onChange(pickName(names, e.target.value))}
      />
      <datalist id={listId}>
        {names.map((n) => (
          <option key={n} value={n} />
        ))}
      </datalist>
      {isNew && kind && (
        <button type="button" className="link" onClick={() => void addName()}>
          {t('addName', value.trim())}
        </button>
      )}
      {error && <span className="error">{error}</span>}
    </label>
  );
}

// The prescription grid: its kind and vision fields, then a row per eye and
// a cell per column; a cell that does not read is marked and not kept.
function EyeGrid({ field, inside, values, onChange }: {
  field: MaskField; inside: MaskField[]; values: Attrs; onChange: (key: string, v: AttrValue) => void;
}) {
  const { t, lang } = useWords();
  const vision = visionOf(field, values);
  const rows = gridRows(field, vision);
  const cols = gridCols(field, vision);
  const grid = (values[field.key] ?? {}) as EyeRows;
  return (
    <fieldset className="eyegrid" data-field={field.key}>
      <legend>{textIn(field.label, lang)}</legend>
      {inside.filter((f) => shown(f, values)).map((f) => (
        <FieldInput key={f.key} field={f} values={values} onChange={(v) => onChange(f.key, v)} />
      ))}
      <div className="lines-wrap">
        <table className="grid">
          <thead>
            <tr>
              <th />
              {cols.map((c) => (
                <th key={c.key}>{c.label}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.eye.key}>
                <th scope="row">
                  {textIn(r.eye.label, lang)}
                  {vision === 'both' && <small> {t(r.near ? 'nearRows' : 'farRows')}</small>}
                </th>
                {cols.map((c) => (
                  <td key={c.key}>
                    {hasCell(r, c) && (
                      <GridCell
                        name={`rx.${r.eye.key}.${c.key}`}
                        label={`${textIn(r.eye.label, lang)} ${c.label}`}
                        value={grid[r.eye.key]?.[c.key] ?? ''}
                        read={(s) => readCell(c, s)}
                        problem={c.kind === 'axis' ? t('badAxis') : t('badPower', c.label, String(c.min), String(c.max))}
                        onChange={(v) => onChange(field.key, setCell(grid, r.eye.key, c.key, v))}
                      />
                    )}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </fieldset>
  );
}

function GridCell({ name, label, value, read, problem, onChange }: {
  name: string; label: string; value: string; read: (s: string) => string | null; problem: string;
  onChange: (v: string) => void;
}) {
  const [text, setText] = useState(value);
  useEffect(() => {
    if (read(text) !== value) setText(value);
    // Only an outside change rewrites the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  const bad = read(text) === null;
  useBadField(name, bad ? `${label}: ${problem}` : null);
  return (
    <>
      <input
        data-bad={name}
        className={bad ? 'cell bad' : 'cell'}
        name={name}
        aria-label={label}
        aria-invalid={bad}
        title={bad ? problem : undefined}
        inputMode="decimal"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const v = read(e.target.value);
          if (v !== null) onChange(v);
        }}
        onBlur={() => {
          const v = read(text);
          if (v !== null) setText(v);
        }}
      />
      {bad && <small className="error fieldproblem">{problem}</small>}
    </>
  );
}
