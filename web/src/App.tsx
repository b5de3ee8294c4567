import { useCallback, useEffect, useState } from 'react';
import { get, OfflineError, post, setCompany } from './lib/api';
import { useTopics } from './lib/events';
import { asLang, isRTL, LangContext, word, type Lang } from './lib/i18n';
import type { Config, Sale } from './lib/types';
import { draftFromSale } from './lib/billactions';
import { Setup } from './screens/Setup';
import { Profile } from './screens/Profile';
import { SignIn } from './screens/SignIn';
import { Counter, editKey } from './screens/Counter';
import { Items } from './screens/Items';
import { Bills } from './screens/Bills';
import { Users } from './screens/Users';
import { Parties } from './screens/Parties';
import { Stock } from './screens/Stock';
import { Audits } from './screens/Audits';

import { tabsFor, type Tab } from './lib/rights';

export function App() {
  const [config, setConfig] = useState<Config | null>(null);
  const [error, setError] = useState('');
  const [tab, setTab] = useState<Tab>(() => (location.hash.slice(1) as Tab) || 'counter');
  // A stored bill opened at the counter for a change; it stays open across a
  // reload until it is saved or left.
  const [editing, setEditing] = useState(false);
  const [changed, setChanged] = useState<Sale | null>(null);
  const [langPick, setLangPick] = useState<Lang | null>(() => {
    const l = localStorage.getItem('zlm.lang');
    return l ? asLang(l) : null;
  });

  const load = useCallback(async () => {
    try {
      const c = await get<Config>('/api/config');
      setCompany(c.companyId);
      setEditing(localStorage.getItem(editKey(c.companyId)) !== null);
      setConfig(c);
      setError('');
    } catch (e) {
      setError(e instanceof OfflineError ? word('en', 'offline') : (e as Error).message);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);
  // The stream is the signed-in user's (a shop not set up yet has no PINs).
  useTopics(['setup', 'company', 'auth', 'users', 'companies'], load, !!config && (!config.configured || !!config.auth.me));

  useEffect(() => {
    location.hash = tab;
  }, [tab]);

  const lang: Lang = langPick ?? asLang(config?.company?.lang);
  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = isRTL(lang) ? 'rtl' : 'ltr';
  }, [lang]);
  const pickLang = (l: Lang) => {
    localStorage.setItem('zlm.lang', l);
    setLangPick(l);
  };

  if (!config) {
    return <main className="screen">{error ? <p className="error" role="alert">{error}</p> : <p>…</p>}</main>;
  }

  let body;
  if (!config.configured) {
    body = <Setup config={config} onDone={setConfig} onLang={pickLang} />;
  } else if (!config.auth.me) {
    // Whoever signs in starts at the counter.
    const signedIn = () => {
      setTab('counter');
      void load();
    };
    body = <SignIn config={config} onSignedIn={signedIn} />;
  } else {
    const me = config.auth.me;
    const owner = me.role === 'admin';
    const visible = tabsFor(me);
    // A tab the user may not open (an old link, rights just taken away)
    // falls back to the first they may.
    const shown: Tab | undefined = visible.includes(tab) ? tab : visible[0];
    const signOut = async () => {
      await post('/api/auth/logout');
      await load();
    };
    body = (
      <>
        <header className="bar">
          <strong className="shopname">{config.company.name}</strong>
          <nav>
            {visible.map((x) => (
              <button key={x} className={x === shown ? 'tab on' : 'tab'} onClick={() => { setChanged(null); setTab(x); }}>
                {word(lang, x)}
              </button>
            ))}
          </nav>
          <select aria-label={word(lang, 'language')} value={lang} onChange={(e) => pickLang(asLang(e.target.value))}>
            <option value="en">English</option>
            <option value="hi">हिन्दी</option>
            <option value="ar">العربية</option>
          </select>
          {config.auth.canLogout && (
            <button className="link" onClick={signOut}>
              {word(lang, 'signOut')} ({me.name})
            </button>
          )}
        </header>
        {shown === 'counter' && (
          <Counter key={editing ? 'edit' : 'new'} config={config} editing={editing}
            onEditDone={(changed: Sale | null) => {
              setEditing(false);
              setChanged(changed);
              setTab('bills');
            }} />
        )}
        {shown === 'items' && <Items config={config} />}
        {shown === 'bills' && (
          <Bills config={config} me={me} changed={changed}
            onEdit={(s: Sale) => {
              localStorage.setItem(editKey(config.companyId), JSON.stringify(draftFromSale(s, config.mask?.fields ?? [])));
              setEditing(true);
              setTab('counter');
            }} />
        )}
        {shown === 'parties' && <Parties config={config} me={me} />}
        {shown === 'stock' && <Stock config={config} me={me} />}
        {shown === 'audits' && <Audits config={config} me={me} />}
        {shown === 'shop' && owner && <Profile config={config} onSaved={setConfig} />}
        {shown === 'users' && owner && <Users config={config} onChanged={load} />}
      </>
    );
  }
  return <LangContext.Provider value={lang}>{body}</LangContext.Provider>;
}
