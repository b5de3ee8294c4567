import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { personName, useWords } from '../lib/i18n';
import { defaultStaff, flagNames, normalize, permsJson, permsOf, voucherNames, type FlagName, type Job, type Perms } from '../lib/rights';
import type { Config, User } from '../lib/types';

interface Editing {
  id?: string;
  owner: boolean;
  name: string;
  pin: string;
  active: boolean;
  perms: Perms;
}

// Users with their PINs and rights, and the sign-in mode.
export function Users({ config, onChanged }: { config: Config; onChanged: () => void }) {
  const { t, lang } = useWords();
  const [users, setUsers] = useState<User[]>([]);
  const reading = useCalls();
  const acting = useCalls();
  const [editing, setEditing] = useState<Editing | null>(null);

  const { run } = reading;
  const load = useCallback(() => run(() => api('GET /api/users'), setUsers), [run]);
  useEffect(() => {
    void load();
  }, [load]);
  useTopics(['users'], load);

  const act = async (f: () => Promise<unknown>) => {
    const done = (await acting.run(async () => {
      await f();
      return true;
    })) ?? false;
    if (done) {
      await load();
      onChanged();
    }
    return done;
  };
  const setMode = (mode: string) => act(() => api('PUT /api/auth/mode', { body: { mode } }));
  const save = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!editing) return;
    const body = { name: editing.name, pin: editing.pin, perms: permsJson(editing.perms), active: editing.active };
    const ok = await act(() => (editing.id ? api('PUT /api/users/{id}', { params: { id: editing.id }, body }) : api('POST /api/users', { body })));
    if (ok) setEditing(null);
  };

  return (
    <main className="screen narrow">
      <fieldset>
        <legend>{t('loginMode')}</legend>
        {(['off', 'phones', 'all'] as const).map((m) => (
          <label key={m} className="choice">
            <input type="radio" name="mode" checked={config.auth.mode === m} onChange={() => void setMode(m)} />
            {t(m === 'off' ? 'modeOff' : m === 'phones' ? 'modePhones' : 'modeAll')}
          </label>
        ))}
      </fieldset>
      <CallError calls={acting.error ? acting : reading} />
      <table className="list">
        <tbody>
          {users.map((u) => (
            <tr key={u.id}>
              <td>{personName(lang, u)}</td>
              <td>{u.role === 'admin' ? t('owner') : u.active === false ? t('stopped') : ''}</td>
              <td>{u.hasPin ? '●●●●' : '—'}</td>
              <td>
                <button aria-label={`${t('edit')} ${personName(lang, u)}`} onClick={() => setEditing({ id: u.id, owner: u.role === 'admin', name: personName(lang, u), pin: '', active: u.active !== false, perms: permsOf(u) })}>✎</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <button onClick={() => setEditing({ owner: false, name: '', pin: '', active: true, perms: defaultStaff() })}>+ {t('add')}</button>
      {editing && (
        <form onSubmit={save} className="card">
          <label>
            {t('name')}
            <input name="userName" value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} />
          </label>
          <label>
            {t('pin')}
            <input name="userPin" inputMode="numeric" placeholder={editing.id ? t('pinKept') : ''} maxLength={4} value={editing.pin} onChange={(e) => setEditing({ ...editing, pin: e.target.value.replace(/\D/g, '') })} />
          </label>
          {!editing.owner && <RightsFields perms={editing.perms} onChange={(perms) => setEditing({ ...editing, perms })} />}
          {!editing.owner && editing.id && (
            <label className="choice">
              <input type="checkbox" name="active" checked={editing.active} onChange={(e) => setEditing({ ...editing, active: e.target.checked })} />
              {t('active')}
            </label>
          )}
          <button type="submit" className="primary">{t('save')}</button>
          <button type="button" onClick={() => setEditing(null)}>{t('cancel')}</button>
        </form>
      )}
    </main>
  );
}

// The rights of a staff user: the bills and vouchers they may save, each
// right by what it lets them do, and a job that replaces them all.
export function RightsFields({ perms, onChange }: { perms: Perms; onChange: (p: Perms) => void }) {
  const { t } = useWords();
  const withJob = perms.job !== '';
  const setFlag = (f: FlagName, on: boolean) => onChange({ ...perms, flags: { ...perms.flags, [f]: on } });
  const setVoucher = (v: string, on: boolean) =>
    onChange({ ...perms, vouchers: on ? [...perms.vouchers, v] : perms.vouchers.filter((x) => x !== v) });
  // What the server keeps: a purchase voucher without the cost right is shown
  // switched off rather than silently dropped at the save.
  const kept = normalize(perms);
  return (
    <>
      <label>
        {t('job')}
        <select name="job" value={perms.job} onChange={(e) => onChange({ ...perms, job: e.target.value as Job })}>
          <option value="">{t('job.none')}</option>
          <option value="waiter">{t('job.waiter')}</option>
          <option value="kitchen">{t('job.kitchen')}</option>
        </select>
      </label>
      {withJob && <p className="hint">{t('jobOnly')}</p>}
      <fieldset disabled={withJob}>
        <legend>{t('voucherTypes')}</legend>
        {voucherNames.map((v) => {
          const blocked = v.startsWith('purchase') && !perms.flags.seeCost;
          return (
            <label key={v} className="choice">
              <input type="checkbox" name={`v.${v}`} disabled={blocked} checked={kept.vouchers.includes(v)} onChange={(e) => setVoucher(v, e.target.checked)} />
              {t(`v.${v}`)}
            </label>
          );
        })}
        {!perms.flags.seeCost && <small className="hint">{t('purchaseNeedsCost')}</small>}
      </fieldset>
      <fieldset>
        <legend>{t('rights')}</legend>
        {flagNames.map((f) => {
          // Like a purchase voucher, the accounts right is kept only with the cost right: said at the box.
          const needsCost = f === 'accounts' && !perms.flags.seeCost;
          return (
            <label key={f} className="choice">
              <input type="checkbox" name={`r.${f}`} disabled={(withJob && f !== 'remote') || needsCost}
                checked={perms.flags[f] && (!withJob || f === 'remote') && !needsCost} onChange={(e) => setFlag(f, e.target.checked)} />
              {t(`r.${f}`)}
              {needsCost && !withJob && <small className="hint"> {t('accountsNeedsCost')}</small>}
            </label>
          );
        })}
        <label>
          {t('r.maxDiscount')}
          <input name="maxDiscount" type="number" min={0} max={100} step={1} disabled={withJob || !perms.flags.discount}
            value={perms.maxDiscount} onChange={(e) => onChange({ ...perms, maxDiscount: Number(e.target.value) })} />
        </label>
      </fieldset>
    </>
  );
}
