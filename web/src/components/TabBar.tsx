import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useWords } from '../lib/i18n';
import './counterScreens.css';

// How many tabs fit in one row of `available` pixels: all when they do,
// else as many as leave room for the More button. An unknown width (0, not
// laid out yet) shows them all.
export function fitTabs(widths: number[], gap: number, available: number, moreWidth: number): number {
  if (available <= 0) return widths.length;
  const row = (n: number) => widths.slice(0, n).reduce((a, w) => a + w, 0) + Math.max(0, n - 1) * gap;
  if (row(widths.length) <= available) return widths.length;
  let n = widths.length - 1;
  while (n > 0 && row(n) + gap + moreWidth > available) n--;
  return n;
}

// The screen's tabs in one row; those that do not fit (a phone, many tabs)
// go under a More menu.
export function TabBar<T extends string>({ tabs, shown, label, onPick }: {
  tabs: T[]; shown: T | undefined; label: (t: T) => string; onPick: (t: T) => void;
}) {
  const { t } = useWords();
  const nav = useRef<HTMLElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(tabs.length);
  const [open, setOpen] = useState(false);
  const key = tabs.map(label).join('\u0000');

  const layout = useCallback(() => {
    const n = nav.current;
    const m = measure.current;
    if (!n || !m) return;
    const spans = Array.from(m.children) as HTMLElement[];
    const widths = spans.slice(0, -1).map((s) => s.offsetWidth);
    const more = spans[spans.length - 1]?.offsetWidth ?? 0;
    const gap = parseFloat(getComputedStyle(n).columnGap) || 0;
    setFit(fitTabs(widths, gap, n.clientWidth, more));
  }, []);
  useLayoutEffect(layout, [layout, key]);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', layout);
      return () => window.removeEventListener('resize', layout);
    }
    const ro = new ResizeObserver(() => layout());
    if (nav.current) ro.observe(nav.current);
    return () => ro.disconnect();
  }, [layout]);

  // The menu closes on a pick, on Escape and on a tap elsewhere.
  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      if (nav.current && !nav.current.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', away);
    document.addEventListener('keydown', esc);
    return () => {
      document.removeEventListener('pointerdown', away);
      document.removeEventListener('keydown', esc);
    };
  }, [open]);

  const row = tabs.slice(0, fit);
  const rest = tabs.slice(fit);
  const pick = (x: T) => {
    setOpen(false);
    onPick(x);
  };
  return (
    <nav ref={nav} className="tabbar">
      {row.map((x) => (
        <button key={x} className={x === shown ? 'tab on' : 'tab'} aria-current={x === shown ? 'page' : undefined} onClick={() => pick(x)}>
          {label(x)}
        </button>
      ))}
      {rest.length > 0 && (
        <div className="tabmore">
          <button className={shown && rest.includes(shown) ? 'tab on' : 'tab'} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
            {t('more')} ▾
          </button>
          {open && (
            <div className="tabmenu" role="menu">
              {rest.map((x) => (
                <button key={x} role="menuitem" className={x === shown ? 'tab on' : 'tab'} onClick={() => pick(x)}>
                  {label(x)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {/* Every tab's width, measured off screen, decides how many fit. */}
      <div ref={measure} className="tabmeasure" aria-hidden>
        {tabs.map((x) => (
          <span key={x} className="tab">{label(x)}</span>
        ))}
        <span className="tab">{t('more')} ▾</span>
      </div>
    </nav>
  );
}
