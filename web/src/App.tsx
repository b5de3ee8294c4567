import { lazy, Suspense, useCallback, useEffect, useState, type ComponentType } from 'react';
import { OfflineError, setCompany } from './lib/api';
import { api } from './lib/routes';
import { useTopics } from './lib/events';
import { asLang, isRTL, LangContext, languageReady, loadLanguage, personName, word, type Lang } from './lib/i18n';
import type { Config, Sale } from './lib/types';
import { editKey, goodsKey } from './lib/billkeys';
import type { GoodsDraft } from './lib/goods';
import { SignIn } from './screens/SignIn';
import type { FirstState } from './lib/firstscreen';

import { hasLensOrders, jobsOf, tabsFor, type Tab } from './lib/rights';
import { TabBar } from './components/TabBar';

// The sign-in screen comes with the page; every other screen is its own
// script, fetched when first shown, so a phone's first screen waits only for
// what it shows. Soon after the first screen is up the screens are fetched
// ahead (the counter, where everyone starts, first), and a screen already
// fetched is shown at once, without a round of waiting.
function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>) {
  let ready: ComponentType<P> | null = null;
  const fetchScreen = () => load().then((c) => (ready = c));
  // The lazy wrapper takes the screen's own props.
  const Waiting = lazy(() => fetchScreen().then((c) => ({ default: c }))) as unknown as ComponentType<P>;
  function LazyScreen(props: P) {
    const [Screen] = useState(() => ready ?? Waiting);
    return (
      <Suspense fallback={<p className="screen">…</p>}>
        <Screen {...props} />
      </Suspense>
    );
  }
  return Object.assign(LazyScreen, { fetchAhead: () => fetchScreen().then(() => undefined) });
}
const Counter = lazyScreen(() => import('./screens/Counter').then((m) => m.Counter));
const Setup = lazyScreen(() => import('./screens/Setup').then((m) => m.Setup));
const Profile = lazyScreen(() => import('./screens/Profile').then((m) => m.Profile));
const Items = lazyScreen(() => import('./screens/Items').then((m) => m.Items));
const Bills = lazyScreen(() => import('./screens/Bills').then((m) => m.Bills));
const Users = lazyScreen(() => import('./screens/Users').then((m) => m.Users));
const Goods = lazyScreen(() => import('./screens/Goods').then((m) => m.Goods));
const Parties = lazyScreen(() => import('./screens/Parties').then((m) => m.Parties));
const PrintSettings = lazyScreen(() => import('./screens/PrintSettings').then((m) => m.PrintSettings));
const Imports = lazyScreen(() => import('./screens/Imports').then((m) => m.Imports));
const Backups = lazyScreen(() => import('./screens/Backups').then((m) => m.Backups));
const WhatsApp = lazyScreen(() => import('./screens/WhatsApp').then((m) => m.WhatsApp));
const Software = lazyScreen(() => import('./screens/Software').then((m) => m.Software));
const Dine = lazyScreen(() => import('./screens/Dine').then((m) => m.Dine));
const Kitchen = lazyScreen(() => import('./screens/Kitchen').then((m) => m.Kitchen));
const Tax = lazyScreen(() => import('./screens/Tax').then((m) => m.Tax));
const Profit = lazyScreen(() => import('./screens/Profit').then((m) => m.Profit));
const Vouchers = lazyScreen(() => import('./screens/Vouchers').then((m) => m.Vouchers));
const Books = lazyScreen(() => import('./screens/Books').then((m) => m.Books));
const Stock = lazyScreen(() => import('./screens/Stock').then((m) => m.Stock));
const Audits = lazyScreen(() => import('./screens/Audits').then((m) => m.Audits));
const Jobs = lazyScreen(() => import('./screens/Jobs').then((m) => m.Jobs));
const LensOrders = lazyScreen(() => import('./screens/LensOrders').then((m) => m.LensOrders));
const WaitingPhone = lazyScreen(() => import('./screens/WaitingPhone').then((m) => m.WaitingPhone));
// The owner's bars (a new version, a phone waiting to come in) come after the
// first screen and take no room until they have something to say.
const OwnerBars = lazy(() => import('./components/OfficeBars').then((m) => ({ default: m.OwnerBars })));
// The screen a page opens on, fetched before the application is first drawn
// when its settings are known by then: the counter (where a signed-in
// browser starts unless its address names another screen), or the setup.
export function fetchStartScreen(c: Config): Promise<void> {
  if (!c.configured) return Setup.fetchAhead();
  const tab = location.hash.slice(1);
  if (c.auth.me && (tab === '' || tab === 'counter')) return Counter.fetchAhead();
  return Promise.resolve();
}
const ahead = [Counter, Items, Bills, Goods, Jobs, LensOrders, Parties, Vouchers, Books, Stock, Audits, Profile, Users, PrintSettings, Dine, Kitchen, Tax, Profit, Imports, Backups, WhatsApp, Software];

