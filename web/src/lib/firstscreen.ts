import { ApiError, setCompany } from './api';
import { api } from './routes';
import { firstWord, type FirstKey } from './firstwords';
import { setupName } from './people';
import type { Lang } from './words';
import type { Config, LoginUser } from './types';

// The sign-in screen drawn without React, from the page's first small script:
// a phone shows it and takes the PIN while React and the application are
// still on their way. React takes over once loaded (main.tsx) and carries on
// from what this screen holds, so nothing typed is lost. The markup and the
// classes are the SignIn component's, so the take-over does not show.

// What the screen holds when React takes over.
export interface FirstState {
  config: Config;
  user: string | null;
  pin: string;
  error: string;
  // When a lock-out of wrong PINs ends (Date.now() time), 0 when none.
  lockedUntil: number;
  // The owner asked to reset a forgotten PIN: React shows that form.
  reset: boolean;
  // The PIN was taken: React starts at the counter with the new session.
  signedIn: boolean;
}

export interface FirstScreen {
  // What the screen holds; null when it is not the sign-in (the shop is not
  // set up, a phone waits for the owner, someone is signed in already) and
  // React shows the whole of it.
  state(): FirstState | null;
  // Resolves when no sign-in is on its way to the main computer.
  settled(): Promise<void>;
  // Resolves when the person wants what only the application shows: the PIN
  // went off (the counter comes next), or the owner's PIN reset.
  needed(): Promise<void>;
  // React has the screen: the keys and taps are no longer this screen's.
  stop(): void;
}

const shopLangKey = 'zlm.shopLang';

// The performance mark of the sign-in drawn with its taps wired.
export const firstScreenMark = 'zlm-first-screen';

// The screen's language as the application chooses it: the one picked in
// this browser, else the shop's.
export function firstLang(config: Config): Lang {
  let picked: string | null = null;
  try {
    picked = localStorage.getItem('zlm.lang');
  } catch {
    picked = null;
  }
  const l = picked ?? config.company?.lang;
  return l === 'hi' || l === 'ar' ? l : 'en';
}

// The settings the page came with (index.html's zlm-config element, which
// the program fills for a visitor who is not signed in), taken once: the
// sign-in is then drawn as the page's script runs, with no second round
// trip. Null when the page came without them (a signed-in browser, the
// development server); the application then asks.
export function pageConfig(): Config | null {
  const slot = document.getElementById('zlm-config');
  const text = slot?.textContent ?? '';
  slot?.remove();
  return text.trim() ? (JSON.parse(text) as Config) : null;
}

export const wantsSignIn = (c: Config) => c.configured && !c.auth.me && !c.auth.waiting;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...kids: (Node | string)[]) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
}

