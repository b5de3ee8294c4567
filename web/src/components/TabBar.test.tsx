import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fitTabs, TabBar } from './TabBar';

describe('fitTabs', () => {
  it.each([
    ['all fit', [60, 60, 60], 4, 200, 50, 3],
    ['exactly fit', [60, 60, 60], 5, 190, 50, 3],
    ['the rest leave room for More', [60, 60, 60, 60], 4, 200, 50, 2],
    ['a wide More takes more room', [60, 60, 60, 60], 4, 200, 110, 1],
    ['nothing fits beside More', [120, 60], 4, 150, 50, 0],
    ['an unknown width shows them all', [60, 60, 60, 60], 4, 0, 50, 4],
  ])('%s', (_, widths, gap, available, more, want) => {
    expect(fitTabs(widths, gap, available, more)).toBe(want);
  });
});

describe('TabBar', () => {
  // A made-up layout: each label 10 px a letter plus 20 px, a 250 px row.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return (this.textContent ?? '').length * 10 + 20;
    });
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.tagName === 'NAV' ? 250 : 0;
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const tabs = ['counter', 'items', 'bills', 'parties', 'shop'];
  const names = () => Array.from(document.querySelectorAll('nav button')).map((b) => b.textContent);

  it('keeps one row and puts the tabs that do not fit under More, which opens them', () => {
    const pick = vi.fn();
    render(<TabBar tabs={tabs} shown="shop" label={(x) => x} onPick={pick} />);
    // counter 90 + items 70 + More 80 = 240 fit in 250; bills (70 more) does not.
    expect(names()).toEqual(['counter', 'items', 'More ▾']);
    const more = screen.getByRole('button', { name: 'More ▾' });
    expect(more.className).toContain('on'); // the tab shown is under it
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(more);
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['bills', 'parties', 'shop']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'parties' }));
    expect(pick).toHaveBeenCalledWith('parties');
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(more);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('with room for every tab there is no More', () => {
    render(<TabBar tabs={tabs.slice(0, 3)} shown="counter" label={(x) => x} onPick={() => undefined} />);
    expect(names()).toEqual(['counter', 'items', 'bills']);
  });
});
