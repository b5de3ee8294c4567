import { useCallback, useEffect, useRef, useState } from 'react';
import { OfflineError } from '../lib/api';
import { api } from '../lib/routes';
import { CallError, useCalls } from '../lib/calls';
import { useTopics } from '../lib/events';
import { formKeys, usePartKeys } from '../lib/formkeys';
import { textIn, useWords } from '../lib/i18n';
import {
  isLate, jobListQuery, jobReportQuery, jobStatusBody, keepWaiting, mayMoveJob, readWaiting, seesJobMoney,
  sendWaiting, statusKind, textAttr, worksOf, type Job, type JobCount, type JobReport, type Waiting,
} from '../lib/jobs';
import { formatMoney } from '../lib/money';
import { jobsOf } from '../lib/rights';
import { statusName, statusesOf } from '../lib/billactions';
import { today } from '../lib/counter';
import { billNo, type Config, type MaskJobs, type Sale, type User } from '../lib/types';
import '../components/counterScreens.css';
import './jobs.css';

// After a status change: the WhatsApp message the main computer queued for
// it, if the shop sends one (a shop without WhatsApp, or with this kind of
// message off, gets none).
export async function statusMessage(ref: string, status: string): Promise<string | null> {
  try {
    const list = await api('GET /api/whatsapp/messages', { query: { ref, limit: 5 } });
    const m = list.find((x) => x.kind === statusKind(status) && (x.state === 'queued' || x.state === 'sent'));
    return m ? m.phone : null;
  } catch {
    // Not knowing whether a message went is no failure of the change itself.
    return null;
  }
}

// A status change that waits for the main computer is sent again when it
// is back; what the screen says about it.
export function useWaiting(company: string, done: () => void) {
  const [count, setCount] = useState(() => readWaiting(company).length);
  const [refused, setRefused] = useState<string[]>([]);
  const flush = useCallback(async () => {
    if (readWaiting(company).length === 0) return;
    const r = await sendWaiting(company);
    setCount(readWaiting(company).length);
    if (r.refused.length) setRefused(r.refused.map((x) => `${x.w.no}: ${x.error}`));
    done();
  }, [company, done]);
  useEffect(() => {
    void flush();
    const id = setInterval(() => void flush(), 10000);
    return () => clearInterval(id);
  }, [flush]);
  const keep = (w: Waiting) => {
    keepWaiting(company, w);
    setCount(readWaiting(company).length);
  };
  return { count, refused, keep, flush };
}

type View = 'list' | 'report';

// The garment shop's alteration jobs: the work to do with each job's status,
// and the report of a period by tailor and by work.
export function Jobs({ config, me }: { config: Config; me: User | null }) {
  const { t, lang } = useWords();
  const jobs = jobsOf(config.mask) as MaskJobs;
  const [view, setView] = useState<View>('list');
  const root = useRef<HTMLElement>(null);
  usePartKeys(root);
  const fields = config.mask?.fields ?? [];
  const label = (key?: string) => textIn(fields.find((f) => f.key === key)?.label, lang) || key || '';
  const options = fields.find((f) => f.key === jobs.field)?.options ?? [];
  const work = (w: string) => textIn(options.find((o) => o.value === w)?.label, lang) || w;
  return (
    <main ref={root} className="screen jobs" onKeyDown={formKeys}>
      <h2>{textIn(jobs.label, lang) || t('jobs')}</h2>
      <p className="keys">{t('keysHint')}</p>
      <div className="toolbar" role="tablist">
        <button role="tab" data-part="w" aria-selected={view === 'list'} className={view === 'list' ? 'primary' : ''} onClick={() => setView('list')}>
          {t('jb.list')} <kbd aria-hidden>Alt+W</kbd>
        </button>
        <button role="tab" data-part="r" aria-selected={view === 'report'} className={view === 'report' ? 'primary' : ''} onClick={() => setView('report')}>
          {t('jb.report')} <kbd aria-hidden>Alt+R</kbd>
        </button>
      </div>
      {view === 'list' ? <WorkList config={config} me={me} jobs={jobs} label={label} work={work} /> : <Report config={config} me={me} jobs={jobs} label={label} work={work} />}
    </main>
  );
}