// A language other than English comes as its own script: the one this
// browser last showed is asked for at once, beside the shop's settings.
const shopLangKey = 'zlm.shopLang';
function lastLang(): Lang | null {
  try {
    const l = localStorage.getItem('zlm.lang') ?? localStorage.getItem(shopLangKey);
    return l ? asLang(l) : null;
  } catch {
    return null;
  }
}
const early = lastLang();
if (early) void loadLanguage(early).catch(() => undefined);

// first: what the first screen (drawn before React came) holds as React takes
// over; its settings stand until they are asked for again, and the sign-in
// goes on from the name and digits picked there. After a sign-in there, the
// session's settings are asked for as after one here. started: the settings
// the page asked for when it drew no sign-in, taken as the first answer
// rather than asked for a second time; a change later asks again.
function PageTitle({ text }: { text: string }) {
  useEffect(() => {
    document.title = text;
  }, [text]);
  return null;
}

export function App({ first = null, started = null }: { first?: FirstState | null; started?: Config | null }) {
  const handed = first && !first.signedIn ? first : null;
  const given = handed?.config ?? started;
  const [config, setConfig] = useState<Config | null>(given);
  const [error, setError] = useState('');
  const [tab, setTab] = useState<Tab>(() => (first?.signedIn ? 'counter' : (location.hash.slice(1) as Tab) || 'counter'));
  // A stored bill opened at the counter for a change; it stays open across a
  // reload until it is saved or left.
  const [editing, setEditing] = useState(() => !!given && localStorage.getItem(editKey(given.companyId)) !== null);
  // The first screen's sign-in is carried on once, not on a later sign-in.
  const [signInFrom, setSignInFrom] = useState(handed);
  useEffect(() => setSignInFrom(null), []);
  const [changed, setChanged] = useState<Sale | null>(null);
  // A voucher handed to the goods form (a conversion, a return) opens it anew.
  const [goodsRun, setGoodsRun] = useState(0);
  const [langPick, setLangPick] = useState<Lang | null>(() => {
    const l = localStorage.getItem('zlm.lang');
    return l ? asLang(l) : null;
  });

  const take = useCallback((c: Config) => {
    setCompany(c.companyId);
    if (c.company?.lang) localStorage.setItem(shopLangKey, c.company.lang);
    setEditing(localStorage.getItem(editKey(c.companyId)) !== null);
    setConfig(c);
    setError('');
  }, []);
  const load = useCallback(async () => {
    try {
      take(await api('GET /api/config'));
    } catch (e) {
      setError(e instanceof OfflineError ? word('en', 'offline') : (e as Error).message);
    }
  }, [take]);

  // Only the settings the page started with count; later ones come by load.
  const [startWith] = useState(started);
  useEffect(() => {
    if (startWith) take(startWith);
    else void load();
  }, [load, take, startWith]);
  // The stream is the signed-in user's (a shop not set up yet has no PINs).
  useTopics(['setup', 'company', 'auth', 'users', 'companies', 'books'], load, !!config && (!config.configured || !!config.auth.me));

  useEffect(() => {
    location.hash = tab;
  }, [tab]);

  // The screens' scripts are fetched a moment after the first screen is up,
  // when the phone is idle, so they do not hold up the first taps.
  const ready = !!config;
  useEffect(() => {
    if (!ready) return;
    let idle = 0;
    const warm = () => void ahead.reduce((p, s) => p.then(s.fetchAhead), Promise.resolve()).catch(() => undefined);
    const later = setTimeout(() => {
      if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(warm, { timeout: 2000 });
      else warm();
    }, 1000);
    return () => {
      clearTimeout(later);
      if (idle && typeof cancelIdleCallback === 'function') cancelIdleCallback(idle);
    };
  }, [ready]);

  const lang: Lang = langPick ?? asLang(config?.company?.lang);
  const [, setLoaded] = useState(0);
  const wordsReady = languageReady(lang);
  useEffect(() => {
    if (wordsReady) return;
    loadLanguage(lang).then(
      () => setLoaded((n) => n + 1),
      () => setError(word('en', 'offline')),
    );
  }, [lang, wordsReady]);
  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = isRTL(lang) ? 'rtl' : 'ltr';
  }, [lang]);
  const pickLang = (l: Lang) => {
    localStorage.setItem('zlm.lang', l);
    setLangPick(l);
  };

  if (!config || !wordsReady) {
    return <main className="screen">{error ? <p className="error" role="alert">{error}</p> : <p>…</p>}</main>;
  }

  let body;
  // The browser's tab and history name the screen and the shop.
  const shop = config.company.name;
  let title = word(lang, 'setupTitle');
  if (!config.configured) {
    body = <Setup config={config} onDone={setConfig} onLang={pickLang} />;
  } else if (!config.auth.me && config.auth.waiting) {
    body = <WaitingPhone name={config.auth.waiting} onCheck={load} />;
    title = [word(lang, 'signIn'), shop].filter(Boolean).join(' · ');
  } else if (!config.auth.me) {
    // Whoever signs in starts at the counter.
    const signedIn = () => {
      setTab('counter');
      void load();
    };
    body = <SignIn config={config} onSignedIn={signedIn} from={signInFrom} />;
    title = [word(lang, 'signIn'), shop].filter(Boolean).join(' · ');
  } else {
    const me = config.auth.me;
    const owner = me.role === 'admin';
    const visible = tabsFor(me, {
      restaurant: config.mask?.sector === 'restaurant',
      jobs: !!jobsOf(config.mask),
      lens: hasLensOrders(config.mask),
    });
    // A tab the user may not open (an old link, rights just taken away)
    // falls back to the first they may.
    const shown: Tab | undefined = visible.includes(tab) ? tab : visible[0];
    title = [shown ? word(lang, shown) : '', shop].filter(Boolean).join(' · ');
    const signOut = async () => {
      await api('POST /api/auth/logout');
      await load();
    };
    body = (
      <>
        <header className="bar">
          <strong className="shopname">{config.company.name}</strong>
          <TabBar tabs={visible} shown={shown} label={(x) => word(lang, x)} onPick={(x) => { setChanged(null); setTab(x); }} />
          <select aria-label={word(lang, 'language')} value={lang} onChange={(e) => pickLang(asLang(e.target.value))}>
            <option value="en">English</option>
            <option value="hi">हिन्दी</option>
            <option value="ar">العربية</option>
          </select>
          {config.auth.canLogout && (
            <button className="link" onClick={signOut}>
              {word(lang, 'signOut')} ({personName(lang, me)})
            </button>
          )}
        </header>
        {owner && (
          <Suspense fallback={null}>
            <OwnerBars main={config.auth.main} />
          </Suspense>
        )}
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
            onGoods={(d: GoodsDraft) => {
              // The voucher waits in the browser as anything typed there does.
              localStorage.setItem(goodsKey(config.companyId), JSON.stringify(d));
              setGoodsRun((n) => n + 1);
              setTab('goods');
            }}
            onEdit={(s: Sale) => {
              // The bill list has loaded this already: it comes at once.
              void import('./lib/billactions').then(({ draftFromSale }) => {
                localStorage.setItem(editKey(config.companyId), JSON.stringify(draftFromSale(s, config.mask?.fields ?? [])));
                setEditing(true);
                setTab('counter');
              });
            }} />
        )}
        {shown === 'jobs' && <Jobs config={config} me={me} />}
        {shown === 'lensOrders' && <LensOrders config={config} me={me} />}
        {shown === 'goods' && <Goods key={goodsRun} config={config} me={me} />}
        {shown === 'parties' && <Parties config={config} me={me} />}
        {shown === 'vouchers' && <Vouchers config={config} me={me} />}
        {shown === 'books' && <Books config={config} me={me} />}
        {shown === 'stock' && <Stock config={config} me={me} />}
        {shown === 'audits' && <Audits config={config} me={me} />}
        {shown === 'shop' && owner && <Profile config={config} onSaved={setConfig} />}
        {shown === 'users' && owner && <Users config={config} onChanged={load} />}
        {shown === 'printSetup' && owner && <PrintSettings />}
        {shown === 'imports' && <Imports config={config} me={me} />}
        {shown === 'backups' && owner && <Backups />}
        {shown === 'whatsapp' && owner && <WhatsApp />}
        {shown === 'system' && owner && <Software config={config} />}
        {shown === 'floor' && <Dine config={config} me={me} />}
        {shown === 'kitchen' && <Kitchen me={me} />}
        {shown === 'taxes' && <Tax config={config} me={me} />}
        {shown === 'profit' && <Profit config={config} me={me} />}
      </>
    );
  }
  return (
    <LangContext.Provider value={lang}>
      <PageTitle text={title} />
      {body}
    </LangContext.Provider>
  );
}
