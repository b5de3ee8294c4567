import { openTab } from './tabs.mjs';
// The counter's own screens in the browser: the print settings the owner
// stores and a bill printed by them through this device's print dialog on a
// receipt roll, and the day's summary at the counter on a desktop and on a
// phone in Arabic. Called by run.mjs with the owner's signed-in page.

function expect(cond, what) {
  if (!cond) throw new Error(what);
}


export async function counterScreens({ browser, base, step, api, ctx, page, code, cashier }) {
  await step("print settings: the owner's choices are stored, and this device's dialog prints a receipt on an 80 mm roll", async () => {
    await openTab(page, 'Print settings');
    await page.locator('select[name=layout]').selectOption('thermal');
    await page.locator('input[name=partyMobile]').uncheck();
    await page.getByRole('status').getByText('Saved').waitFor();
    const stored = await api(ctx, base, 'GET', '/api/print/settings');
    expect(stored.json?.layout === 'thermal' && stored.json?.partyMobile === false, `stored: ${JSON.stringify(stored.json)}`);
    // The print dialog itself is counted, not opened.
    await ctx.addInitScript(() => {
      window.print = () => {
        window.top.zlmPrinted = (window.top.zlmPrinted ?? 0) + 1;
      };
    });
    await openTab(page, 'Counter');
    const scan = page.getByPlaceholder('Scan or search item');
    await scan.fill(code);
    await scan.press('Enter');
    await page.locator('table.lines tbody tr').first().waitFor();
    await page.getByRole('button', { name: /Save bill/ }).click();
    const saved = page.getByRole('status').filter({ hasText: /Bill .* saved/ });
    await saved.waitFor();
    // The main computer has printers (the earlier steps printed on one), so
    // their list comes; this device's dialog is picked once it is there.
    const pick = saved.locator('select[name=printer]');
    await pick.waitFor();
    await pick.selectOption('');
    await saved.getByRole('button', { name: 'Print' }).click();
    // The frame holds the receipt once the sheet for the roll is added; the
    // last sheet holds: the one this device added.
    const sheetOf = () => {
      const f = document.querySelector('.printframe');
      const styles = Array.from(f?.contentDocument?.querySelectorAll('style') ?? []).map((s) => s.textContent ?? '');
      return { src: f?.src ?? '', page: styles.filter((s) => s.includes('@page')).pop() ?? '' };
    };
    await page
      .waitForFunction(() => {
        const f = document.querySelector('.printframe');
        const styles = Array.from(f?.contentDocument?.querySelectorAll('style') ?? []).map((s) => s.textContent ?? '');
        return /size:80mm \d+mm/.test(styles.filter((s) => s.includes('@page')).pop() ?? '');
      }, undefined, { timeout: 20000 })
      .catch(async (e) => {
        // Say what the box and the frame showed instead.
        const seen = await page.evaluate(sheetOf);
        throw new Error(`${e.message}; the box said "${await saved.textContent()}"; frame ${seen.src} with ${seen.page}`);
      });
    const sheet = await page.evaluate(sheetOf);
    const q = new URL(sheet.src).searchParams;
    expect(q.get('layout') === 'thermal' && q.get('dots') === '576' && q.get('partyMobile') === '0', `the receipt page was asked: ${sheet.src}`);
    expect(/@page\{size:80mm \d+mm;margin:0\}/.test(sheet.page), `the receipt is on an 80 mm roll: ${sheet.page}`);
    // Back to the defaults, for the printing steps that follow.
    const reset = await api(ctx, base, 'PUT', '/api/print/settings', {});
    expect(reset.status === 200 && reset.json?.layout === '', `settings reset: ${reset.status}`);
    await saved.getByRole('button', { name: 'New bill' }).click();
  });

  await step("the day's summary at the counter gives the program's figures for today", async () => {
    const day = await api(ctx, base, 'GET', '/api/sales/day');
    expect(day.status === 200 && day.json.bills > 0, `today has bills: ${JSON.stringify(day.json)}`);
    await page.getByRole('button', { name: "The day's summary" }).click();
    await page.getByTestId('day.bills').filter({ hasText: String(day.json.bills) }).waitFor();
    const total = await page.getByTestId('day.total').textContent();
    const want = (day.json.total / 100).toFixed(2);
    expect(total?.replace(/,/g, '') === want, `the total is the program's: ${total} against ${want}`);
    await page.getByRole('button', { name: "The day's summary" }).click();
  });

  await step("a cashier's day summary on a 360 px phone in Arabic, with no sideways scroll and no console errors", async () => {
    const c = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true });
    const p = await c.newPage();
    p.setDefaultTimeout(10000);
    const errors = [];
    p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    p.on('pageerror', (e) => errors.push(String(e)));
    try {
      await p.goto('/');
      await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
      await p.reload();
      await p.getByRole('button', { name: new RegExp(cashier.name) }).first().click();
      for (const d of cashier.pin) await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
      await p.getByRole('button', { name: 'ملخص اليوم' }).tap();
      await p.getByTestId('day.bills').waitFor();
      const bills = Number(await p.getByTestId('day.bills').textContent());
      expect(bills > 0, `the day's bills are shown: ${bills}`);
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      expect(width <= 360, `the summary fits the phone (${width} px)`);
      expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
    } finally {
      await c.close();
    }
  });
}