// Draws the sign-in in root once the shop's settings are in, when they ask
// for one; otherwise leaves root to React.
export function showFirstScreen(root: HTMLElement, config: Config): FirstScreen {
  if (!wantsSignIn(config)) return { state: () => null, settled: () => Promise.resolve(), needed: () => Promise.resolve(), stop: () => undefined };
  setCompany(config.companyId);
  if (config.company?.lang) {
    try {
      localStorage.setItem(shopLangKey, config.company.lang);
    } catch {
      // A browser that keeps nothing still signs in.
    }
  }
  const lang = firstLang(config);
  document.documentElement.lang = lang;
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
  const t = (k: FirstKey, ...a: (string | number)[]) => firstWord(lang, k, ...a);

  const users = config.auth.users;
  const s: FirstState = { config, user: users.length === 1 ? users[0].id : null, pin: '', error: '', lockedUntil: 0, reset: false, signedIn: false };
  let sending: Promise<void> | null = null;
  let stopped = false;
  let ticking = 0;
  let need = () => undefined as void;
  const needed = new Promise<void>((done) => (need = done));

  const userButtons = users.map((u: LoginUser) => {
    const b = el('button', { className: 'user', type: 'button' }, setupName(u, t('owner'), t('staffName')));
    if (u.job === 'waiter' || u.job === 'kitchen') b.append(el('small', {}, t(`job.${u.job}`)));
    b.addEventListener('click', () => {
      if (stopped || sending) return;
      s.user = u.id;
      s.pin = '';
      s.error = '';
      draw();
    });
    return b;
  });
  const dots = el('p', { className: 'pindots' });
  dots.setAttribute('aria-label', t('pin'));
  dots.dataset.testid = 'pin-dots';
  const digits: HTMLButtonElement[] = [];
  const pad = el('div', { className: 'pad' });
  for (const d of ['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', '⌫']) {
    if (d === '') {
      pad.append(el('span'));
      continue;
    }
    const b = el('button', { type: 'button' }, d);
    b.addEventListener('click', () => (d === '⌫' ? back() : press(d)));
    digits.push(b);
    pad.append(b);
  }
  const waitLine = el('p', { className: 'error' });
  waitLine.setAttribute('role', 'alert');
  const errorLine = el('p', { className: 'error' });
  errorLine.setAttribute('role', 'alert');
  const forgot = el('button', { className: 'link', type: 'button' }, t('forgotPin'));
  forgot.addEventListener('click', () => {
    if (stopped) return;
    s.reset = true;
    need();
    draw();
  });
  const heading = el('h1', {}, t('whoAreYou'));
  const userRow = el('div', { className: 'users' }, ...userButtons);
  const screen = el('main', { className: 'screen narrow signin' });
  // What waits for React (the reset form, the counter after a sign-in) says
  // so as the application's own loading screen does.
  const waiting = el('main', { className: 'screen' }, el('p', {}, '…'));

  const secondsLeft = () => Math.max(0, Math.ceil((s.lockedUntil - Date.now()) / 1000));
  function draw() {
    if (s.signedIn || s.reset) {
      root.replaceChildren(waiting);
      return;
    }
    const kids: Node[] = [heading, userRow];
    userButtons.forEach((b, i) => (b.className = users[i].id === s.user ? 'user on' : 'user'));
    if (s.user) {
      dots.textContent = '●'.repeat(s.pin.length) + '○'.repeat(4 - s.pin.length);
      kids.push(dots, pad);
    }
    const wait = secondsLeft();
    for (const b of digits) b.disabled = wait > 0;
    if (wait > 0) {
      waitLine.textContent = t('wait', wait);
      kids.push(waitLine);
    }
    if (s.error) {
      errorLine.textContent = s.error;
      kids.push(errorLine);
    }
    if (config.auth.main) kids.push(forgot);
    screen.replaceChildren(...kids);
    if (root.firstChild !== screen || root.childNodes.length !== 1) root.replaceChildren(screen);
  }

  function tick() {
    clearInterval(ticking);
    ticking = window.setInterval(() => {
      if (secondsLeft() <= 0) clearInterval(ticking);
      draw();
    }, 1000);
  }

  async function send(user: string, pin: string) {
    try {
      await api('POST /api/auth/login', { body: { user, pin, device: navigator.userAgent.slice(0, 60) } });
      s.signedIn = true;
    } catch (e) {
      s.pin = '';
      if (e instanceof ApiError && e.code === 'pin_locked') {
        s.lockedUntil = Date.now() + (Number(e.body.wait) || 60) * 1000;
        s.error = '';
        tick();
      } else {
        s.error = (e as Error).message;
      }
    }
    if (!stopped) draw();
  }
  function press(d: string) {
    if (stopped || sending || !s.user || secondsLeft() > 0) return;
    s.pin = (s.pin + d).slice(0, 4);
    draw();
    if (s.pin.length === 4) {
      need();
      sending = send(s.user, s.pin).finally(() => (sending = null));
    }
  }
  function back() {
    if (stopped || sending) return;
    s.pin = s.pin.slice(0, -1);
    draw();
  }
  // Digits typed anywhere on the page go to the PIN.
  const onKey = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
    if (/^\d$/.test(e.key)) press(e.key);
    else if (e.key === 'Backspace') back();
  };
  window.addEventListener('keydown', onKey);
  draw();
  // The moment the names answer a tap, on the page's own clock: the browser
  // walk reports it from navigation start.
  if (!performance.getEntriesByName(firstScreenMark).length) performance.mark(firstScreenMark);

  return {
    state: () => ({ ...s }),
    settled: async () => {
      while (sending) await sending;
    },
    needed: () => needed,
    stop: () => {
      stopped = true;
      clearInterval(ticking);
      window.removeEventListener('keydown', onKey);
    },
  };
}