interface Part {
  config: Config;
  me: User | null;
  jobs: MaskJobs;
  label: (k?: string) => string; // a field's label
  work: (w: string) => string; // a work's label
}

function WorkList({ config, me, jobs, label, work }: Part) {
  const { t, say } = useWords();
  const [list, setList] = useState<Job[]>([]);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const statuses = statusesOf(config.company);
  const nameOf = (id: string) => (id ? statusName(statuses.find((s) => s.id === id) ?? { id, name: '' }, t) : t('noStatus'));
  const now = today();

  const reading = useCalls();
  const { run } = reading;
  const load = useCallback(() => run(() => api('GET /api/jobs', { query: jobListQuery(jobs) }), setList), [jobs, run]);
  useEffect(() => void load(), [load]);
  useTopics(['jobs', 'sales'], () => void load());

  const waiting = useWaiting(config.companyId, load);

  const move = async (job: Job, status: string) => {
    const no = billNo(job);
    // Shown at once; the list read again says what the main computer kept.
    setList((l) => l.map((j) => (j.id === job.id ? { ...j, status } : j)));
    try {
      const s: Sale = await api('PUT /api/jobs/{id}/status', { params: { id: job.id }, body: jobStatusBody(jobs, status) });
      setNote(t('jb.moved', no, nameOf(s.status ?? '')));
      setError('');
      const phone = await statusMessage(job.id, s.status ?? '');
      if (phone) setNote(`${t('jb.moved', no, nameOf(s.status ?? ''))} ${t('jb.waQueued', phone)}`);
    } catch (e) {
      if (e instanceof OfflineError) {
        waiting.keep({ kind: 'status', id: job.id, no, ...jobStatusBody(jobs, status) });
        setNote('');
      } else {
        setError(t('jb.refused', no, say(e)));
      }
    }
    void load();
  };

  return (
    <section aria-label={t('jb.list')}>
      {note && <p className="ok" role="status">{note}</p>}
      {waiting.count > 0 && <p className="warn">{t('jb.waiting', waiting.count)}</p>}
      {waiting.refused.map((r) => <p key={r} className="error" role="alert">{r}</p>)}
      {error && <p className="error" role="alert">{error}</p>}
      <CallError calls={reading} />
      {list.length === 0 && !error && !reading.error && <p>{t('jb.none')}</p>}
      <div className="lines-wrap">
        <table className="list jobs">
          <thead>
            <tr>
              <th>{t('billNo')}</th>
              <th>{t('party')}</th>
              <th>{t('jb.work')}</th>
              <th>{label(jobs.due)}</th>
              <th>{label(jobs.who)}</th>
              <th>{t('status')} <kbd aria-hidden>Alt+S</kbd></th>
            </tr>
          </thead>
          <tbody>
            {list.map((j, i) => {
              const late = isLate(j, jobs.due, now);
              return (
                <tr key={j.id} data-testid={`job.${billNo(j)}`}>
                  <td>{billNo(j)}</td>
                  <td>{j.partyName || j.partyMobile}</td>
                  <td>{worksOf(j, jobs.field, work)}</td>
                  <td>
                    {textAttr(j.attrs, jobs.due)}
                    {late && <small className="badge late"> {t('jb.late')}</small>}
                  </td>
                  <td>{textAttr(j.attrs, jobs.who)}</td>
                  <td>
                    <select
                      name="jobStatus"
                      data-part={i === 0 ? 's' : undefined}
                      aria-label={t('jb.statusOf', billNo(j))}
                      value={j.status}
                      disabled={!mayMoveJob(me, j.vtype)}
                      onChange={(e) => void move(j, e.target.value)}
                    >
                      <option value="">{t('noStatus')}</option>
                      {statuses.map((st) => <option key={st.id} value={st.id}>{statusName(st, t)}</option>)}
                    </select>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function Counts({ rows, title, name = (x) => x }: { rows: JobCount[]; title: string; name?: (x: string) => string }) {
  const { t } = useWords();
  if (rows.length === 0) return null;
  return (
    <div className="lines-wrap">
      <table className="list" aria-label={title}>
        <thead>
          <tr>
            <th>{title}</th>
            <th>{t('jb.jobs')}</th>
            <th>{t('jb.done')}</th>
            <th>{t('jb.ready')}</th>
            <th>{t('jb.open')}</th>
            <th>{t('jb.late')}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.name}>
              <td>{r.name ? name(r.name) : t('noValue')}</td>
              <td className="num">{r.jobs}</td>
              <td className="num">{r.done}</td>
              <td className="num">{r.ready}</td>
              <td className="num">{r.open}</td>
              <td className="num">{r.late}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Report({ config, me, jobs, label, work }: Part) {
  const { t } = useWords();
  const now = today();
  const [from, setFrom] = useState(`${now.slice(0, 8)}01`);
  const [to, setTo] = useState(now);
  const [report, setReport] = useState<JobReport | null>(null);
  const { run, error } = useCalls();
  const money = seesJobMoney(me);
  const show = async (e?: React.FormEvent) => {
    e?.preventDefault();
    // A refused period shows no figures of another.
    await run(() => api('GET /api/reports/jobs', { query: jobReportQuery(jobs, from, to, today()) }), setReport, () => setReport(null));
  };
  useEffect(() => void show(), []);
  return (
    <section aria-label={t('jb.report')}>
      <form className="toolbar" onSubmit={show}>
        <label data-part="b">
          {t('from')} <kbd aria-hidden>Alt+B</kbd> <input type="date" name="from" value={from} onChange={(e) => setFrom(e.target.value)} aria-invalid={!!error} aria-describedby="jobsPeriodError" />
        </label>
        <label data-part="t">
          {t('to')} <kbd aria-hidden>Alt+T</kbd> <input type="date" name="to" value={to} onChange={(e) => setTo(e.target.value)} aria-invalid={!!error} aria-describedby="jobsPeriodError" />
        </label>
        <button type="submit" className="primary">{t('jb.show')}</button>
        {error && <p id="jobsPeriodError" className="error fieldproblem" role="alert">{error}</p>}
      </form>
      {report && (
        <>
          <ul className="typesums" data-testid="jobCounts">
            <li>{t('jb.jobs')} {report.jobs}</li>
            <li>{t('jb.done')} {report.done}</li>
            <li>{t('jb.ready')} {report.ready}</li>
            <li>{t('jb.open')} {report.open}</li>
            <li>{t('jb.late')} {report.late}</li>
            {money && <li data-testid="earned">{t('jb.earned')} {formatMoney(report.earned, config.company.currency)}</li>}
          </ul>
          <Counts rows={report.tailors} title={label(jobs.who)} />
          <Counts rows={report.works} title={t('jb.byWork')} name={work} />
          <div className="lines-wrap">
            <table className="list">
              <thead>
                <tr>
                  <th>{t('billNo')}</th>
                  <th>{t('date')}</th>
                  <th>{t('party')}</th>
                  <th>{t('jb.work')}</th>
                  <th>{t('status')}</th>
                  {money && <th>{t('total')}</th>}
                </tr>
              </thead>
              <tbody>
                {report.list.map((j) => (
                  <tr key={j.id}>
                    <td>{billNo(j)}</td>
                    <td>{j.billDate}</td>
                    <td>{j.partyName || j.partyMobile}</td>
                    <td>{worksOf(j, jobs.field, work)}</td>
                    <td>{j.status ? statusName(statusesOf(config.company).find((s) => s.id === j.status) ?? { id: j.status, name: '' }, t) : ''}</td>
                    {money && <td className="num">{formatMoney(j.total, config.company.currency)}</td>}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </section>
  );
}
